// Authentication of a paired bridge: the listener-wide back-off that slows
// guessing, the client-id rule and the verdict on one "hello".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orv_mcp/backend.hpp"
#include "orv_mcp/wire.hpp"

namespace orv_mcp::auth {

using Clock = std::chrono::steady_clock;

// Failures of all clients count together. Not locked: its owner holds a
// mutex around each call.
class Backoff {
 public:
  Backoff(Clock::duration base, Clock::duration max) : base_(base), max_(max) {}

  // Counts one failure and starts a waiting period of base * 2^(n-1), at most max.
  void fail(Clock::time_point now);
  void reset();
  // The time left of the waiting period, if one runs.
  std::optional<Clock::duration> remaining(Clock::time_point now) const;
  std::uint32_t failures() const { return failures_; }

 private:
  std::uint32_t failures_ = 0;
  std::optional<Clock::time_point> until_;
  Clock::duration base_;
  Clock::duration max_;
};

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool valid_client_id(std::string_view id);

// A refused authentication.
struct AuthFailure {
  std::string client_id;
  wire::ErrorCode code;
  backend::AuthFail fail;
  bool counts = false;  // for the back-off
};

AuthFailure fail(wire::ErrorCode code, backend::AuthFail fail, bool counts, std::string_view client_id);

struct AuthSuccess {
  std::string client_id;
  std::optional<orv_core::SecretString> rotate_secret;  // kept only when the stored key matched
  std::uint32_t expires_in_days = 0;
  bool pending_matched = false;
};

using AuthOutcome = std::variant<AuthSuccess, AuthFailure>;

// The verdict on a "hello" whose proof and message are given, from the back
// end's answer about its client id.
AuthOutcome authenticate(const backend::ClientLookup& lookup, std::string_view client_id,
                         std::span<const std::uint8_t> proof, std::span<const std::uint8_t> message);

}  // namespace orv_mcp::auth
