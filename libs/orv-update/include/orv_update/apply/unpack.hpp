// Reading update archives and install folders for the install methods: the
// portable zip, the app bundle's tar.gz, and the listing of an install folder.
// Entry names are checked before anything is written and nothing is written
// outside the destination.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "orv_update/apply/error.hpp"

namespace orv_update::apply {

inline constexpr std::size_t kMaxEntries = 10000;
inline constexpr std::uint64_t kMaxUnpacked = 2147483648ULL;

// The destination is emptied first; on any failure it is removed. Gives the
// files written (relative, "/"-separated), a common top folder removed.
std::expected<std::vector<std::string>, UpdateError> unpack_portable_zip(const std::filesystem::path& archive,
                                                                         const std::filesystem::path& dest);

// One "<Name>.app" bundle below `dest`; gives dest/<Name>.app. It is
// written under a hidden name and moved to its own once the whole archive
// has passed, so a refusal leaves the destination as it was.
std::expected<std::filesystem::path, UpdateError> unpack_app_archive(const std::filesystem::path& archive,
                                                                     const std::filesystem::path& dest);

// The files below `root` (relative), without a top-level "data" and links.
std::expected<std::vector<std::filesystem::path>, std::error_code> walk(const std::filesystem::path& root);

}  // namespace orv_update::apply
