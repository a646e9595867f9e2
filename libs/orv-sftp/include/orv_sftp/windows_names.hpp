// Names a Windows SFTP server refuses, and the server's form of a Windows
// drive path typed by the user. Problems are rendered in the current language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_sftp::names {

// The problem of one path component on a Windows server: a refused
// character, a trailing dot or blank, or a reserved device name.
std::optional<std::string> windows_name_problem(std::string_view name);

// The first problem among the names of a drive path (/C:/...); other paths
// have none. `.` and `..` are skipped, not resolved.
std::optional<std::string> windows_path_problem(std::string_view path);

// C:\Users as the server's /C:/Users; nothing for any other text.
std::optional<std::string> windows_drive_path(std::string_view text);

}  // namespace orv_sftp::names
