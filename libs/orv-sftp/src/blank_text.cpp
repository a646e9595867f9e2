/*
 * Tests for blank text by decoding one code point at a time and stopping at the first that is not
 * white space.
 */
#include "blank_text.hpp"

#include <unicode/uchar.h>

#include "orv_core/utf8.hpp"

namespace orv_sftp::detail {

bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
    i += len;
  }
  return true;
}

}  // namespace orv_sftp::detail
