/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds two whole-text walks on that step:
 * one repairs invalid bytes, the other counts UTF-16 units. Both advance by the decoder's
 * `length`, which is at least 1, so they also end on malformed input.
 */
#include "text.hpp"

namespace orv_vault::text {

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 fall through to the invalid case, since they could only start overlong forms of
  // ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= text.size()) return {std::nullopt, i};
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    // The offending byte is not counted, so decoding resumes on it: E2 82 41 gives length 2, then
    // 'A'.
    if (b < min || b > max) return {std::nullopt, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

SecretString lossy_utf8(std::string_view bytes) {
  SecretBytes out;
  std::size_t pos = 0;
  std::size_t run = 0;  // start of the current stretch of valid bytes
  while (pos < bytes.size()) {
    const auto d = decode_at(bytes, pos);
    if (d.code_point) {
      pos += d.length;
      continue;
    }
    out.append(bytes.substr(run, pos - run));
    out.append(std::string_view("\xEF\xBF\xBD"));
    pos += d.length;
    run = pos;
  }
  out.append(bytes.substr(run));
  return SecretString(std::move(out));
}

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    if (!d.code_point) return std::nullopt;
    // Code points above U+FFFF take a surrogate pair, so U+1F600 counts 2.
    units += *d.code_point > 0xFFFF ? 2 : 1;
    pos += d.length;
  }
  return units;
}

}  // namespace orv_vault::text
