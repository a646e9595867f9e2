// Per-user folders by platform rules. The environment arrives as a lookup, so
// the rules of every platform can be evaluated on this host; a variable counts
// only when it is set and not empty. Joins use this host's separator.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_core/platform.hpp"

namespace orv_core::paths {

// Windows: "USERPROFILE", else "HOME". Elsewhere: "HOME".
std::optional<std::filesystem::path> home(Platform platform, const envvar::Lookup& env);

// Windows: "APPDATA", else home/AppData/Roaming. Linux: "XDG_CONFIG_HOME",
// else "HOME"/.config. MacOs: "HOME"/Library/Application Support.
std::optional<std::filesystem::path> app_data_dir_for(Platform platform, const envvar::Lookup& env);

// Per-user data that stays on this machine. Windows: "LOCALAPPDATA", else
// "USERPROFILE" or "HOME" joined with AppData/Local. Linux: "XDG_DATA_HOME"
// when absolute, else "HOME"/.local/share. MacOs has none.
std::optional<std::filesystem::path> local_data_dir_for(Platform platform, const envvar::Lookup& env);

// The data-folder override ("<prefix>USER_DATA" under the current or a former
// prefix), if one is set.
std::optional<std::filesystem::path> user_data_override(const envvar::Lookup& env);

// The parts of a list such as PATH ("a:b"), empty parts included.
std::vector<std::string> split_list(std::string_view value, char separator = ':');

}  // namespace orv_core::paths
