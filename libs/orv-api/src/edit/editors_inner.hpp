// Helpers shared by the editor modules: Unicode text rules, file checks and
// desktop entry files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orv_api/editors.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::editors::inner {

inline bool is_space(char32_t c) { return orv_core::utf8::is_white_space(c); }
bool is_alnum(char32_t c);
// Full Unicode lower-casing.
std::string lower(std::string_view text);
inline bool ascii_iequal(std::string_view a, std::string_view b) { return orv_core::ascii::iequal(a, b); }

// Following links; a failed query counts as absent.
bool is_file(const std::filesystem::path& p);
bool is_folder(const std::filesystem::path& p);

// Desktop entry files above this size are not read.
inline constexpr std::size_t kMaxDesktopEntry = 64 * 1024;

// The file's text when it is a regular file of at most 64 KiB in valid UTF-8.
std::optional<std::string> read_desktop_entry(const std::filesystem::path& file);
// The first value of `key` in the "[Desktop Entry]" group, trimmed.
std::optional<std::string> desktop_value(std::string_view entry, std::string_view key);
// The first folder of desktop_dirs holding `name` as a readable entry.
std::optional<std::filesystem::path> find_desktop_entry(std::string_view name, const DetectEnv& env);
// Whether `program` names a desktop entry by its file name.
bool is_desktop_id(std::string_view program);

}  // namespace orv_api::editors::inner
