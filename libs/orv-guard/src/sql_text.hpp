// A database line as its server reads it: comments between the words and
// quoted pieces the shell joins ("FLUSH""ALL", 'DROP'' TABLE') would hide the
// words the database patterns look for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"
#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The lowered line read as a database reads it: its SQL comments (/* */, "-- " to the end of the
// line, "#" to the end of the line for MySQL clients) made blanks and
// adjacent quotes dropped; nothing when the line holds nothing of the kind.
// Asked by the database rules once their words are found and the line is
// known to run a database client (db_gate), so a keyword split by joined
// quotes ("DR""OP") goes unseen.
std::optional<std::string> sql_text(std::string_view lowered, const normalize::Analysis& analysis);

// Whether the reading may hold one of `words`, none of which holds a blank:
// the reading is the text's own runs of bytes with a blank for each comment,
// glued together only where quotes side by side were dropped. With no such
// quotes, a word is in the reading only if it is in the text, and a pattern
// that needs one of them is not run on it.
bool reading_may_hold(const In& input, const std::vector<Needle>& words);

}  // namespace orv_guard::builtin::detail
