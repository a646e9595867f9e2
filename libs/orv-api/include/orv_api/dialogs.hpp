// Questions the native shell and the API core ask before handing something to
// the operating system: the system's name and language for the front end,
// whether a terminal link may open in the browser, and whether a local file
// is something runnable (opened only after the user confirms).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "orv_core/platform.hpp"

namespace orv_api::dialogs {

// "windows", "linux" or "macos".
std::string_view os_description(orv_core::Platform platform);
// This system's.
std::string_view os_description();

// "ko" for a locale that, trimmed and lower-cased, is "ko" or begins with
// "ko-" or "ko_"; "en" for every other locale and for none.
std::string_view language_of_locale(std::optional<std::string_view> locale);
// The locale of LC_ALL, LC_MESSAGES or LANG, the first one set and not empty.
std::optional<std::string> system_locale();
std::string_view system_language();

// An http or https link (scheme in any case) with a host, and no control or
// space character anywhere.
bool is_openable_link(std::string_view link);

// Whether the name's extension (after its last ".") is one of the runnable
// kinds, ignoring ASCII case.
bool is_executable_ext(std::string_view name);

// What this system runs when a file is opened: the runnable extensions, and
// regular files with an execute bit.
bool is_runnable_file(const std::filesystem::path& path);

}  // namespace orv_api::dialogs
