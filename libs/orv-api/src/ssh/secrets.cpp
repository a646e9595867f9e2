/*
 * Decides which credential a connection starts with and supplies small helpers that the rest of
 * the SSH service shares. The choice ends in a SecretPlan: nothing, a secret stored in the vault,
 * or a reference to an external password manager. Other code reads the plan through
 * credential_of(), which hides the difference between the last two. The remaining helpers merge
 * terminal settings and shape jump details for audit records and event payloads.
 */
#include "orv_api/ssh/secrets.hpp"

#include <algorithm>

#include "orv_api/core.hpp"
#include "orv_core/platform.hpp"
#include "orv_ssh/plan.hpp"

namespace orv_api::ssh {

using orv_core::Json;
using orv_vault::SecretString;
using orv_vault::types::CredentialSecret;
using orv_vault::types::VaultKind;
namespace plan = orv_ssh::plan;

// Nothing suitable is not an error: it gives PlanNone, and the login goes on without a saved
// secret. An error means that an account was found but the vault could not read it. With mark_used
// false, the look-up leaves the account's last use untouched.
std::expected<SecretPlan, ApiError> secret_for_with(Core& core, const orv_store::servers::ServerEntry& entry,
                                                    bool mark_used) {
  const auto user = entry.username();
  if (!user || user->empty()) return PlanNone{};
  const auto steps = plan::steps_of(entry.auth_steps(), entry.auth_method()).steps;
  const auto has = [&](plan::AuthStep step) { return std::ranges::find(steps, step) != steps.end(); };
  const bool publickey = has(plan::AuthStep::PublicKey);
  if (!publickey && !has(plan::AuthStep::Password) && !has(plan::AuthStep::KeyboardInteractive)) {
    return PlanNone{};
  }
  auto& vault = *core.vault;
  const auto account = vault.find_for(entry.id(), *user);
  if (!account) return PlanNone{};
  // The account's kind must fit the steps. Once public key is among them, only a key account will
  // do, even if a password step is listed too; without it, a key account is passed over.
  if ((account->kind == VaultKind::Key) != publickey) return PlanNone{};

  if (account->source == "external") {
    auto reference = vault.get_external(account->id);
    if (!reference) return std::unexpected(failed(reference.error()));
    // An external account without a reference falls through and is treated like a stored one.
    if (*reference) {
      if (mark_used) vault.touch_used(account->id);
      PlanExternal out;
      out.account.label = account->id;
      out.account.account_id = account->id;
      out.account.kind = VaultKind::Password;
      // The secret is read here only for its label and user name, so a failure is tolerated and
      // the account's own user name stands in.
      if (auto stored = vault.get_secret(account->id)) {
        out.lead = stored->label;
        out.account.username = stored->username.empty() ? account->username : stored->username;
      } else {
        out.lead = account->username;
        out.account.username = account->username;
      }
      out.reference = std::move(**reference);
      return out;
    }
  }
  const bool key_path = account->key_path && !account->key_path->empty();
  if (!account->has_secret && !account->has_private_key && !key_path) return PlanNone{};
  // Paths alone need no secret opened, so a locked vault or one without a
  // master password does not stand in the way.
  if (auto paths = vault.paths_only(account->id)) {
    if (mark_used) vault.touch_used(account->id);
    return PlanStored{std::move(*paths)};
  }
  auto secret = vault.get_secret(account->id);
  if (!secret) return std::unexpected(failed(secret.error()));
  // Marked only after the secret was read, so a failed read does not count as a use.
  if (mark_used) vault.touch_used(account->id);
  return PlanStored{std::move(*secret)};
}

std::expected<SecretPlan, ApiError> secret_for(Core& core, const orv_store::servers::ServerEntry& entry) {
  return secret_for_with(core, entry, true);
}

// The pointer refers into the plan and must not outlive it; null means the plan holds no
// credential.
const CredentialSecret* credential_of(const SecretPlan& plan) {
  if (const auto* stored = std::get_if<PlanStored>(&plan)) return &stored->secret;
  if (const auto* external = std::get_if<PlanExternal>(&plan)) return &external->account;
  return nullptr;
}

// Settings that cannot be loaded give way to the defaults, and the server's own overrides go on
// top in both cases.
orv_store::terminal::TerminalSettings effective_terminal(Core& core,
                                                         const orv_store::servers::ServerEntry& entry) {
  auto loaded = core.settings.load();
  // The stored terminal section is the Linux one on this platform.
  auto base = loaded ? std::move(loaded->terminal)
                     : orv_store::terminal::default_terminal_settings(orv_core::Platform::Linux);
  return base.with_overrides(entry.terminal());
}

std::vector<orv_ssh::audit_fields::ViaRef> via_refs(std::span<const orv_store::servers::ServerEntry> hops) {
  std::vector<orv_ssh::audit_fields::ViaRef> out;
  out.reserve(hops.size());
  for (const auto& hop : hops) out.push_back({hop.id(), hop.name(), hop.host(), hop.port()});
  return out;
}

// Leaves the payload untouched for a value that is absent. The pair {1, 3} becomes "hop":
// {"index": 1, "total": 3}.
void add_hop(Json& payload, const std::optional<std::string>& via,
             const std::optional<orv_ssh::records::Hop>& hop) {
  if (via) payload["via"] = *via;
  if (hop) {
    Json position = Json::object();
    position["index"] = hop->first;
    position["total"] = hop->second;
    payload["hop"] = std::move(position);
  }
}

}  // namespace orv_api::ssh
