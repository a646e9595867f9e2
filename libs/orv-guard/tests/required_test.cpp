/*
 * Checks words_of, which reads a regex pattern and gives one fixed word for each branch, or no
 * value where a branch can match without one or the syntax is not followed. Good patterns are
 * compared with their words and caseless flag, the others must come back empty.
 */
#include "orv_guard/required.hpp"

#include <gtest/gtest.h>

namespace orv_guard::required {
namespace {

using Set = std::vector<std::string>;

TEST(Required, EveryBranchGivesItsLongestFixedWord) {
  const struct {
    const char* pattern;
    Set words;
    bool caseless;
  } cases[] = {
      {"(?i)drop\\s+table\\s+t0\\b|rm\\s+-rf\\s+/srv/x0", {"/srv/x0", "table"}, true},
      {"DROP TABLE", {"drop table"}, false},
      {"ab+c", {"ab"}, false},
      {"colou?r", {"colo"}, false},
      {"x{0,3}yz", {"yz"}, false},
      {"x{2}y", {"xy"}, false},
      {"(foo)?bar", {"bar"}, false},
      {"(?:kill|pkill)\\s+-9", {"kill", "pkill"}, false},
      {"[a-c\\]]def|gh.", {"def", "gh"}, false},
      {"\\.\\$HOME", {".$home"}, false},
      {"a\\tb", {"a\tb"}, false},
      {"(a|aa)+$", {"a", "aa"}, false},
  };
  for (const auto& c : cases) {
    const std::optional<Words> w = words_of(c.pattern);
    ASSERT_TRUE(w.has_value()) << c.pattern;
    // Order and case count here: the words stand sorted, "/srv/x0" before "table", and in lower
    // case even where caseless is false.
    EXPECT_EQ(w->any_of, c.words) << c.pattern;
    EXPECT_EQ(w->caseless, c.caseless) << c.pattern;
  }
}

TEST(Required, NoWordsWhereABranchNeedsNoneOrTheSyntaxIsNotFollowed) {
  for (const char* pattern :
       {"", "a|b*", "(?:ab)?", "\\d+", "(?=x)abc", "(?i:abc)", "a(?i)bc", "(?<n>abc)", "\\x41bc", "\\Qa.b\\E",
        "[[:alpha:]]abc", "caf\xc3\xa9", "a{,3}b", "(abc", "abc)", "ab]", "\\N{U+41}bc", "(?im)abc"}) {
    EXPECT_FALSE(words_of(pattern).has_value()) << pattern;
  }
}

}  // namespace
}  // namespace orv_guard::required
