// Code-point helpers for the log's text rules. Invalid UTF-8 decodes as
// U+FFFD, one byte at a time, so every input yields text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orv_core/utf8.hpp"

namespace orv_diag::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and advances `pos` past it.
inline char32_t next(std::string_view text, std::size_t& pos) { return orv_core::utf8::next(text, pos); }

inline void append_utf8(std::string& out, char32_t cp) { orv_core::utf8::append(out, cp); }

// Unicode White_Space.
inline bool is_space(char32_t cp) { return orv_core::utf8::is_white_space(cp); }
// Alphabetic or numeric (any Unicode number).
bool is_alphanumeric(char32_t cp);
// Shown as itself in a quoted debug text: not a control, format, private-use,
// surrogate or unassigned character, and not a separator other than U+0020.
bool is_printable(char32_t cp);

}  // namespace orv_diag::unicode

namespace orv_diag::unicode {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace orv_diag::unicode
