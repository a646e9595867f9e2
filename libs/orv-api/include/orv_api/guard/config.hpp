// Display helpers of the rules view.
#pragma once

#include <string_view>

#include "orv_core/json.hpp"

namespace orv_api::guard::config {

// A stored user rule that cannot be used, shown switched off with what can
// be read of it: {"id", "name", "enabled": false, "severity", "mode",
// "pattern"?, "program"?, "message"?}.
orv_core::Json lenient(const orv_core::Json& value, std::string_view id);

}  // namespace orv_api::guard::config
