/*
 * Checks the version reader, the comparison built on it and the small helpers for prereleases and
 * the leading "v". Texts the grammar refuses have no value and therefore no order, so a caller
 * must test the result of a comparison before using it.
 */
#include "orv_update/semver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_update::semver {
namespace {

TEST(Semver, ParsesOnlyTheGrammar) {
  struct Case {
    std::string text;
    bool ok;
  };
  // One lower-case "v" may lead. Leading zeros are refused in numbers and all-digit identifiers
  // but pass once a letter is present, as in "0a". 9007199254740991 is 2 to the 53rd less one, the
  // highest number accepted; 2 to the 64th must be refused and not wrap round to 0.
  const Case cases[] = {
      {"1.2.3", true},
      {"v1.2.3", true},
      {"V1.2.3", false},
      {"vv1.2.3", false},
      {"0.0.0", true},
      {"1.2", false},
      {"1", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"1.2.3+a..b", false},
      {"1.2.3-01", false},
      {"1.2.3-a_b", false},
      {"1.2.3+a_b", false},
      {"1.2.3-0", true},
      {"1.2.3-0a", true},
      {"1.2.3-x-y", true},
      {"1.2.3-00000000000000000000000000001a", true},
      {"1.2.3+build.5", true},
      {"9007199254740991.0.0", true},
      {"9007199254740992.0.0", false},
      {"0.0.18446744073709551616", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
}

TEST(Semver, LengthLimitCountsCharactersBeforeTheV) {
  // 6 + 58 = 64 characters, the longest text that passes. The "v" counts, so the same version with
  // it has 65 and fails.
  const std::string sixty_four = "1.2.3-" + std::string(58, 'a');
  ASSERT_EQ(sixty_four.size(), 64u);
  EXPECT_TRUE(parse_semver(sixty_four));
  EXPECT_FALSE(parse_semver(sixty_four + "a"));
  EXPECT_FALSE(parse_semver("v" + sixty_four));
}

TEST(Semver, PrecedenceFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Compares each pair in both directions and with itself; the order of the indexes is the
  // expected answer. beta.2 before beta.11 shows that numeric parts compare as numbers.
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      auto c = compare_versions(ordered[i], ordered[j]);
      ASSERT_TRUE(c);
      EXPECT_EQ(*c, i <=> j) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(Semver, BuildMetadataTakesNoPart) {
  EXPECT_EQ(compare_versions("1.2.3+build.5", "1.2.3+other"), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions("1.2.3+build.5", "v1.2.3"), std::strong_ordering::equal);
}

TEST(Semver, UnparsableTextHasNoOrder) {
  EXPECT_FALSE(compare_versions("1.2.3", "1.2"));
  EXPECT_FALSE(compare_versions("x", "1.2.3"));
  EXPECT_FALSE(is_prerelease_version("1.2-rc.1"));
  EXPECT_TRUE(is_prerelease_version("v2.0.0-rc.1"));
  // What follows a plus is build metadata, so "rc" there makes no prerelease.
  EXPECT_FALSE(is_prerelease_version("2.0.0+rc"));
}

TEST(Semver, StripVRemovesOneLowerCaseV) {
  EXPECT_EQ(strip_v("v1"), "1");
  EXPECT_EQ(strip_v("vv1"), "v1");
  EXPECT_EQ(strip_v("V1"), "V1");
  EXPECT_EQ(strip_v(""), "");
}

}  // namespace
}  // namespace orv_update::semver
