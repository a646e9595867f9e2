#include "../src/lex_valid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace orv_guard::tokenize::detail {
namespace {

TEST(LexWordTests, ReservedIsExactlyTheList) {
  const auto listed = [](std::string_view text) {
    return std::find(kReservedWords.begin(), kReservedWords.end(), text) != kReservedWords.end();
  };
  for (const std::string_view word : kReservedWords) {
    EXPECT_TRUE(reserved(word)) << word;
    // A word cut short, run on, or with a NUL for its last byte is none.
    for (const std::string& other : {std::string(word.substr(0, word.size() - 1)), std::string(word) + "x",
                                     std::string(word.substr(0, word.size() - 1)) + '\0'}) {
      EXPECT_EQ(reserved(other), listed(other)) << other;
    }
  }
  const struct {
    std::string_view text;
    bool reserved;
  } cases[] = {
      {"echo", false}, {"exec", false}, {"df", false},      {"dd", false},       {"test", false},
      {"which", false}, {"uname", false}, {"functions", false}, {"", false},      {std::string_view("do\0\0", 4), false},
      {"done", true},  {"esac", true},  {"{", true},         {"function", true},
  };
  for (const auto& c : cases) EXPECT_EQ(reserved(c.text), c.reserved) << c.text;
  // Random texts of the list's letters and lengths.
  std::mt19937 random(5);
  const std::string letters = "!{}ifdothenlsawhiucn";
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 9;
    for (std::size_t k = 0; k < length; ++k) text += letters[random() % letters.size()];
    ASSERT_EQ(reserved(text), listed(text)) << text;
  }
}

// A text read straight into a number is the number its bytes make, at
// every length it may have and whatever its bytes.
TEST(LexWordTests, PackedTextIsItsBytes) {
  std::mt19937 random(17);
  for (std::size_t length = 1; length <= kMostPacked; ++length) {
    for (int round = 0; round < 2000; ++round) {
      std::string text;
      for (std::size_t k = 0; k < length; ++k) text += static_cast<char>(random() % 256);
      ASSERT_EQ(packed_text(text), packed_name(text)) << length << " " << round;
    }
  }
}

}  // namespace
}  // namespace orv_guard::tokenize::detail
