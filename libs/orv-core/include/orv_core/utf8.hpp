// UTF-8 checks and walking by code points for text that arrives from outside
// (environment, files, peers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv_core::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The code point at `i` and its length; an ill-formed sequence is U+FFFD of
// length 1.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len);

// Appends `c` encoded as UTF-8.
void append(std::string& out, char32_t c);

// The number of code points, ill-formed bytes counting one each.
std::size_t count_chars(std::string_view text);

// The first `n` code points.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace orv_core::utf8
