// Days left of a pairing, for "ready".
#pragma once

#include <cstdint>

namespace orv_mcp::pairing {

// Whole days from `now_ms` (milliseconds since 1970) to `expires_at` (seconds
// since 1970); 0 when less than a day, or nothing, is left.
std::uint64_t expires_in_days(std::int64_t expires_at, std::int64_t now_ms);
// The same from the system clock; a time before 1970 counts as 0.
std::uint64_t expires_in_days(std::int64_t expires_at);

}  // namespace orv_mcp::pairing
