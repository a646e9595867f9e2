// The statistics window of one RDP session: how long the protocol library
// takes per server PDU and how much the server sends, reported once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace orv_rdp::session {

// One finished window, field for field the viewer's Stats message.
struct MeterSnapshot {
  std::uint8_t flags = 0;  // bit 0: an engine built for development
  std::uint8_t codec = 0;  // 1 RemoteFX, 2 bitmap, 0 not stated
  std::uint16_t window_ms = 0;
  std::uint32_t server_updates = 0;
  std::uint32_t server_pdus = 0;
  std::uint32_t decode_avg_us = 0;
  std::uint32_t decode_p95_us = 0;
  std::uint32_t ack_wait_ms = 0;
  std::uint32_t skipped = 0;
  std::uint32_t merged = 0;
  std::uint64_t sent_unix_ms = 0;

  friend bool operator==(const MeterSnapshot&, const MeterSnapshot&) = default;
};

class Meter {
 public:
  using Clock = std::chrono::steady_clock;
  // Samples kept per window; the mean still counts every PDU.
  static constexpr std::size_t kMaxSamples = 8192;

  explicit Meter(Clock::time_point start) : started_(start) {}

  void pdu(std::chrono::nanoseconds took);
  void update();
  // Closes the window at `now` and starts the next one.
  MeterSnapshot snapshot(Clock::time_point now, std::uint64_t ack_wait_total_us,
                         std::uint32_t skipped, std::uint64_t merges, std::uint8_t codec);

 private:
  std::vector<std::uint32_t> samples_;
  Clock::time_point started_;
  std::uint64_t sum_us_ = 0;
  std::uint64_t pdu_count_ = 0;
  std::uint64_t ack_wait_mark_ = 0;
  std::uint32_t updates_ = 0;
  std::uint32_t pdus_ = 0;
};

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before it.
std::uint64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace orv_rdp::session
