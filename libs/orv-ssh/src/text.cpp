#include "text.hpp"

#include <cstdint>
#include <cstring>

namespace orv_ssh::text {

void Utf8Decoder::feed(unsigned char byte, std::string& out) {
  for (;;) {
    if (needed_ == 0) {
      if (byte < 0x80) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
        cp_ = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_ = 0xA0;
        if (byte == 0xED) upper_ = 0x9F;
        needed_ = 2;
        cp_ = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_ = 0x90;
        if (byte == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        cp_ = byte & 0x07;
      } else {
        append_utf8(out, 0xFFFD);
      }
      return;
    }
    if (byte < lower_ || byte > upper_) {
      // The sequence so far is one error; the byte starts afresh.
      cp_ = 0;
      needed_ = 0;
      seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      append_utf8(out, 0xFFFD);
      continue;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    cp_ = (cp_ << 6) | (byte & 0x3F);
    if (++seen_ == needed_) {
      append_utf8(out, cp_);
      cp_ = 0;
      needed_ = 0;
      seen_ = 0;
    }
    return;
  }
}

void Utf8Decoder::feed(std::string_view bytes, std::string& out) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (needed_ == 0) {
      std::size_t j = i;
      for (std::uint64_t w = 0; j + 8 <= n; j += 8) {
        std::memcpy(&w, bytes.data() + j, 8);
        if ((w & kHighBits) != 0) break;
      }
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      if (j > i) {
        out.append(bytes.data() + i, j - i);
        i = j;
        continue;
      }
    }
    feed(static_cast<unsigned char>(bytes[i++]), out);
  }
}

void Utf8Decoder::finish(std::string& out) {
  if (needed_ == 0) return;
  *this = Utf8Decoder();
  append_utf8(out, 0xFFFD);
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Utf8Decoder d;
  d.feed(bytes, out);
  d.finish(out);
  return out;
}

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
