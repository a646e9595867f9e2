/*
 * Reads UTF-8 text one code point at a time and builds its character tests and case mapping on
 * that walk. decode_next is the base: it moves the caller's byte position past what it read and
 * reports malformed input as U+FFFD, so loops over it need no error path. decode_prev uses it to
 * walk backwards, and map_case uses it to hand UTF-16 to ICU.
 */
#include "orv_store/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "orv_core/utf8.hpp"

namespace orv_store::text {

char32_t decode_next(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  // Needs pos below s.size() on entry, because the macro reads a byte before it compares the index
  // with the length.
  U8_NEXT(p, i, len, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t decode_prev(std::string_view s, std::size_t& end) {
  // Step back over up to three continuation bytes to a lead byte, and accept
  // it only when it decodes to exactly the bytes before `end`.
  std::size_t start = end - 1;
  for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
       ++k) {
    --start;
  }
  std::size_t pos = start;
  const char32_t c = decode_next(s, pos);
  if (pos == end) {
    end = start;
    return c;
  }
  // A malformed tail gives up a single byte, so a backward walk still advances. For the bytes 61
  // 80, start moves back to 61, which decodes to one byte and stops short of end, so 80 alone
  // becomes U+FFFD.
  end -= 1;
  return U'\uFFFD';
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (is_control(decode_next(s, i))) return true;
  }
  return false;
}

bool is_unicode_ws(char32_t c) { return orv_core::utf8::is_white_space(c); }

bool has_unicode_ws(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (is_unicode_ws(decode_next(s, i))) return true;
  }
  return false;
}

namespace {

using CaseMap = std::int32_t (*)(UChar*, std::int32_t, const UChar*, std::int32_t, const char*, UErrorCode*);

// Through UTF-16 because that is what ICU's full case mapping works on.
std::string map_case(std::string_view s, CaseMap map) {
  std::vector<UChar> in;
  in.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = decode_next(s, i);
    if (c >= 0x10000) {
      in.push_back(static_cast<UChar>(U16_LEAD(c)));
      in.push_back(static_cast<UChar>(U16_TRAIL(c)));
    } else {
      in.push_back(static_cast<UChar>(c));
    }
  }
  // Full case mapping turns one character into at most three UTF-16 units, as when U+0390 is put
  // in upper case. The extra 4 keeps the buffer non-empty for empty input.
  std::vector<UChar> out(in.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  const auto n = map(out.data(), static_cast<std::int32_t>(out.size()), in.data(),
                     static_cast<std::int32_t>(in.size()), "", &status);
  std::string result;
  if (U_FAILURE(status)) {
    // When ICU fails the caller gets the input bytes back unchanged, not an error.
    return std::string(s);
  }
  result.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(out.data(), i, n, c);
    orv_core::utf8::append(result, static_cast<char32_t>(c));
  }
  return result;
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, u_strToLower); }

std::string to_upper(std::string_view s) { return map_case(s, u_strToUpper); }

}  // namespace orv_store::text
