// Cleaning rules shared by the terminal field table and the server overrides.
#pragma once

#include <optional>

#include "orv_core/json.hpp"

namespace orv_store::terminal::rules {

using orv_core::Json;

// A whole number in [lo, hi]: a JSON number, or a non-blank text read by
// ECMAScript's StringToNumber, rounded half up and stored as an integer.
std::optional<Json> whole_in(const Json* value, double lo, double hi);

}  // namespace orv_store::terminal::rules
