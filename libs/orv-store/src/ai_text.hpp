// Number rules shared by the AI and guard sections.
#pragma once

#include <optional>

#include "orv_core/json.hpp"

namespace orv_store::ai_text {

using orv_core::Json;

// A finite, integral JSON number within [lo, hi], as a non-negative integer.
std::optional<Json> whole_in(const Json* value, double lo, double hi);

// The integer part of a finite, non-negative JSON number (negative zero gives
// 0), kept exact for integers; nothing for anything else.
std::optional<Json> integer_part(const Json* value);

}  // namespace orv_store::ai_text
