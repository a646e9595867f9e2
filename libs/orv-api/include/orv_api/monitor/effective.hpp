// The monitor settings a collector works with for one server: the global
// monitor section, the server's own "monitor" override and the
// administrator's monitor rules, worked out afresh at every collector turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_monitor/collector.hpp"
#include "orv_policy/model.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_api::monitor {

// What the administrator policy allows: unset members allow everything, an
// empty environment list allows none.
using MonitorRules = orv_policy::model::MonitorPolicy;

struct ServerFacts {
  std::optional<orv_core::Json> monitor{};   // the server's "monitor" object
  std::optional<std::string> environment{};  // the server's "environment" text
};

// `section`: the settings' monitor section, none when absent or unreadable.
// The off reason is rendered in `language`.
orv_monitor::collector::CollectorSettings effective(
    const std::optional<orv_store::settings::MonitorSettings>& section, const ServerFacts& server,
    const MonitorRules& rules, std::string_view language);

// Whether an off reason is one of the two policy reasons, in any language.
bool is_policy_reason(std::string_view off_message);

}  // namespace orv_api::monitor
