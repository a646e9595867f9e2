// Anchors and their check. An anchor line, appended to this host's file in
// the anchor folder, records a point of a day's chain:
//   {"type":"anchor","host","day","seq","mode","hash","ts"}
// A syslog copy is any text file whose lines hold written audit lines after
// some prefix (a syslog receiver's time stamp and host, say); each line's
// JSON starts at its first "{".
//
// `check_anchors` compares such files with the local day files: an anchor
// must find a local line with its seq and chain value (recomputed from the
// line when its key is at hand, so an edit that keeps the old value shows),
// and a copied audit line must find the identical local line (a checkpoint is matched in the day
// it names). Anything else is a problem: the line "changed", "missing"
// (removed or cut off), "dayMissing" (the day file is gone) or "unreadable".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_log/key.hpp"

namespace orv_log::anchors {

using orv_core::Json;

// "anchors-<host>.jsonl" (characters other than letters, digits, ".", "-"
// and "_" become "_"), or "anchors.jsonl" without a host.
std::string anchor_file_name(const std::optional<std::string>& host);

struct Problem {
  std::string file;      // bare name of the checked file
  std::size_t line = 0;  // 1-based line in that file; 0 for the file itself
  std::string day;
  std::size_t seq = 0;
  std::string kind;  // "changed", "missing", "dayMissing", "unreadable"
  std::string message;
};

struct FileReport {
  std::string file;
  std::size_t anchors = 0;  // anchor lines read
  std::size_t copies = 0;   // copied audit lines read
  std::size_t matched = 0;
  std::size_t problems = 0;
};

// JSON: {"ok", "checked", "matched", "problems": [{"file", "line", "day",
// "seq", "kind", "message"}], "files": [{"file", "anchors", "copies",
// "matched", "problems"}], "truncated"}; at most 200 problems are listed.
struct AnchorReport {
  static constexpr std::size_t kMaxProblems = 200;

  bool ok = true;
  std::size_t checked = 0;
  std::size_t matched = 0;
  std::vector<Problem> problems;
  bool truncated = false;
  std::vector<FileReport> files;
};
Json to_json(const AnchorReport& report);

// Checks every file against the day files in `log_dir`, in the order given.
// `keys` may be null; hmac lines are then judged by their stored value.
AnchorReport check_anchors(const std::filesystem::path& log_dir,
                           const std::vector<std::filesystem::path>& files, key::KeySource* keys);

}  // namespace orv_log::anchors
