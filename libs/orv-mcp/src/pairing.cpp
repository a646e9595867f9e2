/*
 * Counts the whole days left until an expiry given in Unix seconds, with 0 for one that is past or
 * less than a day away.
 */
#include "orv_mcp/pairing.hpp"

#include <chrono>
#include <limits>

namespace orv_mcp::pairing {

std::uint64_t expires_in_days(std::int64_t expires_at, std::int64_t now_ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  // Clamping before the multiplication keeps expires_at * 1000 from overflowing.
  constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / 1000;
  const std::int64_t at_ms = expires_at > kMaxSec ? std::numeric_limits<std::int64_t>::max()
                             : expires_at < -kMaxSec ? std::numeric_limits<std::int64_t>::min()
                                                      : expires_at * 1000;
  if (at_ms <= now_ms) return 0;
  const std::int64_t left = at_ms - now_ms;  // now_ms is never negative here
  // The division rounds down: 172,799,999 ms left give 1 day, 172,800,000 give 2.
  return static_cast<std::uint64_t>(left / kDayMs);
}

std::uint64_t expires_in_days(std::int64_t expires_at) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return expires_in_days(expires_at, now < 0 ? 0 : static_cast<std::int64_t>(now));
}

}  // namespace orv_mcp::pairing
