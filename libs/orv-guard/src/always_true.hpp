// SQL conditions that hold for every row: a statement whose WHERE is one
// changes every row, as one with no WHERE does.
#pragma once

#include <string>
#include <string_view>

namespace orv_guard::builtin::detail {

// Whether a condition, in lowered text, holds whatever the row: TRUE, a
// number other than zero, two equal literals compared equal (1=1, 'a'='a'),
// two literals in a comparison that holds (1<>0, 2>1), NOT of a false one,
// a conjunction of such, or a disjunction holding one (id=5 OR 1=1), each
// maybe in parentheses.
bool always_true(std::string_view condition);

// The lowered text with each WHERE whose condition always_true() removed,
// condition and all; the text itself where it holds none. A condition ends
// at ";", a line break, a quote ending the shell's word, ORDER BY, GROUP BY,
// LIMIT, RETURNING or the end.
std::string without_true_conditions(std::string_view text);

}  // namespace orv_guard::builtin::detail
