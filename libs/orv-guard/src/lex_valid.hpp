// The lexer's entry for text already known to be valid UTF-8, and the repair
// that makes it so: the analysis repairs a line once, and every command text
// it reads out of that line is valid already.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::tokenize::detail {

// Invalid input read as the characters it decodes to, U+FFFD for each byte
// that does not decode.
std::string valid_utf8(std::string_view input);

// lex() without the UTF-8 check (`input` must be valid), into `out`, whose
// room for tokens is reused. Expansions take from `budget`, the bytes they
// may still add, which the texts of one analysis share.
void lex_valid(std::string_view input, Vars& vars, Lexed& out, std::size_t& budget);

}  // namespace orv_guard::tokenize::detail
