// The diagnostics bundle: one zip that a user sends to support, holding in
// this order "README.txt", "system.txt", "settings-sanitized.json",
// "connections.json" when present, the log files and crash reports of the
// diagnostics folder under "diag/", on request the audit day files of the
// last 24 hours under "audit/", and "manifest.json" with the SHA-256 of every
// other entry. Every text is redacted; with `mask` host names, addresses,
// user names and home folders become tags. Nothing is kept between calls.
//
// (The namespace carries an underscore because "export" is a keyword.)
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/line.hpp"

namespace orv_diag::export_ {

inline constexpr std::uint64_t kAuditTailBytes = 16 * 1024 * 1024;
inline constexpr std::int64_t kAuditWindowSeconds = 24 * 3600;

// The user's export request.
struct Options {
  bool include_audit = false;  // "includeAudit"
  bool mask = false;           // "mask"
  std::string note;            // "note"
};

// An object {"includeAudit", "mask", "note"} (missing members default,
// unknown ones are ignored) or an array of up to three elements in that
// order. A member of the wrong type is an error. (A member given twice is the
// text reader's to refuse: orv_core::json::parse_strict.)
std::expected<Options, std::string> read_options(const orv_core::Json& value);

// One entry of a bundle: its name inside the zip and its size in bytes.
struct Entry {
  std::string name;
  std::uint64_t size = 0;

  orv_core::Json to_json() const;  // {"name", "size"}
  bool operator==(const Entry&) const = default;
};

enum class ItemKind { Readme, System, Settings, Connections, Log, Audit, Manifest };

// One planned entry.
struct Item {
  std::string name;
  std::optional<std::filesystem::path> path;  // the source file, if any
  std::uint64_t size = 0;                     // estimated
  ItemKind kind = ItemKind::Readme;
};

// Everything a bundle is made from.
struct Sources {
  std::filesystem::path diag_dir;
  std::string system_txt;
  std::string version;
  std::vector<std::string> hosts;  // told to the masking in advance
  std::vector<std::string> users;
  BuildId build;
  std::string settings_json;
  std::optional<std::filesystem::path> audit_dir;
};

// A failure of the bundle writer: the OS error, or the zip writer's message.
struct Error {
  std::error_code code;
  std::string message;

  const std::string& display() const { return message; }
};

// The planned entries in bundle order. Lists folders and reads sizes only.
std::vector<Item> collect(const Sources& sources, bool include_audit, const core::LocalTime& now);

// The entries with their estimated sizes, for the export dialog.
std::vector<Entry> preview(const Sources& sources, const Options& options);

// The read-me; lines end in CR LF. `note` is shown trimmed, or "(none)".
std::string readme(const Sources& sources, bool include_audit, bool mask, const core::LocalTime& now,
                   std::string_view note);

// The file's last `limit` bytes as text (invalid UTF-8 replaced); a cut file
// starts at its first whole line.
std::expected<std::string, Error> read_tail(const std::filesystem::path& path, std::uint64_t limit);

// Writes the bundle to "<destination>.partial", synced, and renames it over
// the destination, which stays as it was when anything fails. The entries
// written, with the bytes stored for each.
std::expected<std::vector<Entry>, Error> write_zip(const Sources& sources, const Options& options,
                                                   const std::filesystem::path& destination);

// "varnhelm-diag-<version>-<%Y%m%d-%H%M>.zip" at local time `now`.
std::string default_file_name(std::string_view version, const core::LocalTime& now = core::local_now());

}  // namespace orv_diag::export_
