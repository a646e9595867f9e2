#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "orv_i18n/message.hpp"
#include "test_support/timing.hpp"

namespace {

using orv_i18n::message::format;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Bounds on elapsed time mean nothing under a sanitiser; the results still count.
constexpr bool kTimed = test_support::kJudgeSpeed;

// Compared as a whole, reported briefly: the texts run to megabytes.
void expect_same(const std::string& got, const std::string& want, std::string_view what) {
  EXPECT_TRUE(got == want) << what << ": got " << got.size() << " bytes, want " << want.size()
                           << "; got starts " << got.substr(0, 60);
}

TEST(MessageLimits, NestingBeyondTheLimitIsLiteral) {
  // 32 levels of forms parse. A form that goes deeper fails with the forms
  // around it, which read as literal text; the levels inside it parse on
  // their own. Tags outside forms stay literal beyond 32 levels. Thousands of
  // levels must not exhaust the stack.
  const std::string level = "{n, plural, other {";
  struct Case {
    std::size_t depth;
    std::string plural;
    std::string tags;
  } cases[] = {
      {1, "x", "x"},
      {32, "x", "x"},
      {33, repeat(level, 32) + "x" + repeat("}", 64), "<b>x</b>"},
      {5000, repeat(level, 4992) + "x" + repeat("}", 9984),
       repeat("<b>", 4968) + "x" + repeat("</b>", 4968)},
  };
  for (const auto& c : cases) {
    const std::string depth = std::to_string(c.depth);
    expect_same(format(repeat(level, c.depth) + "x" + repeat("}}", c.depth), {{"n", "2"}}, "en"),
                c.plural, "plurals " + depth);
    expect_same(format(repeat("<b>", c.depth) + "x" + repeat("</b>", c.depth), {}, "en"), c.tags,
                "tags " + depth);
  }
  // Nested too deep, a placeholder inside the failed forms still renders.
  const std::string unclosed = repeat("{n, plural, other {{x} ", 100);
  expect_same(format(unclosed, {{"n", "1"}, {"x", "X"}}, "en"),
              repeat("{n, plural, other {X ", 100), "placeholders");
}

TEST(MessageLimits, UnclosedFormsOfAMegabyteParseInLinearTime) {
  // Each text is literal as a whole; read naively, every unclosed form would
  // scan the rest of the text again.
  const std::string texts[] = {
      repeat("{n, plural, other {", 50'000),
      repeat("{n, plural, one {", 50'000) + repeat("}", 50'000),
      repeat("<b>{n, plural, one {", 50'000),
      repeat("{x:\xec\x9d\x84\xeb\xa5\xbc ", 100'000),  // "{x:을를 " without "}"
  };
  for (const auto& text : texts) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = format(text, {{"n", "1"}, {"x", "X"}}, "en");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    expect_same(out, text, text.substr(0, 20));
    if (kTimed) {
      EXPECT_LT(elapsed, std::chrono::seconds(10)) << text.substr(0, 20);
    }
  }
}

}  // namespace
