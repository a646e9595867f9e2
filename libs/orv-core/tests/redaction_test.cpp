/*
 * Tests masking of text in two stages. Steps run in order over the original text and claim byte
 * ranges, where an earlier claim blocks a later overlapping one; assemble then copies the text and
 * puts replacements in place of the claimed ranges. Because steps see the original text, their
 * offsets stay valid whatever has been claimed before.
 */
#include "orv_core/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv_core::redaction {
namespace {

using pattern::Match;
using pattern::Pattern;

// Ranges exclude their end, so 0-4 and 4-8 share no byte and both stand, while 3-5 would take one
// byte from each.
TEST(Claims, FirstClaimKeepsEveryByteAndTouchingRangesBothStand) {
  struct Offer {
    std::size_t start, end;
    bool kept;
  } offers[] = {
      {4, 8, true},   {0, 4, true},   {8, 10, true},  // touching on both sides
      {7, 9, false},  {3, 5, false},  {0, 10, false},  // overlaps
      {5, 5, false},  {12, 11, false},                 // empty
      {10, 12, true},
  };
  Claims claims;
  for (const auto& o : offers) {
    EXPECT_EQ(claims.add(o.start, o.end, "r", "#"), o.kept) << o.start << "-" << o.end;
  }
  std::vector<std::size_t> starts;
  for (const auto& c : claims.list()) starts.push_back(c.start);
  // The list is ordered by start, not by the order of the offers, which began with 4.
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 4, 8, 10}));
  EXPECT_TRUE(claims.overlaps(11, 20));
  EXPECT_FALSE(claims.overlaps(12, 20));
}

TEST(Run, EarlierStepsWinAndMarksAreReportedWhereTheyStandInTheOutput) {
  const Pattern word("secret\\w*");
  const Pattern quoted("\"([^\"]*)\"");
  const Pattern keep("KEEP\\w*");
  const std::vector<Step> steps = {
      each_match(keep, [](std::string_view, const Match& m, Claims& c) {
        c.add(m.begin[0], m.end[0], "", "");  // reserved: copied, never masked
      }),
      each_match(quoted, [](std::string_view, const Match& m, Claims& c) {
        // Claims the inside of the quotes only, so the quotes stay in the output. For "" that
        // range is empty and is refused.
        c.add(m.begin[1], m.end[1], "quote", "<Q>");
      }),
      each_match(word, [](std::string_view, const Match& m, Claims& c) {
        c.add(m.begin[0], m.end[0], "word", "<WORD>");
      }),
  };
  const std::string text = R"(a "secret one" secret2 KEEPsecret "")";
  Claims claims;
  // The quoted text claims 3-13, so the word step cannot take the secret inside it, nor the one in
  // the reserved KEEPsecret; secret2 is all that is left for it.
  ASSERT_TRUE(run(text, steps, claims).has_value());
  std::vector<std::string> seen;
  const std::string out = assemble(text, claims, [&](const Claim& c, std::size_t s, std::size_t e) {
    seen.push_back(std::string(c.rule) + "@" + std::to_string(s) + "-" + std::to_string(e));
  });
  EXPECT_EQ(out, R"(a "<Q>" <WORD> KEEPsecret "")");
  // Offsets refer to the output: ten quoted bytes shrink to three, so the word mark starts at 8
  // instead of 15. The reserved range is not reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"quote@3-6", "word@8-14"}));
  EXPECT_EQ(out.substr(8, 6), "<WORD>");
}

TEST(Run, AStepThatGivesUpIsReportedAndLaterStepsDoNotRun) {
  const Pattern hostile("(a|aa)+$");
  const Pattern any("a");
  int later = 0;
  const std::vector<Step> steps = {
      each_match(hostile, [](std::string_view, const Match&, Claims&) {}),
      each_match(any, [&](std::string_view, const Match&, Claims&) { ++later; }),
  };
  Claims claims;
  // The failure has to reach the caller, since claims from an incomplete run would leave text
  // unmasked.
  EXPECT_FALSE(run(std::string(5000, 'a') + "b", steps, claims).has_value());
  EXPECT_EQ(later, 0);
}

TEST(Assemble, NoClaimsGiveTheTextBack) {
  EXPECT_EQ(assemble("", Claims{}), "");
  EXPECT_EQ(assemble("plain text", Claims{}), "plain text");
}

}  // namespace
}  // namespace orv_core::redaction
