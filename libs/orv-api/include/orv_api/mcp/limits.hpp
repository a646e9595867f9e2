// Per-client counters of the MCP service, kept under its state lock: for now
// the pause that stopping a client starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orv_api::mcp::limits {

inline constexpr std::uint64_t kCooldownMs = 60'000;

struct PerClient {
  std::uint64_t cooldown_until = 0;  // Unix ms; 0 when never set
};

class Limits {
 public:
  // The client's calls are refused for the next minute.
  void rest(const std::string& client_id, std::uint64_t now) { clients_[client_id].cooldown_until = now + kCooldownMs; }
  // The whole seconds left of a running pause, rounded up.
  std::optional<std::uint64_t> cooling_down_sec(const std::string& client_id, std::uint64_t now) const {
    auto it = clients_.find(client_id);
    if (it == clients_.end() || it->second.cooldown_until <= now) return std::nullopt;
    return (it->second.cooldown_until - now + 999) / 1000;
  }
  void forget_client(const std::string& client_id) { clients_.erase(client_id); }

 private:
  std::map<std::string, PerClient> clients_;
};

}  // namespace orv_api::mcp::limits
