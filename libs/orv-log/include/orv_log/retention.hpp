// Retention of the audit day files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orv_log::retention {

// Deletes the day files in `dir` whose day is more than `days` days before
// `today` ("YYYY-MM-DD"); 0 days keeps everything. Only day files are
// touched. Returns how many were deleted; failures are skipped.
std::size_t prune(const std::filesystem::path& dir, std::uint32_t days, std::string_view today);

}  // namespace orv_log::retention
