// When the user may approve an approval card: a card must have been in front
// of the user for a moment, and the first card of the queue for its delay.
#pragma once

#include <cstdint>
#include <optional>

namespace orv_api::mcp::approval {

// How long after a card became visible the user may approve it.
struct CardGate {
  std::optional<std::uint64_t> shown_at;  // continuously visible since
  std::optional<std::uint64_t> top_at;  // first in the queue since
  std::optional<std::uint64_t> back_at;  // the user came back from idle

  enum class Kind { NotShown, TooEarly, Ready };
  struct Check {
    Kind kind;
    std::uint64_t wait_ms = 0;  // with TooEarly
    bool operator==(const Check&) const = default;
  };
  Check check(std::uint64_t now, std::uint64_t approve_delay_ms) const;
};

// Milliseconds since the user's last input, when known.
class IdleClock {
 public:
  virtual ~IdleClock() = default;
  virtual std::optional<std::uint64_t> idle_ms() const = 0;
};

// This system reads no idle time: the idle rules never fire.
class NoIdle final : public IdleClock {
 public:
  std::optional<std::uint64_t> idle_ms() const override { return std::nullopt; }
};

}  // namespace orv_api::mcp::approval
