// How much of its window an upload hands a server at once.
#include "write_pace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orv_ssh::session::detail {
namespace {

using namespace std::chrono_literals;
using Clock = WritePace::Clock;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kGrant = 2048 * kKiB;

// A server granting kGrant that hands back `step` at a time, `round_trip`
// after the bytes went out, at `rate` bytes a second: the whole window goes
// out at once, then what each adjust gives back. Returns the pace once `run`
// has passed, with the window as the last adjust left it.
struct Server {
  std::size_t step;
  Clock::duration round_trip;
  double rate;  // bytes per second the server takes in
};

struct Upload {
  WritePace pace;
  std::size_t window = 0;
  Clock::time_point now;
};

Upload upload(const Server& s, Clock::duration run) {
  Upload r;
  r.now = Clock::time_point{} + 1s;
  const auto start = r.now;
  r.pace.note(kGrant, 0, false, r.now);
  r.window = kGrant;
  std::uint64_t sent = 0;
  std::uint64_t returned = 0;
  std::uint64_t slices_out = 0;
  const auto per_step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(s.step) / s.rate));
  // When each byte went out, per step-sized slice.
  std::vector<Clock::time_point> out_at;
  auto send = [&] {
    const std::size_t n = r.pace.allowance(r.window, r.now);
    if (n == 0) return;
    r.pace.sent(n, r.now);
    sent += n;
    for (; (slices_out + 1) * s.step <= sent; ++slices_out) out_at.push_back(r.now);
    r.pace.note(r.window - n, r.window - n, true, r.now);
    r.window -= n;
  };
  send();
  Clock::time_point server_free = start;
  while (r.now - start < run) {
    // The next step the server hands back: out, across, taken in, back.
    const std::size_t slice = returned / s.step;
    if (slice >= out_at.size()) break;
    const auto arrives = out_at[slice] + s.round_trip / 2;
    server_free = std::max(server_free, arrives) + per_step;
    r.now = server_free + s.round_trip / 2;
    returned += s.step;
    r.pace.note(r.window + s.step, r.window, true, r.now);
    r.window += s.step;
    send();
  }
  return r;
}

TEST(WritePace, HoldsOnlyWhatTheRoundTripDoesNotNeed) {
  struct Case {
    const char* name;
    Server server;
    std::size_t least_out;  // what may be in flight at the end, at least
    std::size_t most_out;   // and at most
  };
  const Case cases[] = {
      {"a near, fast server is held to 512 KiB", {96 * kKiB, 100us, 500e6}, 512 * kKiB, 512 * kKiB},
      {"a larger step holds about twice that", {400 * kKiB, 100us, 500e6}, 800 * kKiB, 1024 * kKiB},
      {"a far server keeps its whole window", {96 * kKiB, 40ms, 300e6}, kGrant, kGrant},
      {"so does one behind a relay 20 ms away", {96 * kKiB, 40ms, 1e9}, kGrant, kGrant},
      {"a round trip of a few ms needs more than 512 KiB", {96 * kKiB, 2ms, 500e6}, 1024 * kKiB, kGrant},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upload r = upload(c.server, 2s);
    const std::size_t out = kGrant - r.window + r.pace.allowance(r.window, r.now);
    EXPECT_GE(out, c.least_out);
    EXPECT_LE(out, c.most_out);
  }
}

// A loop that looked late sees several adjusts at once: the hold stays where
// the single ones put it.
TEST(WritePace, LearnsTheStepOnlyFromAdjustsSeenWhileInputWaited) {
  const auto t0 = Clock::time_point{} + 1s;
  Upload r = upload({96 * kKiB, 100us, 500e6}, 100ms);
  r.window += 384 * kKiB;
  r.now += 1ms;
  r.pace.note(r.window, r.window - 384 * kKiB, true, r.now);
  EXPECT_EQ(kGrant - r.window + r.pace.allowance(r.window, r.now), 512 * kKiB);

  WritePace fresh;
  fresh.note(kGrant, 0, false, t0);
  EXPECT_FALSE(fresh.may_hold());
  EXPECT_EQ(fresh.allowance(kGrant / 2, t0), kGrant / 2);

  // Refilled during a pause in the input: the sum says nothing of the step.
  WritePace paused;
  paused.note(kGrant, 0, false, t0);
  paused.sent(kGrant - 100 * kKiB, t0);
  paused.note(100 * kKiB, 100 * kKiB, true, t0);
  paused.note(kGrant, 100 * kKiB, false, t0 + 1ms);
  EXPECT_FALSE(paused.may_hold());
  EXPECT_EQ(paused.allowance(kGrant - 900 * kKiB, t0 + 1ms), kGrant - 900 * kKiB);
}

// A server that adds to its window only once little of it is left never
// sends the adjust a hold waits for: after a while it gets the whole window.
TEST(WritePace, AHoldWithoutAnAdjustLapsesForGood) {
  Upload r = upload({96 * kKiB, 100us, 500e6}, 100ms);
  ASSERT_TRUE(r.pace.may_hold());
  const std::size_t window = kGrant - 1024 * kKiB;
  const auto t0 = r.now;
  EXPECT_EQ(r.pace.allowance(window, t0), 0u);
  ASSERT_TRUE(r.pace.hold_deadline());
  EXPECT_EQ(*r.pace.hold_deadline(), t0 + WritePace::kHoldLimit);
  EXPECT_EQ(r.pace.allowance(window, t0 + WritePace::kHoldLimit / 2), 0u);

  // An adjust restarts the wait.
  const auto t1 = t0 + WritePace::kHoldLimit / 2;
  r.pace.note(window + 32 * kKiB, window, true, t1);
  EXPECT_FALSE(r.pace.hold_deadline());
  EXPECT_EQ(r.pace.allowance(window, t1), 0u);
  EXPECT_EQ(r.pace.allowance(window, t1 + WritePace::kHoldLimit - 1ms), 0u);

  EXPECT_EQ(r.pace.allowance(window, t1 + WritePace::kHoldLimit), window);
  EXPECT_FALSE(r.pace.hold_deadline());
  EXPECT_FALSE(r.pace.may_hold());
  r.pace.note(kGrant, kGrant - 96 * kKiB, true, t1 + 2 * WritePace::kHoldLimit);
  EXPECT_EQ(r.pace.allowance(kGrant - 1024 * kKiB, t1 + 2 * WritePace::kHoldLimit), kGrant - 1024 * kKiB);
}

// Half its window at a time, once half is spent: the step alone lifts the
// hold.
TEST(WritePace, AServerThatTopsUpHalfItsWindowIsNotHeld) {
  Upload r = upload({kGrant / 2, 100us, 500e6}, 100ms);
  EXPECT_EQ(r.pace.allowance(r.window, r.now), r.window);
}

}  // namespace
}  // namespace orv_ssh::session::detail
