// The screening counters on a fixed clock, the approval gate and the
// sentences the AI tool reads.
#include <gtest/gtest.h>

#include <string>

#include "orv_api/mcp/approval.hpp"
#include "orv_api/mcp/limits.hpp"
#include "orv_api/mcp/tools.hpp"

namespace {

using namespace orv_api::mcp;
using limits::LimitHit;
using limits::Limits;

// A base time in milliseconds. The tests pass offsets from it as the current time, so they need no
// waiting and the limits can be hit to the millisecond.
constexpr std::uint64_t T = 1'800'000'000'000;

// With a limit of 2 the calls at T and T+1 fill the minute. At T+60'000 the first has aged out and
// one place is free; had the refused calls at T+2 and T+3 been recorded, they would still fill it.
TEST(McpLimits, RateWindowAndRefusedCallsNotRecorded) {
  Limits l;
  EXPECT_EQ(l.request("c", T, 2), std::nullopt);
  EXPECT_EQ(l.request("c", T + 1, 2), std::nullopt);
  EXPECT_EQ(l.request("c", T + 2, 2), LimitHit::RateLimited);
  EXPECT_EQ(l.request("c", T + 3, 2), LimitHit::RateLimited);
  EXPECT_EQ(l.client("c")->requests.size(), 2u);
  EXPECT_EQ(l.request("c", T + 60'000, 2), std::nullopt);
  // Another client has its own window.
  EXPECT_EQ(l.request("d", T + 2, 2), std::nullopt);
}

// Three refusals of different commands start one minute of cooldown from the third, T+2, so it
// ends at T+60'002.
TEST(McpLimits, RefusalsStartCooldownOnlyWithinWindow) {
  Limits l;
  l.refused("c", "a", T);
  l.refused("c", "b", T + 1);
  EXPECT_EQ(l.cooling_down_sec("c", T + 2), std::nullopt);
  l.refused("c", "x", T + 2);
  EXPECT_EQ(l.cooling_down_sec("c", T + 2), 60u);
  EXPECT_EQ(l.request("c", T + 3, 30), LimitHit::CoolingDown);
  // One millisecond is left and the answer is rounded up to 1 second, so a client that is still
  // held is not told 0.
  EXPECT_EQ(l.cooling_down_sec("c", T + 60'001), 1u);
  EXPECT_EQ(l.cooling_down_sec("c", T + 60'002), std::nullopt);
  EXPECT_EQ(l.request("c", T + 60'002, 30), std::nullopt);
  // The list is empty after the cooldown, so the old refusals cannot count towards a new one.
  EXPECT_TRUE(l.client("c")->refusals.empty());

  Limits spread;
  // The refusals come at 0, 301'000 and 602'000 ms. By the third the first has left the window, so
  // no cooldown starts.
  for (int i = 0; i < 3; ++i) spread.refused("c", std::to_string(i), T + i * 301'000ull);
  EXPECT_EQ(spread.cooling_down_sec("c", T + 602'000), std::nullopt);
}

TEST(McpLimits, RepeatedRefusalBlocksCommandUntilApprovedOrTimeout) {
  Limits l;
  // The same command is refused at T, T+300'000 and T+600'000. The third refusal blocks it for
  // 300'000 ms: still blocked at 299'999, free at 300'000.
  for (int i = 0; i < 3; ++i) l.refused("c", "sha", T + i * 300'000ull);
  const std::uint64_t third = T + 600'000;
  EXPECT_TRUE(l.repeat_blocked("c", "sha", third));
  EXPECT_TRUE(l.repeat_blocked("c", "sha", third + 299'999));
  EXPECT_FALSE(l.repeat_blocked("c", "sha", third + 300'000));
  EXPECT_FALSE(l.repeat_blocked("c", "other", third));
  EXPECT_FALSE(l.repeat_blocked("nobody", "sha", third));
  // Asking is not a pure read: the query that found the block over also set the count back to 0,
  // so it takes three new refusals to block again.
  EXPECT_EQ(l.client("c")->repeats.at("sha").count, 0u);
  l.approved("c", "sha");
  // The time third lay inside the old block, yet the command is free, as the block is gone and not
  // just out of date.
  EXPECT_FALSE(l.repeat_blocked("c", "sha", third));
}

TEST(McpLimits, FifteenCardsShownStartCooldownAndEmptyTheList) {
  Limits l;
  for (int i = 0; i < 14; ++i) l.card_shown("c", T + i);
  EXPECT_EQ(l.cooling_down_sec("c", T + 14), std::nullopt);
  l.card_shown("c", T + 14);
  EXPECT_EQ(l.cooling_down_sec("c", T + 14), 60u);
  // The fifteenth card empties the list as it starts the cooldown, so counting begins again from
  // zero.
  EXPECT_TRUE(l.client("c")->shown.empty());
  // Cards older than ten minutes leave the window.
  Limits old;
  for (int i = 0; i < 14; ++i) old.card_shown("c", T);
  // At exactly 600'000 ms the fourteen cards are already out, so this one counts as the first and
  // not the fifteenth.
  old.card_shown("c", T + 600'000);
  EXPECT_EQ(old.cooling_down_sec("c", T + 600'000), std::nullopt);
}

TEST(McpLimits, CardReservationsPerClientAndInTotal) {
  Limits l;
  // Ten clients hold one card each, well under their own limit of 3, so the refusal of the
  // eleventh comes from the total of ten.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(l.reserve_card("c" + std::to_string(i), 3), std::nullopt);
  EXPECT_EQ(l.reserve_card("c10", 3), LimitHit::TooManyPending);
  l.release_card("unknown");
  EXPECT_EQ(l.pending_total(), 10u);
  l.release_card("c0");
  // Releasing c0 left 9 cards. This one makes 10 again and gives c1 two, its own limit.
  EXPECT_EQ(l.reserve_card("c1", 2), std::nullopt);
  EXPECT_EQ(l.reserve_card("c1", 2), LimitHit::TooManyPending);
  l.forget_client("c1");
  // Forgetting c1 gives back both of its cards, 10 to 8.
  EXPECT_EQ(l.pending_total(), 8u);
  // A second release of one reservation frees nothing more.
  l.release_card("c2");
  l.release_card("c2");
  // The count stops at zero. An unsigned count taken below it would wrap to a huge number and shut
  // the client out.
  EXPECT_EQ(l.client("c2")->pending, 0u);
  EXPECT_EQ(l.pending_total(), 7u);
  // A limit of 0 refuses the very first card, though there is room in the total.
  EXPECT_EQ(l.reserve_card("zero", 0), LimitHit::TooManyPending);
}

TEST(McpLimits, CommandCapAndReadBudget) {
  Limits l;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(l.connection_command("k"), std::nullopt);
  EXPECT_EQ(l.connection_command("k"), LimitHit::Limit);
  // Continuing a connection that used its 200 commands does not lift the command cap, unlike the
  // read budget below.
  l.continue_connection("k", 4);
  EXPECT_EQ(l.connection_command("k"), LimitHit::Limit);

  Limits r;
  EXPECT_FALSE(r.read_over("k", 1));
  EXPECT_EQ(r.read_total("k"), 0u);
  r.add_read("k", 1024);
  // The budget is given in KB and may be used up exactly: 1024 bytes are not over 1 KB, 1025 are.
  EXPECT_FALSE(r.read_over("k", 1));
  r.add_read("k", 1);
  EXPECT_TRUE(r.read_over("k", 1));
  // Continuing keeps the bytes already read and widens the allowance: 1025 + 1023 = 2048 bytes are
  // now within budget with the same limit of 1.
  r.continue_connection("k", 1);
  r.add_read("k", 1023);
  EXPECT_EQ(r.read_total("k"), 2048u);
  EXPECT_FALSE(r.read_over("k", 1));
  r.forget_connection("k");
  EXPECT_EQ(r.connection("k"), nullptr);
}

TEST(McpLimits, ClockSetBackKeepsTimesInTheirQueue) {
  Limits l;
  EXPECT_EQ(l.request("c", T + 5'000, 2), std::nullopt);
  // The clock went back 5 seconds, so the recorded time lies ahead of now. A plain unsigned
  // subtraction would wrap to a huge age and drop it; it must stay counted, which makes the next
  // call the third.
  EXPECT_EQ(l.request("c", T, 2), std::nullopt);
  EXPECT_EQ(l.request("c", T + 1, 2), LimitHit::RateLimited);
  EXPECT_EQ(l.client("c")->requests.size(), 2u);
}

TEST(McpCardGate, Table) {
  using approval::CardGate;
  using K = CardGate::Kind;
  const std::uint64_t U = T;
  struct Row {
    const char* name;
    CardGate gate;
    std::uint64_t now;
    std::uint64_t delay;
    // The expected kind, with the milliseconds still to wait when it is too early.
    CardGate::Check want;
  };
  // The first time is when the card was shown: 1000 ms must pass. The second adds the caller's
  // delay: 1500 from U leaves 500 at U+1000. The third asks for 2000 ms: from U+5000, 1000 remain
  // at U+6000. When it lies shortly before the card was shown, the 2000 count from the showing, so
  // U-500 still leaves 1000 at U+1000.
  const Row rows[] = {
      {"never shown", {}, U + 10'000, 0, {K::NotShown}},
      {"settling", {U, std::nullopt, std::nullopt}, U + 999, 0, {K::TooEarly, 1}},
      {"settled", {U, std::nullopt, std::nullopt}, U + 1000, 0, {K::Ready}},
      {"top delay", {U, U, std::nullopt}, U + 1000, 1500, {K::TooEarly, 500}},
      {"top delay over", {U, U, std::nullopt}, U + 1500, 1500, {K::Ready}},
      {"not first: no delay", {U, std::nullopt, std::nullopt}, U + 1000, 1500, {K::Ready}},
      {"back after shown", {U, std::nullopt, U + 5000}, U + 6000, 0, {K::TooEarly, 1000}},
      {"back settled", {U, std::nullopt, U + 5000}, U + 7000, 0, {K::Ready}},
      {"back before shown, long ago", {U, std::nullopt, U - 5000}, U + 1000, 0, {K::Ready}},
      {"back before shown, recent", {U, std::nullopt, U - 500}, U + 1000, 0, {K::TooEarly, 1000}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.gate.check(row.now, row.delay), row.want) << row.name;
  }
  // Having no idle time to report is expressed as no value, which callers can tell from 0, meaning
  // input just now.
  EXPECT_EQ(approval::NoIdle().idle_ms(), std::nullopt);
}

TEST(McpToolTexts, SentencesAndRefusalText) {
  // Both refusals read the same, so the sentence does not tell an agent whether a server outside
  // its scope exists.
  EXPECT_EQ(tools::sentence("outOfScope"), tools::sentence("unknownServer"));
  EXPECT_EQ(tools::sentence("Denied"), "The request could not be completed.");
  EXPECT_EQ(tools::sentence("internal"), "The request could not be completed.");
  EXPECT_EQ(tools::rejected_text("limit"),
            "[rejected: limit] This connection reached its command limit. Reconnect to continue.");
  // A text passed in takes the place of the built-in sentence, while the reason in brackets stays.
  EXPECT_EQ(tools::rejected_text("guardBlock", "Blocked by rule r1."), "[rejected: guardBlock] Blocked by rule r1.");
  // The word that limits gives for a hit must be one that the sentences know, or the agent would
  // get the general sentence here.
  EXPECT_EQ(tools::rejected_text(std::string(limits::reason_word(LimitHit::RateLimited))),
            "[rejected: rateLimited] Too many requests. Wait a minute.");
}

TEST(McpToolTexts, SecretSearchShape) {
  struct Row {
    const char* text;
    bool want;
  };
  // Key words match in any case and inside longer words, but "bearer" needs something after it and
  // "pass" an equals sign. Known prefixes are enough alone. Otherwise it takes an unbroken run of
  // 24 characters with letters and digits: 24 digits fail, 23 digits and a letter match, 23 mixed
  // characters fail, and a space splits 24 into two runs of 12.
  const Row rows[] = {
      {"", false},
      {"PASSWORD", true},
      {"db_Passwd", true},
      {"the bearer", false},
      {"bearer abc", true},
      {"pass", false},
      {"pass=", true},
      {"-----BEGIN OPENSSH", true},
      {"AKIAXYZ", true},
      {"ghp_", true},
      {"gh", false},
      {"eyJhbGci", true},
      {"123456789012345678901234", false},
      {"12345678901234567890123a", true},
      {"abc123def456ghi789jkl01", false},
      {"abc123def456 ghi789jkl012", false},
      {"error: disk full", false},
  };
  for (const Row& row : rows) EXPECT_EQ(tools::secret_search_shape(row.text), row.want) << row.text;
}

}  // namespace
