// The one gate every settings document passes (file, front end, backup,
// diagnostics): any JSON value becomes a complete AppSettings in which every
// bad or missing value holds its default, retired values take their present
// form, and every key the program does not know survives in its order.
#pragma once

#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_store::settings {

// Never fails. A value that is not an object reads as an empty object. The
// platform selects platform-dependent defaults of the sections.
AppSettings sanitize_settings(const Json& document, orv_core::Platform platform);

// The settings of a missing file: sanitize_settings of an empty object with
// `ui.language` "system", so a first start follows the system's language.
AppSettings default_settings(orv_core::Platform platform);

}  // namespace orv_store::settings
