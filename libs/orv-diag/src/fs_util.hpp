// Folder helpers for the log's own files.
#pragma once

#include <filesystem>
#include <system_error>

namespace orv_diag::core {

// Creates the folder and any missing parents, each new one owner-only (0700).
// An existing folder is left as it is.
std::error_code make_private_dirs(const std::filesystem::path& folder);

}  // namespace orv_diag::core
