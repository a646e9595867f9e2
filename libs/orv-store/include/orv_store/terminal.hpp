// Per-server terminal overrides: the "terminal" member of a catalogue entry,
// cleaned to the keys a server may override and its startup plan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_store::terminal {

using orv_core::Json;

// The recognised override keys with cleaned values, in fixed order, or nothing
// when the value is no object or nothing survives.
std::optional<Json> sanitize_terminal_overrides(const Json* value);

// Startup environment: {"name", "value"} objects, first occurrence of a name
// winning, at most 32; nothing when none is accepted.
std::optional<Json> sanitize_env(const Json* value);

// Trimmed non-empty commands without NUL, LF or CR, at most 20.
std::optional<std::vector<std::string>> sanitize_startup_commands(const Json* value);

// The trimmed start folder, when usable.
std::optional<std::string> sanitize_start_dir(const Json* value);

}  // namespace orv_store::terminal
