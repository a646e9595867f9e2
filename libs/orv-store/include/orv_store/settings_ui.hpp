// Cleaner of the `ui` section: the front end's preferences and layout state,
// with the panel keys of earlier versions carried over into their present
// form (and then dropped).
#pragma once

#include "orv_core/json.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_store::settings {

// Any value (nullptr is absent) as a complete UiSettings. Never fails.
UiSettings sanitize_ui(const Json* value);

}  // namespace orv_store::settings
