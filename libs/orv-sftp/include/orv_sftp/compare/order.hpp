// The compare engine's own name order, independent of the machine's locale:
// case and accents matter only after everything else, digit runs can compare
// as numbers, spaces before symbols before digits before letters, and letters
// grouped by script. Differs on purpose from the file browser's order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orv_sftp/compare/core.hpp"

namespace orv_sftp::compare {

// One element of a collation key; kinds order as declared.
struct Key {
  enum class Kind : std::uint8_t { Space, Symbol, Number, Letter };

  Kind kind = Kind::Space;
  std::uint32_t value = 0;  // space: code point; symbol: rank; letter: code point
  std::uint8_t script = 0;  // letter only
  std::string digits;       // number only: 8-digit length, then the digits

  friend std::strong_ordering operator<=>(const Key& a, const Key& b);
  friend bool operator==(const Key& a, const Key& b) = default;
};

// The key sequence of `text` (NFKD, marks dropped). With `numeric`, a run of
// ASCII digits is one number key; without it each digit is its own.
// Ill-formed UTF-8 reads as U+FFFD.
std::vector<Key> keys(std::string_view text, bool numeric);

// 0 Latin, 1 Greek, 2 Cyrillic, 8 Hangul, 9 kana, 10 Han, 5 anything else.
std::uint8_t script_rank(char32_t c);

// Keys without numeric runs, then accents, then case; different texts may
// compare equal.
std::weak_ordering locale_compare(std::string_view a, std::string_view b);

// Keys with numeric runs, then UTF-16 code units; equal only when identical.
std::strong_ordering cmp_name(std::string_view a, std::string_view b);

// Component by component with cmp_name; a folder sorts before its contents.
std::strong_ordering compare_rel_path(std::string_view a, std::string_view b);

// Stable sort by compare_rel_path of the rows' relPath: a depth-first listing.
void sort_items(std::vector<CompareItem>& rows);

// The rows of one listed folder: each relPath is `rel` and one more name
// ("" for the root folder).
struct FolderRows {
  std::string rel;
  std::vector<CompareItem> rows;
};

// All the folders' rows in sort_items order, in the order given where
// relPaths tie. A folder's rows come right after the row of the folder
// itself, so each folder is sorted alone by its names and put in its place,
// far cheaper than sorting every row as a path.
std::vector<CompareItem> sort_folders(std::vector<FolderRows> folders);

}  // namespace orv_sftp::compare
