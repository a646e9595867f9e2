/*
 * Works out for one server whether monitoring is off and how often its collector samples. Policy
 * rules are asked first, then the server's own JSON override, then the global section, whose
 * defaults stand in when it is missing. When monitoring is off, the result carries a reason
 * already rendered as text, and is_policy_reason later tells from that text alone whether policy
 * was the cause.
 */
#include <algorithm>
#include <chrono>
#include <limits>

#include "orv_api/monitor/effective.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::monitor {

namespace {

constexpr std::uint64_t kMinInterval = 2;
constexpr std::string_view kOffPolicy = "be.api.monitor.offPolicy";
constexpr std::string_view kOffPolicyEnv = "be.api.monitor.offPolicyEnv";

// The pointer leads into the JSON passed in, so it lasts as long as that object. A missing object,
// a non-object and a missing key all give null.
const orv_core::Json* member(const std::optional<orv_core::Json>& object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string_view> off_key(const orv_store::settings::MonitorSettings& section,
                                        const ServerFacts& server, const MonitorRules& rules) {
  if (!rules.allowed.value_or(true)) return kOffPolicy;
  // A list that is present but empty switches off every server, and a server without an
  // environment is on no list.
  if (rules.server_environments) {
    const auto& list = *rules.server_environments;
    if (!server.environment || std::find(list.begin(), list.end(), *server.environment) == list.end()) {
      return kOffPolicyEnv;
    }
  }
  const orv_core::Json* enabled = member(server.monitor, "enabled");
  const bool on = enabled && enabled->is_boolean() ? enabled->get<bool>() : section.enabled;
  if (on) return std::nullopt;
  return enabled ? "be.api.monitor.offServer" : "be.api.monitor.offSetting";
}

}  // namespace

orv_monitor::collector::CollectorSettings effective(
    const std::optional<orv_store::settings::MonitorSettings>& section, const ServerFacts& server,
    const MonitorRules& rules, std::string_view language) {
  const orv_store::settings::MonitorSettings global = section.value_or(orv_store::settings::MonitorSettings{});
  orv_monitor::collector::CollectorSettings out;
  if (auto key = off_key(global, server, rules)) out.off_message = orv_i18n::Msg(*key).render_in(language);

  std::uint64_t interval = global.interval_sec;
  if (const orv_core::Json* own = member(server.monitor, "intervalSec")) {
    if (own->is_number_unsigned()) {
      interval = own->get<std::uint64_t>();
    } else if (own->is_number_integer() && own->get<std::int64_t>() >= 0) {
      interval = static_cast<std::uint64_t>(own->get<std::int64_t>());
    }
  }
  // The limits can raise the interval but not lower it: 1 becomes 2 here, and 30 under a policy
  // minimum of 30. A negative or non-integer override was passed over above, leaving the global
  // value.
  interval = std::max(interval, kMinInterval);
  if (rules.min_interval_sec) interval = std::max<std::uint64_t>(interval, *rules.min_interval_sec);
  // The override is raw JSON: keep it within the global section's range, so
  // that the collector's pauses in milliseconds cannot overflow.
  interval = std::min<std::uint64_t>(interval, std::numeric_limits<std::uint32_t>::max());
  // Disks are sampled no more often than the rest: with an interval of 30, a disk interval of 10
  // becomes 30.
  const std::uint64_t disk = std::max<std::uint64_t>(global.disk_interval_sec, interval);
  out.interval = std::chrono::seconds(interval);
  out.disk_interval = std::chrono::seconds(disk);
  return out;
}

bool is_policy_reason(std::string_view off_message) {
  return orv_i18n::Msg(kOffPolicy).recognizes(off_message) ||
         orv_i18n::Msg(kOffPolicyEnv).recognizes(off_message);
}

}  // namespace orv_api::monitor
