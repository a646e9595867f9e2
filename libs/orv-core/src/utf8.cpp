/*
 * Checks, decodes and encodes UTF-8 by hand. The functions that walk a whole string rest on
 * decode_at, which reads one sequence and gives U+FFFD with length 1 for bytes that form none, so
 * their loops advance on broken input too. Decoder does the same work for input that comes in
 * pieces: it keeps an unfinished sequence in its fields between feed() calls and needs finish()
 * after the last piece. They differ on a broken sequence: E2 82 followed by "A" gives two U+FFFD
 * through decode_at but one through Decoder.
 */
#include "orv_core/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace orv_core::utf8 {

bool is_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Text is mostly ASCII (terminal output above all): whole words of it
    // pass at once.
    if (end - p >= 8) {
      std::uint64_t word;
      // memcpy reads the word without needing p to be aligned. The mask tests the top bit of all
      // eight bytes at once, so byte order does not matter.
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below 0x80,
    // so this overlong form is refused further down.
    std::uint32_t min;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07u, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte is still counted in end - p, hence <= and not <: with extra = 2, two remaining
    // bytes are one too few.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// Needs i < text.size(). len is set to 1 before any return, so a caller can add it to i after a
// failure and go on with the very next byte.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, and F5 and above only values past 0x10FFFF, so they
  // are refused as lead bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + n > text.size()) return 0xFFFD;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot show: E0 80 80 gives 0, below its minimum of 0x800,
  // and ED A0 80 gives the surrogate D800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  len = n;
  return c;
}

char32_t next(std::string_view text, std::size_t& i) {
  std::size_t len = 0;
  const char32_t c = decode_at(text, i, len);
  i += len;
  return c;
}

// Needs room for four bytes in out and a valid code point in c, which is not checked here. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
std::size_t encode(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode(c, bytes));
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    decode_at(text, i, len);
    ++n;
  }
  return n;
}

// Counts code points, not bytes, so the cut cannot fall inside a valid sequence. With fewer than n
// of them the whole text comes back; the result is a view into text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t len = 0; n > 0 && i < text.size(); --n, i += len) decode_at(text, i, len);
  return text.substr(0, i);
}

// needed_ is the number of continuation bytes the current sequence calls for, 0 between sequences,
// and seen_ how many have come. lower_ and upper_ bound the next one. The loop runs twice at most:
// a refused byte goes round again with needed_ at 0, where every branch returns.
void Decoder::feed(unsigned char byte, std::string& out) {
  for (;;) {
    if (needed_ == 0) {
      if (byte < 0x80) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
        cp_ = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // Narrowing the range of the second byte refuses bad sequences early: E0 9F would be
        // overlong, and ED A0 would start a surrogate.
        if (byte == 0xE0) lower_ = 0xA0;
        if (byte == 0xED) upper_ = 0x9F;
        needed_ = 2;
        cp_ = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // Likewise F0 8F would be overlong, and F4 90 would lie past 0x10FFFF.
        if (byte == 0xF0) lower_ = 0x90;
        if (byte == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        cp_ = byte & 0x07;
      } else {
        append(out, 0xFFFD);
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
      append(out, 0xFFFD);
      continue;
    }
    // Only the first continuation byte can have a narrowed range; the later ones take the full 80
    // to BF.
    lower_ = 0x80;
    upper_ = 0xBF;
    cp_ = (cp_ << 6) | (byte & 0x3F);
    if (++seen_ == needed_) {
      append(out, cp_);
      cp_ = 0;
      needed_ = 0;
      seen_ = 0;
    }
    return;
  }
}

void Decoder::feed(std::string_view bytes, std::string& out) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII may be copied in bulk only between sequences. Inside one, an ASCII byte has to
    // reach the byte-wise feed(), which reports the broken sequence first.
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

void Decoder::finish(std::string& out) {
  if (needed_ == 0) return;
  *this = Decoder();
  append(out, 0xFFFD);
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Decoder d;
  d.feed(bytes, out);
  d.finish(out);
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // Each code point uses up at least one byte, so this is never too small.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    out.push_back(decode_at(text, i, len));
    i += len;
  }
  return out;
}

std::string from_code_points(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) append(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The start of the last sequence: back over at most three continuation
    // bytes. A sequence that does not decode whole there is not white space.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, len);
    // Without the length test, a space followed by a stray 80 would be trimmed together with that
    // byte: start steps back to the space, which decodes with length 1 and ends before end. U+3000
    // as E3 80 80 passes, since its length of 3 reaches end.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    if (!is_white_space(decode_at(text, i, len))) return false;
  }
  return true;
}

}  // namespace orv_core::utf8
