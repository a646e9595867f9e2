#include "orv_api/batch/targets.hpp"

#include <unordered_map>

#include "orv_api/batch/command.hpp"
#include "orv_api/batch/groups.hpp"
#include "orv_api/batch/screen.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/known_hosts.hpp"

namespace orv_api::batch {

namespace {

using orv_core::Json;
using orv_store::servers::ServerEntry;

constexpr unsigned kChainDepth = 4;

bool vault_locked(const ApiError& e) { return e.detail && *e.detail == "vault_locked"; }

// The vault accounts that a run uses, marked used together at the end: one
// write of the vault for the whole run, not one per server.
using UsedAccounts = std::optional<std::vector<std::string>>;

// The plan, or the locked vault's error; every other failure is no plan.
std::expected<ssh::SecretPlan, ApiError> plan_of(Core& core, const ServerEntry& entry, UsedAccounts& used) {
  auto plan = ssh::secret_for_with(core, entry, false);
  if (!plan) {
    if (vault_locked(plan.error())) return std::unexpected(plan.error());
    return ssh::PlanNone{};
  }
  if (const auto* account = ssh::credential_of(*plan); used && account && account->account_id) {
    used->push_back(*account->account_id);
  }
  return std::move(*plan);
}

bool password_missing(const ServerEntry& entry, const ssh::SecretPlan& plan) {
  if (std::holds_alternative<ssh::PlanExternal>(plan)) return false;
  if (const auto* stored = std::get_if<ssh::PlanStored>(&plan)) {
    const auto& s = stored->secret;
    return s.kind == orv_vault::types::VaultKind::Password && (!s.password || s.password->empty());
  }
  const auto method = entry.auth_method();
  return !method || *method == "password";
}

bool passphrase_needed(Core& core, const ssh::SecretPlan& plan) {
  if (const auto* stored = std::get_if<ssh::PlanStored>(&plan)) return core.key_needs_passphrase(stored->secret);
  if (const auto* ext = std::get_if<ssh::PlanExternal>(&plan)) return core.key_needs_passphrase(ext->account);
  return false;
}

bool known(Core& core, const std::string& host, std::uint16_t port) {
  auto hosts = core.known_hosts.lock();
  return hosts->entries().contains(orv_store::known_hosts::host_id(host, port));
}

// The reason a jump chain stops the target, or nothing.
std::expected<std::optional<SkipReason>, ApiError> chain_reason(Core& core, const ServerEntry& entry,
                                                               UsedAccounts& used) {
  std::vector<ServerEntry> servers;
  {
    auto lock = core.servers.lock();
    servers = lock->servers();
  }
  const auto chain = orv_store::jump::resolve_chain(servers, entry.id(), kChainDepth);
  if (!chain) return SkipReason::JumpFailed;
  std::vector<std::string> hosts;
  for (const auto& hop : *chain) hosts.push_back(hop.host());
  if (core.policy->ssh_rules().chain_refusal(hosts)) return SkipReason::Policy;
  for (const auto& hop : *chain) {
    auto plan = plan_of(core, hop, used);
    if (!plan) return std::unexpected(plan.error());
    const auto user = hop.username();
    if (!user || user->empty() || password_missing(hop, *plan) || passphrase_needed(core, *plan) ||
        needs_second_factor(hop, *plan)) {
      return SkipReason::JumpNeedsInput;
    }
    if (!known(core, hop.host(), hop.port())) return SkipReason::JumpHostKeyUnknown;
  }
  return std::nullopt;
}

}  // namespace

Json Target::out() const {
  Json o = Json::object();
  o["serverId"] = id;
  o["name"] = facts ? facts->name : id;
  o["host"] = facts ? facts->host : "";
  o["port"] = facts ? facts->port : 0;
  o["user"] = facts ? facts->user : "";
  o["group"] = facts ? facts->group : "";
  o["environment"] = facts && facts->environment ? Json(*facts->environment) : Json(nullptr);
  o["command"] = command;
  if (skip) o["skip"] = name_of(*skip);
  return o;
}

std::expected<std::vector<Target>, ApiError> resolve_targets(Core& core, const Request& request, bool mark_used) {
  const CatalogueCopy catalogue = group_paths(core.servers);
  std::unordered_map<std::string, const ServerEntry*> by_id;
  for (const auto& s : catalogue.servers) by_id[s.id()] = &s;

  UsedAccounts used;
  if (mark_used) used.emplace();
  std::vector<Target> targets;
  targets.reserve(request.server_ids.size());
  for (const auto& id : request.server_ids) {
    Target t;
    t.id = id;
    const auto found = by_id.find(id);
    if (found == by_id.end()) {
      t.skip = SkipReason::NotFound;
      targets.push_back(std::move(t));
      continue;
    }
    const ServerEntry& entry = *found->second;
    t.entry = entry;
    Facts f;
    f.name = entry.name();
    f.host = entry.host();
    f.user = std::string(orv_core::utf8::trim_white_space(entry.username().value_or("")));
    if (const auto g = entry.group_id()) {
      if (const auto p = catalogue.paths.find(*g); p != catalogue.paths.end()) f.group = p->second;
    }
    if (const Json* env = entry.get("environment"); env != nullptr && env->is_string()) {
      f.environment = env->get<std::string>();
    }
    f.port = entry.port();
    t.facts = f;
    if (!entry.is_ssh()) {
      t.skip = SkipReason::NotSsh;
      targets.push_back(std::move(t));
      continue;
    }
    auto plan = plan_of(core, entry, used);
    if (!plan) return std::unexpected(plan.error());
    t.plan = std::move(*plan);
    t.command = substitute(request.command,
                           builtin_values(f.host, f.name, f.user, std::to_string(f.port), f.group), request.vars)
                    .text;
    const bool host_known = known(core, f.host, f.port);
    if (f.user.empty()) {
      t.skip = SkipReason::NoUser;
    } else if (password_missing(entry, t.plan)) {
      t.skip = SkipReason::NoPassword;
    } else if (passphrase_needed(core, t.plan)) {
      t.skip = SkipReason::NeedsPassphrase;
    } else if (needs_second_factor(entry, t.plan)) {
      t.skip = SkipReason::NeedsSecondFactor;
    } else if (!host_known) {
      t.skip = SkipReason::HostKeyUnknown;
    } else if (entry.via_id()) {
      auto reason = chain_reason(core, entry, used);
      if (!reason) return std::unexpected(reason.error());
      t.skip = *reason;
    }
    targets.push_back(std::move(t));
  }
  if (used) core.vault->touch_used_all(*used);
  return targets;
}

}  // namespace orv_api::batch
