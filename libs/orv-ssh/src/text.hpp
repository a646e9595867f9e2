// UTF-8 helpers shared by the library's parsers and decoders.
#pragma once

#include <string>
#include <string_view>

#include "orv_core/utf8.hpp"

namespace orv_ssh::text {

inline void append_utf8(std::string& out, char32_t cp) { orv_core::utf8::append(out, cp); }

// Decodes one code point at `i` and advances `i`; an ill-formed sequence
// (overlong, surrogate, above U+10FFFF, cut short) is returned as U+FFFD and
// its first byte skipped alone.
inline char32_t next(std::string_view s, std::size_t& i) { return orv_core::utf8::next(s, i); }

// The Unicode White_Space property.
inline bool is_white_space(char32_t cp) { return orv_core::utf8::is_white_space(cp); }

// U+0000..U+001F and U+007F..U+009F.
inline bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace orv_ssh::text
