// UTF-8 decoding and encoding for the message code (private).
#pragma once

#include <string>
#include <string_view>

namespace orv_i18n::utf {

// The scalar values of `bytes`; each invalid sequence reads as U+FFFD.
std::u32string decode(std::string_view bytes);

void append(std::string& out, char32_t c);
std::string encode(std::u32string_view text);

// `bytes` with each invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view bytes);

}  // namespace orv_i18n::utf
