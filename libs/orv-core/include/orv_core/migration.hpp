// Copy helpers for profile moves: copies that never replace anything, and a
// same-folder test that sees through different spellings and links.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace orv_core::migration {

// Copies a file or a folder tree. Symbolic links and special files (sockets,
// pipes, devices) are skipped, and so is a file whose destination exists in
// any form; copied files keep their last-modified time. The first error ends
// the copy; what was copied stays.
std::expected<void, std::error_code> copy_no_overwrite(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Equal component by component (repeated and trailing separators and "."
// ignored), or both resolve to the same canonical folder.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orv_core::migration
