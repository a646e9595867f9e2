// Handing paths and links to the desktop: the default handler through
// xdg-open, links in $BROWSER when set, and a file shown selected in the file
// manager. Programs are started directly (no shell) and not waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnhelm::shell {

// The program and its arguments that open `target`.
std::vector<std::string> open_command(std::string_view target);
// $BROWSER's program with the link as its only argument, else open_command.
std::vector<std::string> link_command(std::string_view link, std::optional<std::string_view> browser);

// Starts the program from PATH without waiting; the error text on failure.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

std::expected<void, std::string> open_path(std::string_view target);
std::expected<void, std::string> open_link(std::string_view link);
// org.freedesktop.FileManager1.ShowItems, else the parent folder.
std::expected<void, std::string> reveal_in_folder(const std::filesystem::path& file);

}  // namespace varnhelm::shell
