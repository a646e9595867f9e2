/*
 * Tests a regular expression wrapper whose searches can end in three ways: match, no match, or no
 * answer because the match budget ran out. Compiling user patterns reports errors as values, while
 * the constructor takes built-in ones directly. Comparing a result with true or false therefore
 * also asserts that the search finished.
 */
#include "orv_core/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_core::pattern {
namespace {

TEST(Pattern, UserPatternsCompileOrSayWhyNot) {
  auto good = Pattern::compile("(?i)rm\\s+-rf", 1000);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)->is_match("sudo RM  -rf /"), true);

  auto bad = Pattern::compile("a(b", 1000);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().message.empty());
  // The offset is the pattern's length, as the missing parenthesis is noticed at the end.
  EXPECT_EQ(bad.error().offset, 3u);

  // \C would let a search stop inside a character of text that is not
  // checked again.
  EXPECT_FALSE(Pattern::compile("a\\Cb", 1000).has_value());

  std::string big;
  // The source text is 36,000 characters, but the repeats stand for 600,000 letters, which is too
  // much to compile.
  for (int k = 0; k < 2000; ++k) big += "(?:abcdefghij){30}";
  auto huge = Pattern::compile(big, 1000);
  ASSERT_FALSE(huge.has_value());
  EXPECT_FALSE(huge.error().message.empty());

  EXPECT_EQ((*Pattern::compile("(a)\\1", 1000))->back_references(), 1u);
  EXPECT_EQ((*good)->back_references(), 0u);
}

TEST(Pattern, TheMatchBudgetBelongsToEachPattern) {
  // The rule wants r and f in one option, so "-r -f" does not match, and that is known only after
  // backtracking through the long run of x.
  const std::string line = "echo rm " + std::string(3000, 'x') + " -r -f";
  // A budget made for redaction gives up on an ordinary long line ...
  const char* rule = "(?i)rm\\b.*\\s-[a-z]*r[a-z]*f";
  const Pattern small(rule, kRedactionMatchLimit);
  EXPECT_FALSE(small.is_match(line).has_value());
  // ... a pattern of its own budget decides it.
  const Pattern large(rule, 10'000'000);
  EXPECT_EQ(large.is_match(line), false);
  // Catastrophic backtracking still gives up.
  const Pattern hostile("(a|aa)+$", 10'000'000);
  // The final b defeats the end anchor, so the ways to split the run into a and aa grow
  // exponentially.
  EXPECT_FALSE(hostile.is_match(std::string(10'000, 'a') + "b").has_value());
}

TEST(Pattern, UnicodeClassesAndEndOnlyDollar) {
  const Pattern word("\\bkey\\b");
  EXPECT_EQ(word.is_match("한key"), false);  // \w covers Hangul
  EXPECT_EQ(word.is_match("a key."), true);
  const Pattern end("x$");
  // The dollar does not match before a final newline, only at the very end.
  EXPECT_EQ(end.is_match("x\n"), false);
  std::string out;
  ASSERT_TRUE(end.for_each("ax", [&](const Match& m) { out += m.group("ax", 0); }).has_value());
  EXPECT_EQ(out, "x");
}

TEST(Pattern, SevenGroupsAreReportedAndAnAbsentOneIsMarked) {
  const Pattern kv("(?P<name>(?P<pre>[a-z]*?)(?P<kw>pass)(?P<post>[a-z]*))(?P<q>\"?)(?P<sep>[=:])(?P<val>\\S+)|(x)");
  const std::string text = "dbpassword=hunter2";
  auto found = kv.find(text);
  ASSERT_TRUE(found.has_value() && found->has_value());
  const Match& m = **found;
  const char* want[] = {"dbpassword=hunter2", "dbpassword", "db", "pass", "word", "", "=", "hunter2"};
  for (int i = 0; i <= Match::kMaxGroups; ++i) EXPECT_EQ(m.group(text, i), want[i]) << i;
  // Group 5 took part and matched an empty string, which differs from a group on a branch not
  // taken.
  EXPECT_TRUE(m.has(5));
  auto other = kv.find("x");
  ASSERT_TRUE(other.has_value() && other->has_value());
  // Here the second branch matched, so the group for the value took no part.
  EXPECT_FALSE((*other)->has(7));
}

}  // namespace
}  // namespace orv_core::pattern
