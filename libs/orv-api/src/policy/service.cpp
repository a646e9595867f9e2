/*
 * Reports the state of the policy to callers and to the audit log. Pure functions turn a policy
 * snapshot into audit events, and the service writes them: announce covers what was found at
 * startup, and the watcher set up by start covers each reload. The startup and reload forms
 * differ, as startup can give two events and a reload gives exactly one.
 */
#include "orv_api/policy/service.hpp"

#include <utility>

#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::policy {

namespace {

using orv_core::audit::Level;

void put_text_list(Json& detail, std::string_view key, const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(item);
  detail[std::string(key)] = std::move(out);
}

void put(Json& detail, std::string_view key, const std::optional<std::vector<std::string>>& value) {
  // An unset value leaves its key out of the record instead of writing null, while a list that is
  // set but empty is written as an empty array. The other overloads treat unset values the same
  // way.
  if (value) put_text_list(detail, key, *value);
}
void put(Json& detail, std::string_view key, const std::optional<std::string>& value) {
  if (value) detail[std::string(key)] = *value;
}
void put(Json& detail, std::string_view key, const std::optional<std::uint32_t>& value) {
  if (value) detail[std::string(key)] = *value;
}
template <class E>
void put_enum(Json& detail, std::string_view key, const std::optional<E>& value) {
  if (value) detail[std::string(key)] = std::string(orv_policy::model::as_str(*value));
}

void write(orv_core::audit::Audit& audit, AuditEvent event) {
  audit.log(event.level, event.name, orv_core::audit::detail(std::move(event.detail)));
}

}  // namespace

AuditEvent reload_event(const PolicyInfo& info) {
  Json detail = Json::object();
  detail["path"] = info.path;
  put_text_list(detail, "locked", info.locked);
  put(detail, "minRetentionDays", info.min_retention_days);
  put(detail, "error", info.error);
  put(detail, "warnings", info.warnings);
  detail["reloaded"] = true;
  put_enum(detail, "failMode", info.fail_mode);
  put_enum(detail, "source", info.source);
  // An error decides the event even if a policy is still active: with both set, the single record
  // is policy.error at warning level and carries the locked keys as well.
  const bool applied = !info.error && info.active;
  return AuditEvent{info.error ? Level::Warn : Level::Info, applied ? "policy.applied" : "policy.error",
                    std::move(detail)};
}

std::vector<AuditEvent> startup_events(const PolicyInfo& info) {
  std::vector<AuditEvent> out;
  // The two checks are independent. An error with a policy still active gives policy.error
  // followed by policy.applied; neither gives an empty list.
  if (info.error) {
    Json detail = Json::object();
    detail["path"] = info.path;
    detail["error"] = *info.error;
    put_enum(detail, "failMode", info.fail_mode);
    put_enum(detail, "source", info.source);
    out.push_back({Level::Warn, "policy.error", std::move(detail)});
  }
  if (info.active) {
    Json detail = Json::object();
    detail["path"] = info.path;
    put_text_list(detail, "locked", info.locked);
    put(detail, "minRetentionDays", info.min_retention_days);
    put(detail, "warnings", info.warnings);
    put_enum(detail, "failMode", info.fail_mode);
    put_enum(detail, "source", info.source);
    out.push_back({Level::Info, "policy.applied", std::move(detail)});
  }
  return out;
}

Json legacy_conflict_detail(const std::filesystem::path& path, const std::filesystem::path& ignored) {
  Json detail = Json::object();
  detail["reason"] = "legacy-path-ignored";
  detail["path"] = orv_i18n::param_text(path);
  detail["ignoredPath"] = orv_i18n::param_text(ignored);
  return detail;
}

PolicyService::PolicyService(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::optional<Reply> PolicyService::call(std::string_view channel, const Args& /*args*/) const {
  if (channel != "policy:get") return std::nullopt;
  return Reply(core_->policy->info().to_json());
}

void PolicyService::start(std::function<void()> on_reload) {
  // The callback captures the audit and on_reload, not this, so it does not depend on the service
  // staying alive. The record is written before on_reload runs and thus precedes whatever that
  // call logs; on_reload may be empty.
  core_->policy->watch([audit = core_->audit, on_reload = std::move(on_reload)](const PolicyInfo& info) {
    write(*audit, reload_event(info));
    if (on_reload) on_reload();
  });
}

void PolicyService::announce() const {
  for (auto& event : startup_events(core_->policy->info())) write(*core_->audit, std::move(event));
  // The pair holds the path in use first and the ignored one second, the order
  // legacy_conflict_detail takes them in.
  if (auto conflict = core_->policy->legacy_conflict()) {
    write(*core_->audit,
          {Level::Warn, "policy.warning", legacy_conflict_detail(conflict->first, conflict->second)});
  }
}

void PolicyService::shutdown() { core_->policy->dispose(); }

}  // namespace orv_api::policy
