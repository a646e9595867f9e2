// After the data folder has moved, the three folder settings that may point
// inside it (`logging.dir`, `logging.anchorDir`, `recording.dir`) are moved
// along, so they name the same place below the new folder. Everything else in
// the file is left exactly as it was.
//
// Paths compare by the platform's rules: Windows paths case-insensitively with
// either separator (so files written there still load), POSIX paths exactly.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/error.hpp"
#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"

namespace orv_store::datapaths {

using orv_core::Json;

// The path moved from below `old_root` to below `new_root`, or nothing when
// it does not lie below (or at) `old_root`.
std::optional<std::string> rebase_path(std::string_view path, std::string_view old_root,
                                       std::string_view new_root, orv_core::Platform platform);

// Rewrites the folder keys of `document` in place, trying the old roots in
// order; gives the labels ("logging.dir", ...) of the values it changed.
std::vector<std::string> rewrite_folder_keys(Json& document, std::span<const std::string> old_roots,
                                             std::string_view new_root,
                                             orv_core::Platform platform);

// The same for the settings file: a missing file or a document that is no
// object changes nothing; the file is written back (mode 0644, unsanitised)
// only when a value changed. Read and write errors are returned as they are.
std::expected<std::vector<std::string>, orv_core::error::Error> rewrite_settings_file(
    const std::filesystem::path& path, std::span<const std::string> old_roots,
    std::string_view new_root, orv_core::Platform platform);

}  // namespace orv_store::datapaths
