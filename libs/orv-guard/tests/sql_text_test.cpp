#include "../src/sql_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace orv_guard::builtin::detail {
namespace {

using namespace std::string_view_literals;

// The marks one byte pair at a time, the last byte paired with a NUL.
std::size_t next_mark_by_pairs(std::string_view text, std::size_t from) {
  const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  for (std::size_t k = from; k < text.size(); ++k) {
    const char c = text[k];
    const char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (c == '#' || (c == '-' && next == '-') || (c == '/' && next == '*') || (c == '*' && next == '/') ||
        (quote(c) && quote(next))) {
      return k;
    }
  }
  return text.size();
}

// Texts of the marks' bytes and a few others, long and short, so that marks
// fall in every lane, across the edge of a block and at the last byte.
TEST(SqlText, MarksAreFoundAsPairByPair) {
  const std::string_view bytes = "#-/*\"'`a \n!\0"sv;
  std::mt19937 random(23);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 70, ' ');
    for (char& c : text) c = bytes[random() % (round % 2 == 0 ? bytes.size() : 4)];
    const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    ASSERT_EQ(next_mark(text, from), next_mark_by_pairs(text, from)) << text << " from " << from;
  }
}

// Where none of a long text's dashes, slashes and stars pair up, there is no
// mark; each pair is found wherever it is put.
TEST(SqlText, EachPairIsFoundInALongTextOfNearMarks) {
  const std::string plain = [] {
    std::string text;
    while (text.size() < 300) text += "ls -l /etc/x* -a \"x\" ";
    return text;
  }();
  EXPECT_EQ(next_mark(plain, 0), plain.size());
  for (const std::string_view pair : {"--", "/*", "*/", "#", "\"\"", "'`"}) {
    for (std::size_t at = 0; at + pair.size() <= plain.size(); at += 7) {
      std::string text = plain;
      text.replace(at, pair.size(), pair);
      ASSERT_EQ(next_mark(text, 0), next_mark_by_pairs(text, 0)) << text;
      ASSERT_LE(next_mark(text, 0), at) << text;
    }
  }
}

}  // namespace
}  // namespace orv_guard::builtin::detail
