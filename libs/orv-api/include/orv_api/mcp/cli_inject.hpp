// How a linked AI tool tab is told to start the bridge as its MCP server:
// per tool, extra arguments, files for the tab's own folder and extra
// variables. Nothing here touches the user's own tool configuration, and the
// files hold no secret: they name the variables that carry the credential.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_api::mcp::cli::inject {

struct Plan {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::map<std::string, std::string> env;
};

// The plan for "claude-code", "codex" or "gemini" (exactly), registering
// `bridge` and putting its files in `tab_dir`; else a fixed English text.
std::expected<Plan, std::string> plan(std::string_view kind, const std::filesystem::path& bridge,
                                      const std::filesystem::path& tab_dir);

// Creates `tab_dir` (its parents as needed) for this user alone and writes
// the plan's files into it, readable by this user alone. A failure is the
// system's error text; files written before it stay for the caller to remove.
std::expected<void, std::string> write_files(const std::filesystem::path& tab_dir, const Plan& plan);

// A TOML basic string: "length" when empty or over 1024 bytes, "control
// character" for C0, DEL or C1.
std::expected<std::string, std::string> toml_string(std::string_view text);

// JSON text two spaces per level, one member or element a line, ending in a
// line feed.
std::string pretty(const orv_core::Json& value);

}  // namespace orv_api::mcp::cli::inject
