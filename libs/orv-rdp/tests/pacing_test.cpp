#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "orv_rdp/meter.hpp"
#include "orv_rdp/pacing.hpp"

using namespace orv_rdp::session;
using orv_rdp::frame::Coalescer;
using orv_rdp::frame::Rect;
using namespace std::chrono_literals;

TEST(Pacing, BacklogAtTheLimitSkipsAndMergesHarder) {
  Pacer pacer(8);
  Coalescer co;
  co.add(Rect{0, 0, 10, 10});
  EXPECT_FALSE(pacer.on_tick(8, co).has_value());
  EXPECT_TRUE(co.aggressive);
  EXPECT_FALSE(co.is_empty());
  EXPECT_FALSE(pacer.on_tick(20, co).has_value());
  const auto sent = pacer.on_tick(7, co);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, (std::vector<Rect>{{0, 0, 10, 10}}));
  EXPECT_FALSE(co.aggressive);
  EXPECT_EQ(pacer.take_skipped(), 2u);
  EXPECT_EQ(pacer.take_skipped(), 0u);
}

TEST(Pacing, EmptyCoalescerCountsNothing) {
  Pacer pacer(8);
  Coalescer co;
  co.aggressive = true;
  EXPECT_FALSE(pacer.on_tick(100, co).has_value());
  EXPECT_TRUE(co.aggressive);
  EXPECT_EQ(pacer.take_skipped(), 0u);
}

TEST(Pacing, LimitZeroBehavesAsOne) {
  Pacer pacer(0);
  Coalescer co;
  co.add(Rect{0, 0, 1, 1});
  EXPECT_TRUE(pacer.on_tick(0, co).has_value());
  co.add(Rect{0, 0, 1, 1});
  EXPECT_FALSE(pacer.on_tick(1, co).has_value());
}

TEST(Pacing, EncodeRectsAddsToTheTotals) {
  const std::vector<std::uint8_t> img(10 * 10 * 4, 1);
  const ImageView view{img, 10, 10};
  Stats totals;
  EXPECT_TRUE(encode_rects({}, view, 1 << 20, totals).empty());
  EXPECT_EQ(totals, Stats{});
  const std::vector<Rect> rects{{0, 0, 10, 5}, {50, 50, 5, 5}};  // the second lies outside
  const auto msgs = encode_rects(rects, view, 80, totals);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(totals.rects, 2u);
  EXPECT_EQ(totals.update_messages, 3u);
  EXPECT_EQ(totals.update_bytes, msgs[0].size() + msgs[1].size() + msgs[2].size());

  Coalescer co;
  co.add(Rect{0, 0, 2, 2});
  const auto dirty = encode_dirty(co, view, 1 << 20, totals);
  EXPECT_EQ(dirty.size(), 1u);
  EXPECT_TRUE(co.is_empty());
  EXPECT_EQ(totals.rects, 3u);
}

TEST(Pacing, MeterPercentileAndMean) {
  struct Case {
    std::vector<std::uint32_t> us;
    std::uint32_t mean, p95;
  };
  std::vector<std::uint32_t> hundred;
  for (std::uint32_t i = 100; i >= 1; --i) hundred.push_back(i);  // sorted by the meter
  std::vector<std::uint32_t> ten;
  for (std::uint32_t i = 1; i <= 10; ++i) ten.push_back(i * 10);
  const Case cases[] = {
      {{}, 0, 0},
      {{42}, 42, 42},
      {ten, 55, 100},         // index 9
      {hundred, 50, 96},      // index 95 of 1..100
  };
  const auto t0 = Meter::Clock::time_point{} + 1h;
  for (const auto& c : cases) {
    Meter m(t0);
    for (auto us : c.us) m.pdu(std::chrono::microseconds(us) + 999ns);  // the nanoseconds are cut
    const auto s = m.snapshot(t0 + 1500ms, 0, 0, 0, 2);
    EXPECT_EQ(s.decode_avg_us, c.mean);
    EXPECT_EQ(s.decode_p95_us, c.p95);
    EXPECT_EQ(s.server_pdus, c.us.size());
    EXPECT_EQ(s.window_ms, 1500);
    EXPECT_EQ(s.codec, 2);
  }
}

TEST(Pacing, MeterSaturatesAndClamps) {
  const auto t0 = Meter::Clock::time_point{} + 1h;
  Meter m(t0);
  m.pdu(72min);  // more than 2^32 microseconds
  auto s = m.snapshot(t0 + 100s, 0, 0, 1ull << 40, 0);
  EXPECT_EQ(s.decode_p95_us, 4294967295u);
  EXPECT_EQ(s.decode_avg_us, 4294967295u);
  EXPECT_EQ(s.window_ms, 65535);
  EXPECT_EQ(s.merged, 4294967295u);
  // A clock before the window start gives 0.
  s = m.snapshot(t0, 0, 0, 0, 0);
  EXPECT_EQ(s.window_ms, 0);
}

TEST(Pacing, SecondSnapshotStartsAFreshWindow) {
  const auto t0 = Meter::Clock::time_point{} + 1h;
  Meter m(t0);
  m.pdu(10us);
  m.update();
  m.update();
  const auto before = unix_ms(std::chrono::system_clock::now());
  auto s = m.snapshot(t0 + 1s, 5'000, 3, 4, 1);
  EXPECT_EQ(s.server_updates, 2u);
  EXPECT_EQ(s.server_pdus, 1u);
  EXPECT_EQ(s.ack_wait_ms, 5u);
  EXPECT_EQ(s.skipped, 3u);
  EXPECT_EQ(s.merged, 4u);
  EXPECT_GE(s.sent_unix_ms, before);
  s = m.snapshot(t0 + 1001ms, 7'999, 0, 0, 1);
  EXPECT_EQ(s.server_updates, 0u);
  EXPECT_EQ(s.server_pdus, 0u);
  EXPECT_EQ(s.decode_avg_us, 0u);
  EXPECT_EQ(s.ack_wait_ms, 2u);  // only what accrued in between
  EXPECT_EQ(s.window_ms, 1);
  // A counter below the mark counts as no wait.
  s = m.snapshot(t0 + 2s, 100, 0, 0, 1);
  EXPECT_EQ(s.ack_wait_ms, 0u);
  EXPECT_EQ(unix_ms(std::chrono::system_clock::time_point{} - 1s), 0u);
}

TEST(Pacing, MeterKeepsBoundedSamplesButCountsAll) {
  const auto t0 = Meter::Clock::time_point{} + 1h;
  Meter m(t0);
  for (int i = 0; i < 10000; ++i) m.pdu(i < 8192 ? 1us : 1000us);
  const auto s = m.snapshot(t0 + 1s, 0, 0, 0, 0);
  EXPECT_EQ(s.server_pdus, 10000u);
  EXPECT_EQ(s.decode_p95_us, 1u);  // later PDUs are not kept as samples
  EXPECT_EQ(s.decode_avg_us, (8192u + 1808u * 1000u) / 10000u);
}
