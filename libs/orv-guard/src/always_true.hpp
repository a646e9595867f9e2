// SQL conditions that hold for every row: a statement whose WHERE is one
// changes every row, as one with no WHERE does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_guard::builtin::detail {

// Whether a condition, in lowered text, holds whatever the row: TRUE, a
// number other than zero, two equal literals compared equal (1=1, 'a'='a'),
// two literals in a comparison that holds (1<>0, 2>1), NOT of a false one,
// a conjunction of such, or a disjunction holding one (id=5 OR 1=1), each
// maybe in parentheses.
bool always_true(std::string_view condition);

// A text with its always-true conditions removed, and where they were.
struct Bare {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> removed;  // (where in `text`, bytes), in order

  // Where a place of `text` was in the text it was made from.
  std::size_t original_at(std::size_t at) const;
};

// The lowered text with each WHERE whose condition always_true() removed,
// condition and all; nothing removed where it holds none. A condition ends
// at ";", a line break, a quote ending the shell's word, ORDER BY, GROUP BY,
// LIMIT, RETURNING or the end.
Bare without_true_conditions(std::string_view text);

}  // namespace orv_guard::builtin::detail
