// Day files of the audit log: one file per local calendar day, named
// "audit-YYYY-MM-DD.jsonl", and the local-time texts that name and stamp them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_log::dayfile {

using Clock = std::chrono::system_clock;

// "audit-" + day + ".jsonl".
std::string file_name(std::string_view day);

// The day of a day-file name, or nothing for any other name.
std::optional<std::string> day_of(std::string_view file_name);

// True for a ten-character date "YYYY-MM-DD" that names a real calendar day.
bool is_day(std::string_view text);

// The local calendar day of a time point, "YYYY-MM-DD".
std::string local_day(Clock::time_point t);

// The time point as local RFC 3339 text with milliseconds and the local
// offset, e.g. "2025-03-01T09:30:00.250+09:00".
std::string rfc3339_local(Clock::time_point t);

// The day `days` days before `day` (a valid day), "YYYY-MM-DD".
std::string days_before(std::string_view day, unsigned days);

struct DayFile {
  std::string day;
  std::filesystem::path path;
};

// The day files in `dir` whose day lies within [from, to] (each bound optional,
// inclusive), oldest first. A missing or unreadable folder gives none.
std::vector<DayFile> list(const std::filesystem::path& dir,
                          std::optional<std::string_view> from = std::nullopt,
                          std::optional<std::string_view> to = std::nullopt);

}  // namespace orv_log::dayfile
