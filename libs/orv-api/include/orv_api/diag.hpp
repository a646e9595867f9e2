// Diagnostic log lines of the request path: one line when a request fails
// (quietly, at debug, for the refusals users meet every day) and one when a
// request took ten seconds or more, at most once a minute per channel.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orv_api/error.hpp"

namespace orv_api::diag {

// Whether a failure is an everyday refusal rather than a fault: bad arguments,
// a second-factor choice, a locked vault or password manager, a policy or
// limit refusal, a passphrase question, or a message key that speaks of
// cancel, auth, passphrase, locked, policy or limit.
bool is_expected_error(const ApiError& error);

// The channels that answered "not implemented" in this run.
class NotImplementedChannels {
 public:
  // Whether this is the channel's first such answer; records it.
  bool first(std::string_view channel);

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> seen_;
};

// Target "ipc": "ipc call refused: {message}" at debug for an expected error,
// "ipc call failed: {message}" at warn otherwise, with the fields channel,
// kind, code, detail and key. A channel that is not implemented is logged
// only the first time it answers so in the process.
void log_ipc_error(std::string_view channel, const ApiError& error);

// The per-channel memory of slow-call warnings.
class SlowCalls {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether a request of `elapsed` finishing at `now` deserves a warning;
  // records the warning when it does.
  bool due(std::string_view channel, std::chrono::nanoseconds elapsed, Clock::time_point now);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, Clock::time_point> last_;
};

// "slow ipc call" at warn with channel and took_ms, through the process-wide
// SlowCalls.
void log_slow_call(std::string_view channel, std::chrono::nanoseconds elapsed);

}  // namespace orv_api::diag
