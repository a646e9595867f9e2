// Walking UTF-8 text by code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv_api::detail {

// The code point at `i` and its length; an ill-formed sequence is U+FFFD of
// length 1.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len);
void append_utf8(std::string& out, char32_t c);
std::size_t count_chars(std::string_view text);
// The first `n` code points.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace orv_api::detail
