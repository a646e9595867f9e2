// A database line as its server reads it: comments between the words and
// quoted pieces the shell joins ("FLUSH""ALL", 'DROP'' TABLE') would hide the
// words the database patterns look for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The lowered line read as a database reads it: its SQL comments (/* */, "-- " to the end of the
// line, "#" to the end of the line for MySQL clients) made blanks and
// adjacent quotes dropped; nothing when the line involves no database client
// or holds nothing of the kind. Asked by the database rules once their words
// are found, so a keyword split by joined quotes ("DR""OP") goes unseen.
std::optional<std::string> sql_text(std::string_view lowered, const normalize::Analysis& analysis);

}  // namespace orv_guard::builtin::detail
