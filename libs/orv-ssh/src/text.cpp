/*
 * Decodes UTF-8 one code point at a time to recognise white space and cut it from both ends of a
 * view. The trimmed result borrows the input, so the caller's bytes must outlive it.
 */
#include "text.hpp"

#include <cstdint>
#include <cstring>

namespace orv_ssh::text {

char32_t next(std::string_view s, std::size_t& i) {
  std::size_t len = 0;
  const char32_t cp = orv_core::utf8::decode_at(s, i, len);
  i += len;
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_white_space(next(s, i))) break;
    begin = i;
  }
  // For input that is all white space, begin is already s.size() here, so the backward loop is
  // skipped and the result is empty.
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!is_white_space(next(s, i))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace orv_ssh::text
