// The parts of a settings document that only their own channels change: a
// settings page that saves the whole document keeps them as they are stored.
#pragma once

#include <set>
#include <string>

#include "orv_core/json.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_api {

// `value` with the "ai" section's "profiles", "defaultProfileId",
// "agentProbe" and "notices"."agent" taken from `current` (removed where the
// current settings lack them).
orv_core::Json keep_ai_profiles(orv_core::Json value,
                                const orv_store::settings::AppSettings& current);

}  // namespace orv_api

namespace orv_api::guard {

// `value` with the "guard" section's "userRules", "disabledBuiltin" and
// "exceptions" taken from `current` (removed where the current section lacks
// them), and "enabled", "blockProd" and "onUncertain" kept at their current
// values when the policy locks them ("guard.<name>" in `locked`). A value
// without a "guard" object takes the current section whole.
orv_core::Json keep_guard_settings(orv_core::Json value,
                                   const orv_store::settings::AppSettings& current,
                                   const std::set<std::string>& locked);

}  // namespace orv_api::guard
