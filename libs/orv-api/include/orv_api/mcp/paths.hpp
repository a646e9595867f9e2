// Where the bridge copy lies as the settings page shows it, whether it is in
// place, and the ready-made registrations of the three AI command-line tools.
// Nothing is kept: every call reads the environment it is given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/envvar.hpp"
#include "orv_core/json.hpp"

namespace orv_api::mcp::paths {

std::optional<std::filesystem::path> bridge_copy_path(const orv_core::envvar::Lookup& env);

// {"path", "copied", "versionMatch"}: copied when a regular file (no link) is there.
orv_core::Json bridge_status(const orv_core::envvar::Lookup& env);

// claude-code (a command), codex and gemini (snippets for their settings files).
orv_core::Json register_hints(const orv_core::envvar::Lookup& env);

// The path in a TOML basic string.
std::string toml_string(std::string_view text);

}  // namespace orv_api::mcp::paths
