// The order of every folder listing: folders first, then a natural,
// language-aware name order (numbers by value, case and accents only as the
// last tie-break, scripts in a fixed sequence), then the bytes of the names.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orv_sftp/entry.hpp"

namespace orv_sftp::names {

// One element of a name's sort key. Kinds order as declared.
struct Elem {
  enum class Kind : std::uint8_t { symbol, number, numeric, letter };

  Kind kind = Kind::symbol;
  // symbol: rank (0 white space, 1..32 punctuation, code point + 1000 else);
  // numeric: the code point; letter: the lower-case code point.
  std::uint32_t value = 0;
  std::uint8_t script = 0;  // letter: script class
  std::string digits;       // number: ASCII digits without leading zeros

  friend std::strong_ordering operator<=>(const Elem& a, const Elem& b);
  friend bool operator==(const Elem& a, const Elem& b) = default;
};

// The sort key of a name (canonically decomposed first); invalid UTF-8 reads
// as U+FFFD.
std::vector<Elem> elements(std::string_view name);

// Compares the sort keys of two names; a key that is a prefix comes first.
std::weak_ordering locale_cmp(std::string_view a, std::string_view b);

// Folder-like entries first, then locale_cmp, then the names' bytes.
std::strong_ordering compare_entries(const FileEntry& a, const FileEntry& b);

// Stable sort under compare_entries.
void sort_entries(std::vector<FileEntry>& entries);

}  // namespace orv_sftp::names
