// The core's password-manager operations: the profile lookups, the policy
// handed to the manager, the timer's lock hook, locking everything, the
// change notice, the warm-up and the prompt gates.
#include <algorithm>
#include <chrono>
#include <thread>

#include "orv_api/core.hpp"
#include "orv_diag/log.hpp"
#include "tasks.hpp"

namespace orv_api {

using orv_extpm::manager::Result;
using orv_extpm::types::ExtPmProfile;
using orv_extpm::types::LockReason;
using orv_extpm::types::ProviderKind;

namespace {

constexpr const char* kTarget = "orv_api::extpm";

std::optional<ProviderKind> kind_named(std::string_view name) {
  if (name == "bitwarden") return ProviderKind::Bitwarden;
  if (name == "1password") return ProviderKind::OnePassword;
  return std::nullopt;
}

}  // namespace

std::optional<ExtPmProfile> Core::extpm_profile(std::string_view id) const {
  for (auto& p : extpm->file().profiles)
    if (p.id == id) return std::move(p);
  return std::nullopt;
}

bool Core::extpm_profile_allowed(ProviderKind kind) const {
  const auto rules = policy->external_pm();
  if (!rules.allowed_providers) return true;
  const auto& list = *rules.allowed_providers;
  return std::find(list.begin(), list.end(), orv_extpm::types::name(kind)) != list.end();
}

void Core::extpm_sync_policy() {
  const auto rules = policy->external_pm();
  orv_extpm::types::ExtPmPolicy copy;
  if (rules.allowed_providers) {
    copy.allowed_providers.emplace();
    for (const auto& name : *rules.allowed_providers)
      if (auto kind = kind_named(name)) copy.allowed_providers->push_back(*kind);
  }
  for (const auto& [name, path] : rules.cli_paths)
    if (auto kind = kind_named(name)) copy.cli_paths.emplace(*kind, path);
  copy.cache_max_seconds = rules.cache_max_seconds;
  copy.allow_write = rules.allow_write;
  extpm->set_policy(std::move(copy));
}

void Core::extpm_start_timers() {
  std::weak_ptr<Core> weak = weak_from_this();
  orv_extpm::manager::ExtPmManager::spawn_timers(
      extpm, [weak](const std::string& id, LockReason reason, const Result& outcome) {
        auto core = weak.lock();
        if (!core) return;
        const auto profile = core->extpm_profile(id);
        core->extpm_audit_lock(id, profile ? profile->provider : ProviderKind::Bitwarden, reason, outcome);
        core->extpm_changed();
      });
}

void Core::extpm_lock_all(LockReason reason) {
  std::vector<ExtPmProfile> unlocked;
  for (auto& p : extpm->file().profiles)
    if (extpm->is_unlocked(p.id)) unlocked.push_back(std::move(p));
  const auto outcomes = extpm->lock(std::nullopt);
  for (const auto& p : unlocked) {
    const auto it = outcomes.find(p.id);
    extpm_audit_lock(p.id, p.provider, reason, it != outcomes.end() ? it->second : Result{});
  }
  if (!unlocked.empty()) extpm_changed();
}

void Core::extpm_audit_lock(std::string_view profile_id, ProviderKind kind, LockReason reason,
                            const Result& outcome) {
  Json detail{{"profileId", profile_id},
              {"provider", orv_extpm::types::name(kind)},
              {"reason", orv_extpm::types::name(reason)}};
  if (!outcome) {
    detail["ok"] = false;
    orv_diag::warn(kTarget, "password manager did not lock",
                   {{"profileId", profile_id}, {"error", outcome.error().code_name()}});
  }
  audit->log(outcome ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn, "vault.external.lock",
             orv_core::audit::detail(std::move(detail)));
}

void Core::extpm_changed() {
  std::weak_ptr<Core> weak = weak_from_this();
  extpm::spawn("extpm-notice", [weak] {
    auto core = weak.lock();
    if (!core) return;
    Json list = Json::array();
    try {
      for (const auto& status : core->extpm->statuses_cached()) list.push_back(status.serialize());
    } catch (const std::exception&) {
      return;
    }
    core->sink->emit("extpm:changed", {std::move(list)});
  });
}

void Core::extpm_warm() {
  std::weak_ptr<orv_extpm::manager::ExtPmManager> weak = extpm;
  extpm::spawn("extpm-warm", [weak] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto manager = weak.lock();
    if (!manager) return;
    manager->warm_all();
    for (const auto& p : manager->file().profiles) (void)manager->take_timings(p.id);
  });
}

std::shared_ptr<orv_core::FifoMutex> Core::gate(std::string_view key) {
  std::lock_guard lock(gates_mu_);
  auto it = gates_.find(key);
  if (it == gates_.end()) it = gates_.emplace(std::string(key), std::make_shared<orv_core::FifoMutex>()).first;
  return it->second;
}

}  // namespace orv_api
