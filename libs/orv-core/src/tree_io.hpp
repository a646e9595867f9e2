// File helpers shared by the data-folder, profile-move and web view modules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orv_core::tree_io {

// The current errno as a system error code.
std::error_code last_error();

enum class Existing { Fail, Replace };

// Copies one regular file's bytes and permission bits. With Existing::Fail a
// destination that exists (even as a dangling link) is an error and is left
// untouched. `keep_mtime` copies the last-modified time too; failing to set it
// is not an error.
std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          Existing existing, bool keep_mtime);

// The sibling named after the last name component plus `suffix`
// ("/a/b" -> "/a/b.partial"); a path without a last name gets `suffix` alone
// inside it ("/" -> "/.partial").
std::filesystem::path sibling_with_suffix(const std::filesystem::path& path,
                                          std::string_view suffix);

// The last name component, ignoring trailing separators; empty for "/", "."
// and "..".
std::string last_name(const std::filesystem::path& path);

}  // namespace orv_core::tree_io
