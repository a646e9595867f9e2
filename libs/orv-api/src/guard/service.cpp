/*
 * Builds the guard's rule sets and status from the effective settings and policy, and announces
 * changes. Nearly every method starts from effective(); rule_config translates that view for the
 * engine, and rule_set caches the compiled result. On a settings or policy change, emit_changed
 * compares a new status with last_status_ and sends an event only when they differ. The probes,
 * rule cache, status, snoozes and log timer are each guarded by a mutex of their own.
 */
#include "orv_api/guard/service.hpp"

#include <chrono>

#include "orv_api/core.hpp"
#include "orv_diag/log.hpp"
#include "orv_guard/builtin.hpp"

namespace orv_api::guard {

namespace {

constexpr std::uint64_t kUnreadableEveryMs = 60'000;

}  // namespace

// A system clock set before the epoch gives 0, as the negative count would otherwise wrap to a
// huge unsigned value.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Stores the first status without sending it, so the first guard:changed goes out only when
// something differs from the state at creation.
std::shared_ptr<GuardService> GuardService::create(std::shared_ptr<Core> core,
                                                   std::shared_ptr<const orv_guard::ticket::Clock> clock) {
  auto service = std::make_shared<GuardService>(Private{}, std::move(core), std::move(clock));
  Json status = service->status_json();
  std::lock_guard lock(service->status_mu_);
  service->last_status_ = std::move(status);
  return service;
}

// tickets_ is given the member clock_, since the parameter has been moved from by then. Members
// are initialized in the order of their declaration, so clock_ must stay declared before tickets_.
GuardService::GuardService(Private, std::shared_ptr<Core> core, std::shared_ptr<const orv_guard::ticket::Clock> clock)
    : core_(std::move(core)), clock_(std::move(clock)), tickets_(clock_) {}

void GuardService::set_local_session_probe(LocalProbe probe) {
  std::unique_lock lock(probe_mu_);
  local_probe_ = std::move(probe);
}

void GuardService::set_session_server_probe(SessionProbe probe) {
  std::unique_lock lock(probe_mu_);
  session_probe_ = std::move(probe);
}

// With no probe set, no session counts as local. The probe runs under the shared lock, so it must
// not set a probe itself: that would wait for this same lock.
bool GuardService::is_local_shell(std::string_view session_id) const {
  std::shared_lock lock(probe_mu_);
  return local_probe_ && local_probe_(session_id);
}

// The two layers differ: an empty outer value means nothing is known of the session, so the
// caller's own server id stands. An empty inner value says that the session has no server.
std::optional<std::optional<std::string>> GuardService::session_server(std::string_view session_id) const {
  std::shared_lock lock(probe_mu_);
  if (!session_probe_) return std::nullopt;
  return session_probe_(session_id);
}

effective::Eff GuardService::effective() const {
  auto eff = effective::effective(*core_);
  if (eff.settings_error) {
    // The guard stays on with its defaults; the log says why the user's
    // rules, switches and exceptions are not applied, once a minute.
    const std::uint64_t now = clock_->now_ms();
    bool due = false;
    {
      std::lock_guard lock(unreadable_mu_);
      // Due the first time, after the clock was set back, or a full minute later: after a warning
      // at 100,000 ms the next may come at 160,000, not at 159,999.
      due = !unreadable_at_ || now < *unreadable_at_ || now - *unreadable_at_ >= kUnreadableEveryMs;
      // Set under the same lock as the test, so of several threads arriving together only one
      // logs. The logging itself happens after the lock is released.
      if (due) unreadable_at_ = now;
    }
    if (due) {
      orv_diag::warn("orv_api::guard", "settings unreadable; guard runs on its defaults",
                     {{"path", core_->settings.path().string()}, {"error", *eff.settings_error}});
    }
  }
  return eff;
}

orv_guard::rules::RuleConfig GuardService::rule_config(const effective::Eff& eff) const {
  orv_guard::rules::RuleConfig config;
  config.user_rules = eff.user_rules;
  config.admin_rules = eff.admin_rules;
  config.disabled_builtin.assign(eff.disabled_builtin.begin(), eff.disabled_builtin.end());
  config.enabled_builtin.assign(eff.enabled_builtin.begin(), eff.enabled_builtin.end());
  for (const auto& exc : eff.exceptions) {
    orv_guard::rules::ExceptionCfg cfg;
    cfg.rule_id = exc.rule_id;
    cfg.command_hash = exc.sha256;
    // Just one of the two limits is set, matching the two scopes that add_exception can store.
    if (exc.server_scope) {
      cfg.server_id = exc.server_id;
    } else {
      cfg.grade = exc.grade;
    }
    config.exceptions.push_back(std::move(cfg));
  }
  config.user_hash = eff.user_hash;
  config.policy_hash = eff.policy_hash;
  config.grade_actions = eff.grade_actions;
  config.min_actions = eff.min_actions;
  config.device_rules_everywhere = eff.device_rules_everywhere;
  config.block_prod = eff.block_prod;
  return config;
}

std::shared_ptr<const orv_guard::engine::RuleSet> GuardService::rule_set(const effective::Eff& eff) {
  // The key has to cover everything rule_config reads from the view; a field left out could change
  // without a new compile.
  const std::string key = eff.cache_key();
  // Held across the compile: callers with a new key wait for one compile.
  std::lock_guard lock(cache_mu_);
  if (rule_cache_ && rule_cache_->first == key) return rule_cache_->second;
  auto compiled = std::make_shared<const orv_guard::engine::RuleSet>(orv_guard::engine::RuleSet::compile(rule_config(eff)));
  // The cache holds one entry and this replaces it. Callers still using the older set keep it
  // alive through their shared pointer.
  rule_cache_.emplace(key, compiled);
  return compiled;
}

Json GuardService::status_json() const {
  const auto eff = effective();
  std::size_t builtin = 0;
  std::size_t disabled = 0;
  // Counts over the built-in rules themselves, so a switched-off id that names no such rule does
  // not add to the disabled count.
  for (const auto& rule : orv_guard::builtin::all()) {
    ++builtin;
    if (!eff.builtin_on(rule.id)) ++disabled;
  }
  Json out = Json::object();
  out["enabled"] = eff.enabled;
  out["enabledLocked"] = eff.enabled_locked;
  out["blockProd"] = eff.block_prod;
  out["blockProdLocked"] = eff.block_prod_locked;
  out["onUncertain"] = eff.on_uncertain;
  out["onUncertainLocked"] = eff.on_uncertain_locked;
  out["pasteCheck"] = eff.paste_check;
  out["counts"] = Json{{"builtin", builtin},
                       {"builtinDisabled", disabled},
                       {"user", eff.user_rules.size()},
                       {"admin", eff.admin_rules.size()},
                       {"exceptions", eff.exceptions.size()}};
  out["table"] = eff.table_json();
  out["policy"] = eff.policy.info().to_json();
  out["ruleSet"] = orv_guard::model::to_json(eff.rule_set_id());
  return out;
}

void GuardService::emit_changed() {
  Json status = status_json();
  {
    std::lock_guard lock(status_mu_);
    // Compared and stored under one lock, so two threads bringing the same new status send one
    // event between them.
    if (last_status_ && orv_core::json::same(*last_status_, status)) return;
    last_status_ = status;
  }
  std::vector<Json> args;
  args.push_back(std::move(status));
  // Sent after the lock is released, so a listener that calls back into the service does not
  // deadlock on status_mu_.
  core_->sink->emit("guard:changed", std::move(args));
}

// The audit of the difference runs even when the status turns out the same and no event is sent.
void GuardService::on_settings_saved(const std::optional<Json>& before, const std::optional<Json>& after) {
  audit_config_diff(before, after, false);
  emit_changed();
}

void GuardService::on_policy_changed() { emit_changed(); }

bool GuardService::is_enabled() const { return effective().enabled; }

bool GuardService::allows_server_off() const { return effective().policy.info().allow_server_off; }

// Drops the session's snoozes for all rules; stored exceptions are not tied to a session and
// remain.
void GuardService::forget_session(std::string_view session_id) {
  std::lock_guard lock(snooze_mu_);
  std::erase_if(snoozes_, [&](const auto& entry) { return entry.first.first == session_id; });
}

// The rule is taken by value, so the caller's JSON stays unchanged. The error member is added only
// when there is one.
Json GuardService::view_of(Json rule, std::string_view source, bool locked, bool active,
                           const std::optional<std::string>& error) {
  rule["source"] = source;
  rule["locked"] = locked;
  rule["active"] = active;
  if (error) rule["error"] = *error;
  return rule;
}

std::optional<Json> GuardService::server_ref(const std::optional<std::string>& server_id) const {
  if (!server_id) return std::nullopt;
  return core_->server_ref(*server_id);
}

}  // namespace orv_api::guard
