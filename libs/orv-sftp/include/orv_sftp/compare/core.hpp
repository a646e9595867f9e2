// The vocabulary of a folder comparison: the options a run uses (read from
// the front end's raw JSON without ever failing), the listing entries the file
// access delivers, the result rows and their JSON forms, which the compare
// view reads as they are written here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_sftp::compare {

// The declaration orders below are the JSON orders and the order of the counts.
enum class FileKind : std::uint8_t { Dir, File, Link, Other };
enum class Status : std::uint8_t {
  Same,
  LeftOnly,
  RightOnly,
  Different,
  TypeMismatch,
  ContentDiffers,
  Unverified,
};
enum class Newer : std::uint8_t { Left, Right };

// "dir", "leftOnly", "left", ...
std::string_view name_of(FileKind kind);
std::string_view name_of(Status status);
std::string_view name_of(Newer newer);

// One listed entry of a folder; never written as JSON.
struct RawEntry {
  std::string name;
  std::uint64_t size = 0;
  double mtime = 0;  // ms since 1970, UTC
  FileKind kind = FileKind::File;
};

// One side's facts of a row.
struct EntryMeta {
  FileKind kind = FileKind::File;
  std::uint64_t size = 0;
  double mtime = 0;

  static EntryMeta of(const RawEntry& entry) { return {entry.kind, entry.size, entry.mtime}; }
};

// The two spellings of a name that differs only by case between the sides.
struct CaseNames {
  std::string left;
  std::string right;
};

// One result row. Absent fields are left out of the JSON, never null.
struct CompareItem {
  std::string rel_path;  // "/"-joined, no leading or trailing "/"
  Status status = Status::Same;
  std::optional<EntryMeta> left;
  std::optional<EntryMeta> right;
  std::optional<bool> size_differs;  // "different" rows only
  std::optional<Newer> newer;        // "different" rows whose times differ
  std::optional<CaseNames> case_names;
};

inline constexpr double kDefaultToleranceSec = 2;
inline constexpr double kMaxToleranceSec = 86400;
inline constexpr std::uint64_t kDefaultMaxEntries = 50000;
inline constexpr std::uint64_t kMaxMaxEntries = 500000;
inline constexpr std::size_t kMaxIgnorePatterns = 100;
inline constexpr std::size_t kMaxIgnoreUnits = 200;  // UTF-16 units, before trimming

struct CompareOptions {
  bool recursive = false;
  bool compare_mtime = false;
  double mtime_tolerance_sec = kDefaultToleranceSec;  // 0..86400
  std::vector<std::string> ignore;                    // trimmed, non-empty, at most 100
  std::uint64_t max_entries = kDefaultMaxEntries;     // 1..500000
};

// Any JSON value; a non-object, a missing or a mistyped key gives defaults or
// clamped values. Keys other than the five options are ignored.
CompareOptions normalize_options(const orv_core::Json& raw);

// ECMAScript-style ToNumber with a restricted string grammar; `value` null
// means the key is absent (NaN).
double js_number(const orv_core::Json* value);

// `text` without leading and trailing Unicode White_Space and U+FEFF.
std::string_view js_trim(std::string_view text);

// Length of UTF-8 text in UTF-16 code units (ill-formed bytes count one each).
std::size_t utf16_length(std::string_view text);

// {"same", "leftOnly", "rightOnly", "different", "typeMismatch"} always, then
// "contentDiffers" and "unverified" only when non-zero.
orv_core::Json count_statuses(std::span<const CompareItem> rows);

// A time or tolerance as written: whole values below 9e15 in magnitude as
// integers, other finite values as doubles, NaN and infinities as null.
orv_core::Json time_json(double value);

orv_core::Json to_json(const EntryMeta& meta);      // {"kind", "size", "mtime"}
orv_core::Json to_json(const CaseNames& names);     // {"left", "right"}
orv_core::Json to_json(const CompareItem& item);    // keys in field order
orv_core::Json to_json(const CompareOptions& opt);  // {"recursive", "compareMtime",
                                                    //  "mtimeToleranceSec", "ignore",
                                                    //  "maxEntries"}
orv_core::Json to_json(std::span<const CompareItem> items);  // an array of rows
// The same array, taking the rows apart: their texts move into it and
// `items` is left empty.
orv_core::Json to_json(std::vector<CompareItem>&& items);

}  // namespace orv_sftp::compare
