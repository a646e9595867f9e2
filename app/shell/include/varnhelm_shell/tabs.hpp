// The tab and window channels: moving a tab to another or a new window, the
// window under a drop point, the window list, running a command in the full
// window, window titles and singleton windows.
#pragma once

#include <span>
#include <string_view>

#include "varnhelm_shell/shell.hpp"

namespace varnhelm::tabs {

shell::Outcome handle(shell::App& app, std::string_view window, std::string_view channel,
                      std::span<const orv_core::Json> args);

// A JSON number truncated to a 32-bit signed integer, saturating.
std::int32_t saturate_i32(double value);
// At most the first `limit` characters (not bytes) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit);

}  // namespace varnhelm::tabs
