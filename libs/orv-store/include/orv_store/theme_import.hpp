// Theme files of other terminal programs: Windows Terminal colour schemes
// (one scheme, or a settings file with several), iTerm2 .itermcolors presets
// (XML property lists) and this program's own theme files; and the export
// file, which the import reads back.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"

namespace orv_store::themes::import {

using orv_core::Json;

// The theme documents a file holds (not yet normalised), or the refusal
// rendered in the current language. `path` only names the themes.
std::expected<std::vector<Json>, std::string> parse_theme_file(std::string_view path,
                                                               std::string_view content);

// {"id", "name", "extends", "appearance", "terminal"}: light, on the light
// house theme, when the background is nearer to white than to black.
Json from_terminal_colors(const std::string& name, Json colors);

// Normalises the theme (built-in ids allowed) and writes it, indented, to
// `path`; returns the written document.
std::expected<Json, error::Error> export_theme_file(const std::filesystem::path& path,
                                                    const Json& theme);

}  // namespace orv_store::themes::import
