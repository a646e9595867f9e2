/*
 * Builds and checks the file names of recordings and measures UTF-8 text in UTF-16 units.
 * cast_file_name joins a local time stamp, the cleaned server name and a suffix, and
 * is_cast_file_name accepts only names of that shape. safe_name cuts its result to 40 units, which
 * stays below the 60 characters the pattern allows, so the two must be changed together. The
 * UTF-16 helpers decode one character at a time and never split one; utf16_cmp orders text by the
 * same units.
 */
#include "orv_rec/names.hpp"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_core/pattern.hpp"

namespace orv_rec::names {
namespace {

using orv_core::pattern::Pattern;

const Pattern& unsafe_run() {
  static const Pattern p("[^\\p{L}\\p{N}_-]+");
  return p;
}

const Pattern& cast_file_re() {
  static const Pattern p(
      "^([0-9]{4})-([0-9]{2})-([0-9]{2})_([0-9]{6})_[\\p{L}\\p{N}_-]{1,60}_[0-9a-f]{8}\\.cast$");
  return p;
}

// Falls back to the bytes as given when ICU reports a failure, so callers get text in either case
// but must not count on it being composed.
std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const auto src = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString out = norm->normalize(src, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string bytes;
  out.toUTF8String(bytes);
  return bytes;
}

// The back is trimmed in both modes; `front` only adds the other end.
std::string_view trim_underscores(std::string_view s, bool front) {
  if (front) {
    while (!s.empty() && s.front() == '_') s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == '_') s.remove_suffix(1);
  return s;
}

// Characters above U+FFFF take a surrogate pair in UTF-16, so they count as two.
std::size_t units_of(char32_t c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

std::string safe_name(std::string_view raw) {
  const std::string composed = nfc(raw);
  std::string replaced = composed;
  // The pattern is a constant character class; it cannot give up on NFC text.
  if (auto r = unsafe_run().replace_all(composed, [](const auto&) { return std::string("_"); });
      r && *r) {
    replaced = std::move(**r);
  }
  std::string_view s = trim_underscores(replaced, true);
  // The cut can expose a new underscore at the end: 39 letters followed by "_b" become 39 letters
  // and "_", and the second trim leaves the 39 letters. The front was trimmed before the cut and
  // needs no second pass.
  s = trim_underscores(take_utf16(s, 40), false);
  return s.empty() ? std::string("server") : std::string(s);
}

std::string cast_file_name(std::int64_t start_ms, std::string_view name, std::string_view suffix) {
  std::int64_t secs = start_ms / 1000;
  // Division rounds toward zero, so instants before 1970 need a step down: -1 ms gives 0 with
  // remainder -1, which becomes second -1.
  if (start_ms % 1000 < 0) --secs;
  const time_t t = static_cast<time_t>(secs);
  struct tm local {};
  std::array<char, 32> when{};
  if (localtime_r(&t, &local) == nullptr ||
      strftime(when.data(), when.size(), "%Y-%m-%d_%H%M%S", &local) == 0) {
    // Unrepresentable instants do not come from a real clock.
    std::snprintf(when.data(), when.size(), "1970-01-01_000000");
  }
  std::string out(when.data());
  out += '_';
  out += safe_name(name);
  out += '_';
  out += suffix;
  out += ".cast";
  return out;
}

std::string random_hex8() {
  std::array<unsigned char, 4> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    // A signal may interrupt the call before it delivers bytes; that is retried, while a short
    // read only advances `got`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not expected on Linux; the suffix then holds zeros
    got += static_cast<std::size_t>(n);
  }
  return orv_core::hex::encode(bytes);
}

bool is_cast_file_name(std::string_view name) {
  // The length is checked first, so the pattern never runs on a very long name.
  if (utf16_len(name) > 160) return false;
  if (!orv_core::utf8::is_valid(name)) return false;
  const auto r = cast_file_re().is_match(name);
  // A match that could not be completed counts as no match.
  return r && *r;
}

std::string_view take_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    // A character goes in whole or not at all: with a limit of 3, two characters of two units each
    // give only the first.
    if (units + units_of(c) > limit) break;
    units += units_of(c);
    i += len;
  }
  return text.substr(0, i);
}

std::string_view tail_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t start = text.size();
  while (start > 0) {
    std::size_t b = start - 1;
    // Step back to the lead byte of the character that ends at `start`.
    while (b > 0 && start - b < 4 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    std::size_t len = 0;
    char32_t c = orv_core::utf8::decode_at(text, b, len);
    if (b + len != start) {  // stray continuation byte: one unit on its own
      b = start - 1;
      c = 0xFFFD;
    }
    // Works like take_utf16 but from the end: `start` moves back only over characters that fit, so
    // the result may be a unit short of the limit but never begins inside a valid character.
    if (units + units_of(c) > limit) break;
    units += units_of(c);
    start = b;
  }
  return text.substr(start);
}

std::size_t utf16_len(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    units += units_of(orv_core::utf8::decode_at(text, i, len));
    i += len;
  }
  return units;
}

}  // namespace orv_rec::names

namespace orv_rec::recorder {

std::strong_ordering utf16_cmp(std::string_view a, std::string_view b) {
  // UTF-16 order equals code-point order except that characters above U+FFFF
  // (surrogates D800-DFFF) sort before U+E000-U+FFFF.
  auto key = [](char32_t c) -> std::uint32_t {
    // Maps to the high surrogate: U+1F600 gives 0xD800 + 0x3D = 0xD83D, which sorts below U+FF01
    // although its code point is larger.
    if (c > 0xFFFF) return 0xD800u + ((c - 0x10000u) >> 10);
    return c;
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 0, lb = 0;
    const char32_t ca = orv_core::utf8::decode_at(a, i, la);
    const char32_t cb = orv_core::utf8::decode_at(b, j, lb);
    if (ca != cb) {
      const auto ka = key(ca), kb = key(cb);
      if (ka != kb) return ka <=> kb;
      // Same high surrogate: the low surrogates order as the code points do.
      return ca <=> cb;
    }
    i += la;
    j += lb;
  }
  // At least one side is used up here, so a prefix sorts first: "ab" against "abc" compares 0 with
  // 1, and equal texts compare 0 with 0.
  return (a.size() - i == 0 ? 0 : 1) <=> (b.size() - j == 0 ? 0 : 1);
}

}  // namespace orv_rec::recorder
