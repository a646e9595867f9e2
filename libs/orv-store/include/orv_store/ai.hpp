// The per-server AI block of a catalogue record.
#pragma once

#include <optional>

#include "orv_core/json.hpp"

namespace orv_store::ai {

// {"blocked": true} when the block's "blocked" is exactly true; else nothing.
std::optional<orv_core::Json> sanitize_server_ai(const orv_core::Json* value);

}  // namespace orv_store::ai
