// The bridge's own diagnostic log, "diag/bridge.log" of the program's data
// folder when that folder exists: one filtered line per call, rotated at
// 5 MiB to "bridge.1.log". Never fails its caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vmcp::dlog {

inline constexpr std::uintmax_t kMaxSize = 5242880;

void init(const std::filesystem::path& data_dir);
void info(std::string_view message);
void warn(std::string_view message);
// `level` is five characters: "INFO " or "WARN ".
void write(std::string_view level, std::string_view message);
void rotate_if_needed(const std::filesystem::path& log_path);

// The message with values after secret markers replaced, on one line.
std::string filter(std::string_view message);
// "2026-03-07 09:05:03.042+00:00" for a time in milliseconds since the epoch.
std::string stamp(long long epoch_ms);

}  // namespace vmcp::dlog
