// Whether a server's data may reach a model, the record of every refusal,
// and the vault's secrets of the servers involved, masked by exact value.
#include <algorithm>
#include <cctype>
#include <set>

#include "orv_ai/netrules.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_vault/error.hpp"
#include "orv_vault/vault.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;

// The server's own ban is tested before the policy's environment list, so it decides the message
// when both apply. Only a boolean true bans; a missing or malformed flag does not. Environment
// names must match exactly, including case, and a server without one passes.
std::optional<AiError> AiService::server_block(const Json& server, const orv_policy::ai::AiPolicy& rules) {
  if (auto ai = server.find("ai"); ai != server.end() && ai->is_object()) {
    if (auto b = ai->find("blocked"); b != ai->end() && b->is_boolean() && b->get<bool>()) {
      return AiError::of(ErrorCode::ServerBlocked, "be.api.ai.preview.serverAiBanned").with_rule("server");
    }
  }
  auto env = server.find("environment");
  if (env != server.end() && env->is_string() && !env->get_ref<const std::string&>().empty() &&
      rules.blocked_environments) {
    const auto& name = env->get_ref<const std::string&>();
    const auto& list = *rules.blocked_environments;
    if (std::find(list.begin(), list.end(), name) != list.end()) {
      return AiError::of(ErrorCode::ServerBlocked, "be.api.ai.preview.environmentBlocked").with_rule("environment");
    }
  }
  return std::nullopt;
}

void AiService::audit_blocked(const AiError& error, const ProfileData* profile,
                              const std::optional<Json>& server_ref) const {
  std::string rule;
  // An error without a rule of its own is recorded under its code name in lower case.
  if (error.rule) {
    rule = *error.rule;
  } else {
    rule = std::string(orv_ai::code_name(error.code));
    std::transform(rule.begin(), rule.end(), rule.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  Json d = Json::object();
  d["rule"] = rule;
  // Without a profile these fields are written as empty strings, so the entry keeps the same
  // shape.
  d["profileId"] = profile ? profile->id : std::string();
  d["provider"] = profile ? std::string(orv_ai::kind_name(profile->kind)) : std::string();
  d["endpointHost"] = profile ? orv_ai::netrules::endpoint_host(profile->endpoint()) : std::string();
  orv_core::audit::AuditFields fields = orv_core::audit::detail(std::move(d));
  if (server_ref) fields.server = *server_ref;
  core_->audit->warn("ai.blocked", std::move(fields));
}

// The JSON is produced while the store is locked, because the entry pointer belongs to the store
// and must not be used after the lock ends.
std::optional<Json> AiService::server_map(std::string_view server_id) const {
  auto store = core_->servers.lock();
  const auto* entry = store->get_server(server_id);
  if (entry == nullptr) return std::nullopt;
  return entry->json();
}

bool AiService::collect_vault_secrets(const std::vector<std::string>& server_ids,
                                      std::vector<orv_core::SecretString>& values) const {
  return collect_vault_secrets(*core_, server_ids, values);
}

// Appends to values without clearing it and returns whether the set is complete. False means the
// vault held something back, so masking by these values may miss a secret; what was gathered
// before that stays in values. No servers means nothing to collect, hence true.
bool AiService::collect_vault_secrets(const Core& core, const std::vector<std::string>& server_ids,
                                      std::vector<orv_core::SecretString>& values) {
  if (server_ids.empty()) return true;
  const auto status = core.vault->status();
  // Only an initialized vault can be locked here; one that was not set up does not count as
  // incomplete.
  if (status.initialized && !status.unlocked) return false;
  // These two kinds mean a secret may exist but could not be read. Other errors skip the account
  // and leave the result as it is.
  auto held_back = [](const orv_vault::error::VaultError& e) {
    return e.kind() == orv_vault::error::Kind::Locked || e.kind() == orv_vault::error::Kind::MasterRequired;
  };
  std::set<std::string> seen;
  bool complete = true;
  for (const auto& server : server_ids) {
    for (const auto& account : core.vault->for_server(server)) {
      // An account linked to two of the servers is read once, so its values are not added twice.
      if (!seen.insert(account.id).second) continue;
      if (account.source && *account.source == "external") {
        auto link = core.vault->get_external(account.id);
        if (!link) {
          if (held_back(link.error())) complete = false;
          continue;
        }
        // A successful read can still hold no value, and then nothing is added.
        if (*link) values.push_back(std::move(**link));
        continue;
      }
      auto secret = core.vault->get_secret(account.id);
      if (!secret) {
        if (held_back(secret.error())) complete = false;
        continue;
      }
      // Each field is optional and copied when set: an account with a password and a passphrase
      // adds two values.
      for (auto* v : {&secret->password, &secret->private_key, &secret->passphrase}) {
        if (*v) values.push_back(**v);
      }
    }
  }
  return complete;
}

}  // namespace orv_api::ai
