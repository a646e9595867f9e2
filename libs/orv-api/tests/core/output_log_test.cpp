// The terminal output log: sequence numbers, acknowledgements, replay on
// attach, the 1 MiB cap and the stall watch.
#include <gtest/gtest.h>

#include <string>

#include "orv_api/output_log.hpp"

namespace {

using orv_api::output_log::Clock;
using orv_api::output_log::kCapBytes;
using orv_api::output_log::OutputLog;
using namespace std::chrono_literals;

const Clock::time_point t0{};

std::vector<std::uint64_t> seqs(const std::vector<orv_api::output_log::Batch>& batches) {
  std::vector<std::uint64_t> out;
  for (const auto& b : batches) out.push_back(b.seq);
  return out;
}

OutputLog with_batches(int n) {
  OutputLog log(30s, t0);
  for (int i = 1; i <= n; ++i) log.push("b" + std::to_string(i));
  return log;
}

TEST(OutputLogTest, SequenceNumbersStartAtOne) {
  OutputLog log(30s, t0);
  EXPECT_EQ(log.last_text(), "");
  EXPECT_EQ(log.push("a"), 1u);
  EXPECT_EQ(log.push("b"), 2u);
  EXPECT_EQ(log.last_text(), "b");
  EXPECT_EQ(log.total_bytes(), 2u);
}

TEST(OutputLogTest, AcknowledgementBySequence) {
  struct Case {
    int pushed;
    std::optional<int> attached_at;  // attach (from 1) after this many pushes
    std::uint64_t ack;
    bool result;
    std::size_t acked;
  };
  for (const Case& c : std::vector<Case>{
           {3, std::nullopt, 2, true, 2},
           {3, std::nullopt, 99, true, 3},   // beyond every issued number: all of them
           {10, 10, 8, false, 10},           // replayed output: no live credit
           {10, 10, 10, false, 10},
           {11, 10, 11, true, 11},
           {3, std::nullopt, 0, false, 0},  // not above the attach mark (0)
       }) {
    OutputLog log(30s, t0);
    for (int i = 1; i <= c.pushed; ++i) {
      log.push("x");
      if (c.attached_at && i == *c.attached_at) log.attach(1, t0);
    }
    EXPECT_EQ(log.ack(c.ack, 0, t0), c.result) << c.ack;
    EXPECT_EQ(log.acked_count(), c.acked) << c.ack;
  }
}

TEST(OutputLogTest, AcknowledgementByUtf16Units) {
  OutputLog log(30s, t0);
  log.push("h\u00e9ll\u00f6 w\u00f6rld");  // 11 characters, 11 units
  EXPECT_TRUE(log.ack(std::nullopt, 5, t0));
  EXPECT_EQ(log.acked_count(), 0u);
  EXPECT_TRUE(log.ack(std::nullopt, 6, t0));
  EXPECT_EQ(log.acked_count(), 1u);
  // The credit is spent: the next batch needs its own units.
  log.push("ab");
  EXPECT_TRUE(log.ack(std::nullopt, 1, t0));
  EXPECT_EQ(log.acked_count(), 1u);
  EXPECT_TRUE(log.ack(std::nullopt, 1, t0));
  EXPECT_EQ(log.acked_count(), 2u);

  // A credit covering several batches acknowledges them in order; the rest
  // is kept; a huge amount saturates instead of wrapping.
  OutputLog many(30s, t0);
  many.push("\U0001F600");  // two units
  many.push("abc");
  many.push("abcdef");
  EXPECT_TRUE(many.ack(std::nullopt, 6, t0));
  EXPECT_EQ(many.acked_count(), 2u);
  EXPECT_TRUE(many.ack(std::nullopt, UINT64_MAX, t0));
  EXPECT_TRUE(many.ack(std::nullopt, UINT64_MAX, t0));
  EXPECT_EQ(many.acked_count(), 3u);
}

TEST(OutputLogTest, Utf16Units) {
  EXPECT_EQ(orv_api::output_log::utf16_units(""), 0u);
  EXPECT_EQ(orv_api::output_log::utf16_units("abc"), 3u);
  EXPECT_EQ(orv_api::output_log::utf16_units("\u00e9\u4e2d"), 2u);
  EXPECT_EQ(orv_api::output_log::utf16_units("\U0001F600x"), 3u);
}

TEST(OutputLogTest, AttachReplaysFromTheWantedBatchWithTheGapFlag) {
  struct Case {
    int pushed;
    std::optional<std::uint64_t> from;
    std::vector<std::uint64_t> replay;
    bool gap;
  };
  for (const Case& c : std::vector<Case>{
           {5, std::nullopt, {1, 2, 3, 4, 5}, true},
           {5, 1, {1, 2, 3, 4, 5}, false},
           {5, 4, {4, 5}, false},
           {5, 6, {}, false},  // the next number: nothing missed
           {0, 1, {}, false},
           {0, 0, {}, true},  // below the next number, even on a fresh log
       }) {
    OutputLog log = with_batches(c.pushed);
    const auto replay = log.attach(c.from, t0);
    EXPECT_EQ(seqs(replay.batches), c.replay);
    EXPECT_EQ(replay.gap, c.gap);
  }
}

TEST(OutputLogTest, AttachReportsOutputThatIsGone) {
  // Acknowledged output beyond 1 MiB is dropped from the front.
  OutputLog log(30s, t0);
  const std::string half(kCapBytes / 2, 'x');
  log.push(half);
  log.push(half);
  log.push(half);
  log.ack(3, 0, t0);
  ASSERT_EQ(log.batches().front().seq, 2u);
  const auto replay = log.attach(1, t0);
  EXPECT_TRUE(replay.gap);
  EXPECT_EQ(seqs(replay.batches), (std::vector<std::uint64_t>{2, 3}));

  // An empty log whose output is gone: the wanted number is below the next.
  OutputLog empty(30s, t0);
  empty.push(std::string(kCapBytes + 1, 'y'));
  empty.ack(1, 0, t0);  // alone above the cap and acknowledged: dropped
  ASSERT_TRUE(empty.batches().empty());
  EXPECT_TRUE(empty.attach(1, t0).gap);
  EXPECT_FALSE(empty.attach(2, t0).gap);
}

TEST(OutputLogTest, AttachAcknowledgesWhatItReplays) {
  OutputLog log = with_batches(4);
  log.ack(std::nullopt, 1, t0);  // a unit of credit left over
  log.attach(3, t0);
  EXPECT_EQ(log.acked_count(), 4u);
  log.push("zz");
  EXPECT_TRUE(log.ack(std::nullopt, 1, t0));  // credit was reset: one unit is not enough
  EXPECT_EQ(log.acked_count(), 4u);
}

TEST(OutputLogTest, AcknowledgedOutputIsKeptUpToTheCap) {
  OutputLog log(30s, t0);
  const std::string kib(1024, 'k');
  for (int i = 0; i < 1536; ++i) log.push(kib);  // 1.5 MiB
  log.ack(1536, 0, t0);
  EXPECT_EQ(log.total_bytes(), kCapBytes);
  EXPECT_EQ(log.batches().front().seq, 513u);
  EXPECT_EQ(log.batches().back().seq, 1536u);

  // Unacknowledged output is never trimmed while live.
  OutputLog live(30s, t0);
  for (int i = 0; i < 2048; ++i) live.push(kib);
  EXPECT_EQ(live.total_bytes(), 2 * kCapBytes);
}

TEST(OutputLogTest, OutputThatScrolledPastTheHistoryGoesOnceAcknowledged) {
  OutputLog log = with_batches(4);
  log.ack(2, 0, t0);
  log.history_starts();  // batch 5 begins with all the terminal still shows
  log.push("b5");
  log.push("b6");
  // Batches 1 and 2 went at once; 3 and 4 wait for their acknowledgement,
  // which live flow control still counts on.
  EXPECT_EQ(seqs({log.batches().begin(), log.batches().end()}), (std::vector<std::uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ(log.acked_count(), 0u);
  EXPECT_TRUE(log.ack(std::nullopt, 4, t0));  // b3 and b4, by units
  EXPECT_EQ(seqs({log.batches().begin(), log.batches().end()}), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(log.total_bytes(), 4u);
  log.ack(6, 0, t0);
  EXPECT_EQ(log.batches().size(), 2u);  // from the start of the history on
  EXPECT_EQ(log.acked_count(), 2u);

  // A view that comes back for what went learns of the gap, and gets the rest.
  const auto replay = log.attach(3, t0);
  EXPECT_TRUE(replay.gap);
  EXPECT_EQ(seqs(replay.batches), (std::vector<std::uint64_t>{5, 6}));
}

// Batches small enough that none was trimmed still go once the lines after
// them fill what the terminal can show; unacknowledged ones stay.
TEST(OutputLogTest, AcknowledgedBatchesGoOnceEnoughLinesFollowThem) {
  OutputLog log(30s, t0);
  log.keep_lines(5);
  for (int i = 0; i < 6; ++i) log.push("a\nb\n");  // two lines each
  EXPECT_EQ(log.batches().size(), 6u);
  log.ack(6, 0, t0);
  // Batches 4, 5 and 6 hold the last five lines and one more; 3 and before
  // have at least five after them.
  EXPECT_EQ(seqs({log.batches().begin(), log.batches().end()}), (std::vector<std::uint64_t>{4, 5, 6}));
  log.push("no line feed");
  EXPECT_EQ(log.batches().size(), 4u);
  log.keep_lines(0);  // no bound: kept up to the cap
  log.push("c\n");
  log.ack(8, 0, t0);
  EXPECT_EQ(log.batches().size(), 5u);
}

TEST(OutputLogTest, AStalledLogIsHeldToTheCapKeepingTheNewestBatch) {
  OutputLog big(30s, t0);
  big.push(std::string(3 * kCapBytes, 'b'));
  EXPECT_FALSE(big.tick(t0, true));
  EXPECT_TRUE(big.tick(t0 + 30s, true));
  EXPECT_EQ(big.batches().size(), 1u);
  EXPECT_EQ(big.total_bytes(), 3 * kCapBytes);

  OutputLog small(30s, t0);
  const std::string kib(1024, 's');
  for (int i = 0; i < 3072; ++i) small.push(kib);
  small.ack(10, 0, t0);  // acknowledged ones go first, keeping the counts right
  EXPECT_FALSE(small.tick(t0, true));
  EXPECT_TRUE(small.tick(t0 + 31s, true));
  EXPECT_EQ(small.total_bytes(), kCapBytes);
  EXPECT_EQ(small.batches().front().seq, 2049u);
  EXPECT_EQ(small.acked_count(), 0u);
  small.push(kib);  // while stalled, each push keeps the log at the cap
  EXPECT_EQ(small.total_bytes(), kCapBytes);
  EXPECT_EQ(small.batches().front().seq, 2050u);
}

TEST(OutputLogTest, TickMarksTheLogStalledOnceAfterTheTimeOut) {
  OutputLog log(30s, t0);
  log.push("x");
  EXPECT_FALSE(log.tick(t0, true));
  EXPECT_FALSE(log.tick(t0 + 29s, true));
  EXPECT_TRUE(log.tick(t0 + 30s, true));
  EXPECT_TRUE(log.stalled());
  EXPECT_FALSE(log.tick(t0 + 60s, true));
  log.attach(std::nullopt, t0 + 61s);
  EXPECT_FALSE(log.stalled());
  EXPECT_FALSE(log.tick(t0 + 61s, true));
  EXPECT_TRUE(log.tick(t0 + 91s, true));
}

TEST(OutputLogTest, AcknowledgementsAndFlowingOutputRestartTheStallClock) {
  OutputLog log(30s, t0);
  EXPECT_FALSE(log.tick(t0, true));
  log.ack(std::nullopt, 0, t0 + 20s);
  EXPECT_FALSE(log.tick(t0 + 21s, true));  // the clock starts again
  EXPECT_FALSE(log.tick(t0 + 50s, true));
  EXPECT_TRUE(log.tick(t0 + 51s, true));

  OutputLog flowing(30s, t0);
  EXPECT_FALSE(flowing.tick(t0 + 10s, true));
  EXPECT_FALSE(flowing.tick(t0 + 20s, false));  // no longer held back
  EXPECT_FALSE(flowing.tick(t0 + 45s, true));   // starts again from here
  EXPECT_TRUE(flowing.tick(t0 + 75s, true));
}

TEST(OutputLogTest, AClockBehindTheReferenceCountsAsNoTime) {
  OutputLog log(30s, t0 + 100s);
  EXPECT_FALSE(log.tick(t0, true));
  EXPECT_FALSE(log.tick(t0 + 129s, true));
  EXPECT_TRUE(log.tick(t0 + 130s, true));
}

}  // namespace
