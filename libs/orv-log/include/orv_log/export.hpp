// Export of the events that match a query, oldest first:
// - "json": one indented JSON array of the events;
// - "jsonl": the day-file lines unchanged, so the export still verifies;
// - "csv": a header and one row per event with the columns ts, level, event,
//   server (name), host, port, user (username), connId and detail (compact
//   JSON). Numbers are written as ECMAScript writes them. A cell that a
//   spreadsheet would read as a formula (starting with "=", "+", "-", "@",
//   tab or carriage return) is prefixed with "'".
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_log/types.hpp"

namespace orv_log::exporter {

enum class Format { Json, Csv, Jsonl };

// "json", "csv" or "jsonl"; anything else is not a format.
std::optional<Format> parse_format(std::string_view text);
std::string_view extension(Format format);

// "varnhelm-audit-<from>_<to>.<ext>" with the query's days (one day when
// only one is given or both are equal), or "varnhelm-audit-<today>.<ext>"
// for an open range.
std::string file_name(const types::LogQuery& query, Format format, std::string_view today);

// JSON: {"path", "format", "count", "bytes"}.
struct ExportSummary {
  std::filesystem::path path;
  Format format = Format::Jsonl;
  std::size_t count = 0;
  std::size_t bytes = 0;
};
orv_core::Json to_json(const ExportSummary& summary);

// Every matching event, whatever the query's limit, at most 1,000,000.
inline constexpr std::size_t kMaxExport = 1000000;

// The export as text.
std::string render(const std::filesystem::path& dir, const types::LogQuery& query, Format format,
                   std::size_t* count = nullptr);

// Writes the export to `path` atomically. The error is the write error's text.
std::expected<ExportSummary, std::string> export_to(const std::filesystem::path& dir,
                                                    const types::LogQuery& query, Format format,
                                                    const std::filesystem::path& path);

}  // namespace orv_log::exporter
