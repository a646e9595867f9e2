// What the program takes from its command line and environment before
// anything else: the update installer mode (first argument only) and the
// update result handed over by the installer.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace varnhelm {

// "VARNHELM_UPDATE_RESULT", read and removed from the environment so that
// no process started later inherits it. Call before any thread exists:
// changing the environment is not safe while another thread reads it.
void take_update_result();
// The path taken by take_update_result(), if the variable was set.
std::optional<std::filesystem::path> update_result();

// When the first argument is exactly "--apply-update": the exit code of that
// mode. Nothing otherwise.
std::optional<int> apply_update_from_args(std::span<const std::string_view> args);

}  // namespace varnhelm
