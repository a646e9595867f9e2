// Counters that screen MCP tool calls, per paired client and per connection:
// request rate, cards waiting, cool-downs, commands refused over and over,
// the command cap and the output read. Kept in the service state and only
// touched under its lock; nothing is stored on disk.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv_api::mcp::limits {

inline constexpr std::uint64_t kRequestWindowMs = 60'000;
inline constexpr std::uint64_t kRefusalWindowMs = 600'000;
inline constexpr std::size_t kRefusalsToCool = 3;
inline constexpr std::uint64_t kCardWindowMs = 600'000;
inline constexpr std::size_t kCardsToCool = 15;
inline constexpr std::uint64_t kCooldownMs = 60'000;
inline constexpr std::uint32_t kRepeatsToBlock = 3;
inline constexpr std::uint64_t kRepeatBlockMs = 300'000;
inline constexpr std::uint64_t kMaxPendingTotal = 10;
inline constexpr std::uint32_t kMaxCommandsPerConn = 200;

enum class LimitHit { RateLimited, TooManyPending, CoolingDown, RepeatRefused, Limit };

// The reason word the AI tool receives for a hit.
std::string_view reason_word(LimitHit hit);

// Nothing when admitted.
using Screen = std::optional<LimitHit>;

struct Repeat {
  std::uint32_t count = 0;
  std::uint64_t blocked_until = 0;
};

struct PerClient {
  std::deque<std::uint64_t> requests;  // admitted calls, oldest first
  std::deque<std::uint64_t> refusals;
  std::deque<std::uint64_t> shown;  // cards shown
  std::map<std::string, Repeat> repeats;  // by command SHA-256
  std::uint64_t cooldown_until = 0;  // Unix ms; 0 when never set
  std::uint64_t pending = 0;
};

struct PerConn {
  std::uint64_t read_total = 0;
  std::uint64_t read_allowance = 0;
  std::uint32_t commands = 0;
};

class Limits {
 public:
  Screen request(const std::string& client_id, std::uint64_t now, std::uint32_t per_minute);
  Screen reserve_card(const std::string& client_id, std::uint64_t per_client_cap);
  void release_card(const std::string& client_id);
  void card_shown(const std::string& client_id, std::uint64_t now);
  void refused(const std::string& client_id, const std::string& command_sha, std::uint64_t now);
  bool repeat_blocked(const std::string& client_id, const std::string& command_sha, std::uint64_t now) const;
  void approved(const std::string& client_id, const std::string& command_sha);
  // The whole seconds left of a running pause, rounded up.
  std::optional<std::uint64_t> cooling_down_sec(const std::string& client_id, std::uint64_t now) const;
  // The client's calls are refused for the next minute.
  void rest(const std::string& client_id, std::uint64_t now);
  void forget_client(const std::string& client_id);

  Screen connection_command(const std::string& conn_id);
  void continue_connection(const std::string& conn_id, std::uint64_t kilobytes);
  void add_read(const std::string& conn_id, std::uint64_t bytes);
  std::uint64_t read_total(const std::string& conn_id) const;
  bool read_over(const std::string& conn_id, std::uint64_t budget_kb) const;
  void forget_connection(const std::string& conn_id);

  std::uint64_t pending_total() const { return pending_total_; }
  const PerClient* client(const std::string& client_id) const;
  const PerConn* connection(const std::string& conn_id) const;

 private:
  std::map<std::string, PerClient> clients_;
  std::map<std::string, PerConn> conns_;
  std::uint64_t pending_total_ = 0;
};

}  // namespace orv_api::mcp::limits
