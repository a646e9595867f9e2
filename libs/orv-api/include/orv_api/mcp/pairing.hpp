// Pairing requests: at most one waits for the user, with its six-digit code,
// a rate limit over ten minutes and the endings the bridge's connection
// collects. Plain data under the service's state lock; every operation that
// depends on time takes "now" (milliseconds since 1970) from its caller.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv_core/secret.hpp"

namespace orv_api::mcp::pairing {

inline constexpr std::uint64_t kValidMs = 120'000;
inline constexpr std::uint64_t kRateWindowMs = 600'000;
inline constexpr std::size_t kRateLimit = 3;

struct Request {
  std::string pair_id;
  std::string label;
  std::string claimed_kind;
  std::string claimed_name;
  std::string claimed_version;
  std::string bridge_version;
  std::string exe;
  orv_core::SecretString code;
  std::optional<std::string> parent_exe;
  std::uint64_t expires_at = 0;
  std::uint32_t pid = 0;
  std::uint32_t wrong_count = 0;
  bool replaces_existing = false;
  bool code_accepted = false;
};

enum class End : std::uint8_t { Allowed, Denied, Expired, TooManyWrong };

// Refused: true when the rate limit stopped it, false when another waits.
struct Refused {
  bool rate = false;
};

enum class CodeOutcome : std::uint8_t { Accepted, Wrong, Closed, Expired, Unknown };

class Pairing {
 public:
  std::variant<Request, Refused> request(std::uint64_t now, Request request, orv_core::SecretString code);
  std::pair<CodeOutcome, std::uint32_t> submit_code(std::uint64_t now, std::string_view pair_id,
                                                    std::string_view typed);
  // The request taken out, or "codeNotAccepted" or "unknown".
  std::variant<Request, std::string_view> allow(std::uint64_t now, std::string_view pair_id);
  bool deny(std::string_view pair_id);
  std::optional<std::string> policy_closed();
  // Drops the open request with this id without recording an end.
  bool forget(std::string_view pair_id);
  void expire(std::uint64_t now);
  std::optional<End> take_end(std::uint64_t now, std::string_view pair_id);

  const std::optional<Request>& current() const { return current_; }

 private:
  void finish(End end);

  std::deque<std::uint64_t> times_;
  std::vector<std::pair<std::string, End>> ends_;
  std::optional<Request> current_;
};

std::string new_pair_id();
orv_core::SecretString new_code();
// Six digits with leading zeros: the draw modulo 1,000,000.
orv_core::SecretString code_of(std::uint64_t draw);

}  // namespace orv_api::mcp::pairing
