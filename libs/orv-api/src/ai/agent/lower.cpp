/*
 * Lower-casing runs through UTF-16: the input is repaired to valid UTF-8, converted to an ICU
 * string, lowered there and converted back.
 */
#include "lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orv_core/utf8.hpp"

namespace orv_api::ai::agent {

std::string lower(std::string_view text) {
  const std::string valid = orv_core::utf8::lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace orv_api::ai::agent
