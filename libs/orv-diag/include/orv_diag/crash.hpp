// The files a crash leaves in the diagnostics folder: the crash report
// "crash-<time>[-<helper>][-N].txt", and in the main program the marker
// "last-crash.marker" (the crashed run's id and its report's file name) that
// tells the next start that this run crashed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orv_diag/build_id.hpp"
#include "orv_diag/line.hpp"

namespace orv_diag::crash {

inline constexpr std::string_view kMarkerFile = "last-crash.marker";
// base.txt, then base-1.txt ... base-99.txt.
inline constexpr int kMaxNameSuffix = 99;

struct Report {
  core::LocalTime time;
  std::string version;
  BuildId build;
  std::optional<std::string> helper;
  std::string thread;
  std::string location;
  std::string message;
  std::string backtrace;  // one frame per line
};

// The report's text, lines ended by a line feed. Not redacted.
std::string report_text(const Report& report);

// "crash-20240610-143005", or "crash-20240610-143005-updater" for a helper.
std::string base_name(const core::LocalTime& time, const std::optional<std::string>& helper);

// Writes `text` as a new file (never over an existing one) under the first
// free name of base.txt, base-1.txt ... base-99.txt, synced to disk. The
// file name, or empty when every name failed.
std::string write_report(const std::filesystem::path& dir, std::string_view base,
                         std::string_view text);

// Replaces the marker with the run id and the report's file name. Errors are
// ignored.
void write_marker(const std::filesystem::path& dir, std::string_view run_id,
                  std::string_view report_name);

// The run id on the marker's first line; nothing when the marker is missing,
// unreadable or not UTF-8 text.
std::optional<std::string> marker_run_id(const std::filesystem::path& dir);

}  // namespace orv_diag::crash
