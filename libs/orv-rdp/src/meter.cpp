/*
 * Counts updates and times the processing of PDUs over a window, then condenses them into one
 * snapshot. pdu() and update() feed the counters; snapshot() reads them and starts the next
 * window, so each call covers only the time since the last. There is no lock here.
 */
#include "orv_rdp/meter.hpp"

#include <algorithm>
#include <limits>

namespace orv_rdp::session {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Caps at the maximum where a plain cast would wrap to a small number.
std::uint32_t sat32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kU32Max)); }
void bump(std::uint32_t& v) {
  if (v != std::numeric_limits<std::uint32_t>::max()) ++v;
}

}  // namespace

// A negative duration counts as 0, and 1999 ns become 1 µs. Once kMaxSamples is reached, a sample
// still enters the average but no longer the percentile.
void Meter::pdu(std::chrono::nanoseconds took) {
  const auto us = took.count() < 0 ? 0 : static_cast<std::uint64_t>(took.count()) / 1000;
  const std::uint32_t sample = sat32(us);
  bump(pdus_);
  sum_us_ += sample;
  ++pdu_count_;
  if (samples_.size() < kMaxSamples) samples_.push_back(sample);
}

void Meter::update() { bump(updates_); }

MeterSnapshot Meter::snapshot(Clock::time_point now, std::uint64_t ack_wait_total_us,
                              std::uint32_t skipped, std::uint64_t merges, std::uint8_t codec) {
  MeterSnapshot s;
  s.codec = codec;
  if (now > started_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
    s.window_ms = static_cast<std::uint16_t>(std::min<std::int64_t>(ms, 65535));
  }
  s.server_updates = updates_;
  s.server_pdus = pdus_;
  s.decode_avg_us = pdu_count_ == 0 ? 0 : sat32(sum_us_ / pdu_count_);
  if (!samples_.empty()) {
    std::sort(samples_.begin(), samples_.end());
    const std::size_t n = samples_.size();
    // With 20 samples the index is 19, the largest; with 100 it is 95.
    s.decode_p95_us = samples_[std::min(n - 1, n * 95 / 100)];
  }
  // The caller passes a running total, so the window's share is the difference from the last mark.
  // A total below the mark gives 0, not a huge unsigned number.
  const std::uint64_t waited =
      ack_wait_total_us > ack_wait_mark_ ? ack_wait_total_us - ack_wait_mark_ : 0;
  s.ack_wait_ms = sat32(waited / 1000);
  s.skipped = skipped;
  s.merged = sat32(merges);
  s.sent_unix_ms = unix_ms(std::chrono::system_clock::now());

  started_ = now;
  samples_.clear();
  sum_us_ = 0;
  pdu_count_ = 0;
  updates_ = 0;
  pdus_ = 0;
  ack_wait_mark_ = ack_wait_total_us;
  return s;
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace orv_rdp::session
