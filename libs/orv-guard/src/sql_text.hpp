// A database line as its server reads it: comments between the words and
// quoted pieces the shell joins ("FLUSH""ALL", 'DROP'' TABLE') would hide the
// words the database patterns look for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"
#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The lowered line read as the databases of its clients read it: comments
// made blanks and adjacent quotes dropped. Servers differ: PostgreSQL nests
// /* */ and ends a line at any "--"; MySQL runs the text of /*! */ and
// /*!NNNNN */, needs a blank or control after "--" and takes "#" to the end
// of the line; SQLite nests nothing. One reading for each dialect the line's
// clients name, each dialect's where a client of none is named; readings
// alike are given once. None when the line holds nothing of the kind.
// Asked by the database rules once their words are found and the line is
// known to run a database client (db_gate), so a keyword split by joined
// quotes ("DR""OP") goes unseen.
// `dialects`: those of the clients the line names (NamedClients), every one
// where it names none. `joins`: some reading joins pieces the line holds
// apart, where it drops quotes side by side; each other reading is the
// line's own runs of bytes with a blank for each comment.
std::vector<std::string> sql_readings(std::string_view lowered, std::uint8_t dialects, bool& joins);

// The first place at or after `from` where a byte pair may open or close a
// comment or join quotes ("#" before anything, "--", "/*", "*/", two quotes
// side by side; the last byte paired with a NUL), or the text's size.
std::size_t next_mark(std::string_view text, std::size_t from);

// The database clients a line's commands name, each program and argument
// read once for both answers: whether one is named at all or a command's
// substitution holds one's name (db_gate), and the SQL dialects of those
// named, a bit each, which the readings follow.
struct NamedClients {
  bool any = false;
  std::uint8_t dialects = 0;
};
NamedClients named_clients(const normalize::Cmds& cmds);

// Whether a client other than a key-value store's (redis-cli) is named, as
// named_clients() finds them: asked only of a line whose clients have no
// dialect.
bool names_statement_client(const normalize::Cmds& cmds);

// The clients of the checked line, found once for all the rules that ask.
NamedClients named_clients(const In& input);

// The readings of the checked line, found once for all the rules that ask.
const std::vector<std::string>& sql_readings(const In& input);

// Whether a reading of the checked line may hold a word, holding no blank,
// that the line does not: only where it joins pieces.
bool readings_join(const In& input);

// Whether the reading may hold one of `words`, none of which holds a blank:
// the reading is the text's own runs of bytes with a blank for each comment,
// glued together only where quotes side by side were dropped. With no such
// quotes, a word is in the reading only if it is in the text, and a pattern
// that needs one of them is not run on it.
bool reading_may_hold(const In& input, const std::vector<Needle>& words);

// The lowered text with the contents of each compared literal blanked: the
// quoted operand right after LIKE, ILIKE, <> or != is compared, never run
// ("email LIKE '%drop table%'"). A literal is blanked only where it cannot
// reach past its shell word (no other quote, "$", "\\", ";", "|", "&",
// newline or backquote inside). None when nothing was blanked.
std::optional<std::string> compared_literals_blanked(std::string_view lowered);

}  // namespace orv_guard::builtin::detail
