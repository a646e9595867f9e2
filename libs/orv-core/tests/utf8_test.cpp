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
