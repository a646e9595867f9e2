// The local-shell section of a catalogue entry and its environment list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_store::local {

using orv_core::Json;

// Always an object: "shell", "cwd" and "env" when acceptable.
Json sanitize_local_settings(const Json* value);

// Entries {"name", "value"} with valid names (not the program's own
// "VARNHELM_" prefix in any case), the last occurrence of a name winning, at
// most 64.
std::vector<std::pair<std::string, std::string>> sanitize_env(const Json& value);

}  // namespace orv_store::local
