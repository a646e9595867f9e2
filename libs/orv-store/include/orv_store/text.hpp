// Code-point level helpers over UTF-8 text shared by the cleaners and the
// command guard: decoding, the character classes the record rules name,
// Unicode trimming and case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv_store::text {

// The code point starting at `pos`, advancing `pos` past it. A malformed
// sequence yields U+FFFD and advances by one byte.
char32_t decode_next(std::string_view s, std::size_t& pos);

// The code point ending just before `end`, moving `end` back to its start.
char32_t decode_prev(std::string_view s, std::size_t& end);

// U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);
bool has_control(std::string_view s);

// The Unicode White_Space property (includes U+0085, excludes U+FEFF).
bool is_unicode_ws(char32_t c);
bool has_unicode_ws(std::string_view s);

// Full Unicode lower- and upper-case mappings (root locale).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Whether `s` contains a NUL byte.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace orv_store::text
