#include "orv_core/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xed\x95\x9c\xea\xb8\x80", true},  // Korean
      {"\xf0\x9f\x98\x80", true},          // emoji
      {"\xc0\xaf", false},                 // overlong
      {"\xed\xa0\x80", false},             // surrogate
      {"\xf4\x90\x80\x80", false},         // above U+10FFFF
      {"\xe2\x82", false},                 // truncated
      {"\x80", false},                     // lone continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv_core::utf8::is_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace

namespace {

TEST(Utf8, WalksCodePointsAndReplacesIllFormedBytes) {
  const std::string_view text = "a\xed\x95\x9c\xff\xf0\x9f\x98\x80";  // a, 한, bad byte, emoji
  std::string rebuilt;
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size(); i += len) {
    orv_core::utf8::append(rebuilt, orv_core::utf8::decode_at(text, i, len));
  }
  EXPECT_EQ(rebuilt, "a\xed\x95\x9c\xef\xbf\xbd\xf0\x9f\x98\x80");
  EXPECT_EQ(orv_core::utf8::count_chars(text), 4u);
  EXPECT_EQ(orv_core::utf8::first_chars(text, 2), "a\xed\x95\x9c");
  EXPECT_EQ(orv_core::utf8::first_chars(text, 10), text);
}

}  // namespace
