// Text helpers of the vault: UTF-8 decoding, lossy repair, UTF-16 length.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "orv_core/utf8.hpp"
#include "orv_vault/secret.hpp"

namespace orv_vault::text {

// The code point at `pos` and its length in bytes, or nothing for an invalid
// sequence (then `length` is the number of bytes to replace by one U+FFFD).
struct Decoded {
  std::optional<char32_t> code_point;
  std::size_t length;
};
Decoded decode_at(std::string_view text, std::size_t pos);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
SecretString lossy_utf8(std::string_view bytes);

// Length in UTF-16 code units; nothing for invalid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) { return orv_core::utf8::is_white_space(c); }

}  // namespace orv_vault::text
