// The merge of one folder's two listings into result rows: unusable names
// refused, duplicates folded, case-only pairs formed where a side ignores
// case, ignore patterns applied and every pair classified. Pure: reads
// nothing, cannot fail, and is safe to run for many folders at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_sftp/compare/core.hpp"

namespace orv_sftp::compare {

// Ignore patterns split by whether they contain "/": names patterns are
// tested against an entry's name, paths patterns against its relPath.
struct IgnoreMatcher {
  std::vector<std::string> names;
  std::vector<std::string> paths;

  static IgnoreMatcher from(const std::vector<std::string>& patterns);
};

// Whole-text match on UTF-16 code units: "*" any run (also across "/"), "?"
// one code unit, everything else literal and case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

// Which sides compare names without regard to case; the walk sets one bit
// per root that has the drive form ("/C:").
enum class CaseMode : std::uint8_t { None = 0, Left = 1, Right = 2, Both = 3 };

// A folder the walk may read next, on the sides flagged.
struct Descend {
  std::string rel;
  bool left = false;
  bool right = false;
};

struct DirMerge {
  std::vector<CompareItem> items;
  std::vector<Descend> descend;
  std::vector<std::string> skipped;  // refused names as listed, left listing first
  std::uint64_t scanned = 0;         // both listings' lengths as given
};

// Not empty, ".", "..", and holds neither "/" nor NUL.
bool is_safe_name(std::string_view name);

DirMerge merge_dir_fold(std::string_view prefix, const std::vector<RawEntry>& left,
                        const std::vector<RawEntry>& right, bool compare_mtime,
                        double tolerance_sec, const IgnoreMatcher& ignore, CaseMode case_mode);

}  // namespace orv_sftp::compare
