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
      // Runs of ASCII longer than a word, around what follows them.
      {"0123456789abcdef", true},
      {"01234567\xed\x95\x9c" "89abcdef", true},
      {"0123456789abcdef\x80", false},
      {"01234567\xe2\x82", false},
      {"0123456\xc0\xaf" "89abcdef", false},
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
  EXPECT_EQ(orv_core::utf8::from_code_points(orv_core::utf8::code_points(text)), rebuilt);
}

}  // namespace

namespace {

TEST(Utf8Decoder, KeepsSplitSequencesAndReplacesBadOnes) {
  struct Case {
    std::vector<std::string> reads;
    bool final_flush;
    std::string text;
  };
  const std::vector<Case> cases{
      {{"h\xC3", "\xA9"}, false, "h\xC3\xA9"},
      {{"\xE2\x82", "\xAC!"}, false, "\xE2\x82\xAC!"},
      {{"\xF0\x9F", "\x98", "\x80"}, false, "\xF0\x9F\x98\x80"},
      {{"a\xFF" "b"}, false, "a\xEF\xBF\xBD" "b"},
      {{"end\xC3"}, true, "end\xEF\xBF\xBD"},
      // One replacement per maximal subpart.
      {{"\xE0\x80\x80"}, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{"\xE1\x80\x41"}, false, "\xEF\xBF\xBD" "A"},
      {{"\xF4\x90\x80\x80"}, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{"\xED\xA0\x80"}, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    orv_core::utf8::Decoder decoder;
    std::string text;
    for (const auto& r : c.reads) decoder.feed(r, text);
    EXPECT_EQ(decoder.pending(), c.final_flush);
    decoder.finish(text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\x85" "a b\xE3\x80\x80", "a b"},       // NEL and ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xAF", "x"},         // line separator, narrow no-break space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},         // a byte-order mark is not white space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // nor is a zero-width space
      {" \xFF ", "\xFF"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(orv_core::utf8::trim_white_space(text), want) << text;
    EXPECT_EQ(orv_core::utf8::is_blank(text), want.empty()) << text;
  }
}

}  // namespace
