/*
 * Checks the byte accounting between a terminal's output and the client that acknowledges it. Data
 * enters through on_data, is cut into batches that next_batch hands out, and stays counted as
 * unacked until on_ack takes it off. That count pauses producers at the window and lets them go at
 * the lower resume threshold, while detaching or closing lifts the pause. The batcher is driven
 * with made-up times. The flow tests run on the real clock, so their time limits are wide.
 */
#include "orv_ssh/flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace orv_ssh::flow {
namespace {

using namespace std::chrono_literals;

std::string bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

// The byte counts written out in the tests rest on kMaxBatch being 32768 and kResume being
// 2097152, so they must change together with those constants.
std::unique_ptr<TerminalFlow> standard_flow() {
  return std::make_unique<TerminalFlow>(kMaxBatch, kWindow, kResume, kFlushInterval);
}

TEST(Batcher, CutsBySizeAndFlushesByAge) {
  Batcher b(32768, 4ms);
  const auto t0 = Clock::now();
  // An empty push must not start the age clock, or an empty batch would fall due later.
  EXPECT_TRUE(b.push({}, t0).empty());
  EXPECT_FALSE(b.deadline());
  // 70000 is 2 * 32768 + 4464: two full batches come back from push itself and 4464 bytes stay
  // buffered.
  const std::string big = bytes(70000);
  const auto done = b.push(big, t0);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].size(), 32768u);
  EXPECT_EQ(done[1].size(), 32768u);
  EXPECT_EQ(b.buf().size(), 4464u);
  EXPECT_EQ(b.deadline(), t0 + 4ms);
  EXPECT_FALSE(b.flush_if_due(t0 + 3ms));
  // The deadline is inclusive: nothing at 3 ms, the rest at exactly 4 ms. Flushing also clears the
  // deadline.
  EXPECT_EQ(b.flush_if_due(t0 + 4ms)->size(), 4464u);
  EXPECT_FALSE(b.deadline());
  EXPECT_EQ(b.push(bytes(32768), t0).size(), 1u);  // exactly full: finished at once
  EXPECT_TRUE(b.buf().empty());
}

TEST(TerminalFlow, BatchesComeOutInOrderFullAtOnceRestAfterTheInterval) {
  auto flow = standard_flow();
  flow->on_data({});
  flow->on_data(bytes(70000, 'a'));
  EXPECT_EQ(flow->next_batch()->size(), 32768u);
  EXPECT_EQ(flow->next_batch()->size(), 32768u);
  EXPECT_EQ(flow->next_batch()->size(), 4464u);

  // Taken before the data goes in, so the measured wait cannot come out shorter than the interval.
  // The upper bound only has to catch a batch that got stuck.
  const auto t = Clock::now();
  flow->on_data(bytes(100));
  EXPECT_EQ(flow->next_batch()->size(), 100u);
  const auto waited = Clock::now() - t;
  EXPECT_GE(waited, kFlushInterval);
  EXPECT_LT(waited, 500ms);
}

TEST(TerminalFlow, PausesAtTheWindowAndResumesAtTheThreshold) {
  auto flow = standard_flow();
  flow->on_data(bytes(kWindow - 1));
  EXPECT_FALSE(flow->is_paused());
  flow->on_data(bytes(1));
  EXPECT_TRUE(flow->is_paused());
  // Still accepted and handed out while paused.
  flow->on_data(bytes(10));
  // Taking a batch does not lower the unacked count, which is why the ack below still reckons with
  // all kWindow + 10 bytes.
  EXPECT_TRUE(flow->next_batch().has_value());
  flow->on_ack(kWindow + 10 - kResume - 1);  // leaves 2097153
  EXPECT_TRUE(flow->is_paused());
  flow->on_ack(1);  // leaves exactly 2097152
  EXPECT_FALSE(flow->is_paused());
  // An ack for more than is outstanding must stop at zero; the unsigned count would otherwise wrap
  // and pause the flow for good.
  flow->on_ack(kWindow * 4);
  {
    auto lock = flow->lock();
    EXPECT_EQ(flow->state().unacked, 0u);
  }
}

TEST(TerminalFlow, ProducersWaitWhilePausedAndAreReleasedByAckDetachOrClose) {
  for (int how = 0; how < 3; ++how) {
    auto flow = standard_flow();
    flow->on_data(bytes(kWindow));
    std::atomic<int> woken{0};
    flow->when_readable([&] { ++woken; });
    // If readable() is never released, the future's destructor waits for it and the test hangs
    // instead of ending with a failed check.
    auto producer = std::async(std::launch::async, [&] { flow->readable(); });
    EXPECT_EQ(producer.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(woken.load(), 0);
    if (how == 0) flow->on_ack(kWindow);
    if (how == 1) flow->set_detached(true);
    if (how == 2) flow->close();
    EXPECT_EQ(producer.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(woken.load(), 1);
  }
  auto open = standard_flow();
  bool at_once = false;
  // With no pause in force the callback runs inside when_readable, so a plain bool is enough here.
  open->when_readable([&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

TEST(TerminalFlow, DetachedFlowNeverPausesAndReattachCountsWhatIsQueued) {
  auto flow = standard_flow();
  flow->set_detached(true);
  flow->on_data(bytes(3 * 1048576));
  flow->on_data(bytes(kWindow * 2));
  EXPECT_FALSE(flow->is_paused());
  EXPECT_TRUE(flow->is_detached());

  auto three = standard_flow();
  three->set_detached(true);
  three->on_data(bytes(3 * 1048576));
  // From here the 3 MiB queued while detached count as unacked. That is below the window, so no
  // pause follows.
  three->reset();
  EXPECT_FALSE(three->is_paused());
  {
    auto lock = three->lock();
    EXPECT_EQ(three->state().unacked, 3u * 1048576u);
  }
  auto five = standard_flow();
  five->set_detached(true);
  five->on_data(bytes(5 * 1048576));
  // 5 MiB reach the window, so attaching pauses the flow without any new data.
  five->set_detached(false);
  EXPECT_TRUE(five->is_paused());
  // What the pump has already taken is not counted again.
  five->set_detached(true);
  // 80 batches of 32768 take 2621440 of the 5242880 bytes and leave 2621440. That is above the
  // resume threshold but below the window, and attaching again does not pause: it goes by the
  // window.
  for (int i = 0; i < 80; ++i) ASSERT_EQ(five->next_batch()->size(), kMaxBatch);
  five->set_detached(false);
  EXPECT_FALSE(five->is_paused());
  {
    auto lock = five->lock();
    EXPECT_EQ(five->state().unacked, 5u * 1048576u - 80u * kMaxBatch);
  }
}

TEST(TerminalFlow, CloseHandsOutTheRestAtOnceThenEnds) {
  // A long interval: only the close can hand the partial batch out.
  auto flow = std::make_unique<TerminalFlow>(kMaxBatch, kWindow, kResume, 10s);
  flow->on_data(bytes(10));
  flow->close();
  const auto t = Clock::now();
  EXPECT_EQ(flow->next_batch()->size(), 10u);
  // Half the flow's interval, so a batch handed out by the timer would fail here.
  EXPECT_LT(Clock::now() - t, 5s);
  EXPECT_FALSE(flow->next_batch());
  // Data that arrives after the close is dropped, not queued for another batch.
  flow->on_data(bytes(10));
  EXPECT_FALSE(flow->next_batch());

  auto waiting = standard_flow();
  auto pump = std::async(std::launch::async, [&] { return waiting->next_batch(); });
  EXPECT_EQ(pump.wait_for(10ms), std::future_status::timeout);
  waiting->close();
  EXPECT_FALSE(pump.get());
}

TEST(TerminalFlowDeathTest, RefusesInvalidConstants) {
  EXPECT_DEATH(TerminalFlow(0, 10, 5, 4ms), "assertion failed: max_bytes > 0");
  // A threshold equal to the window is refused too; it has to be strictly lower.
  EXPECT_DEATH(TerminalFlow(10, 10, 10, 4ms), "resume threshold must be below the window");
}

}  // namespace
}  // namespace orv_ssh::flow
