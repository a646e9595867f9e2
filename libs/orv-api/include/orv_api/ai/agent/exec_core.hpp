// One approved command on the SSH connection a terminal tab already holds:
// a fresh exec channel, every piece of output handed on as it arrives, the
// command signalled (TERM, then its channel closed 2 seconds later) when the
// caller stops it or its time limit passes, one more try when a channel could
// not be used, and what went wrong as a code and a sentence. Runs on the
// calling thread, which it blocks; never on a thread of the network runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "orv_ssh/exec.hpp"

namespace orv_ssh::session {
class SshConnection;
}

namespace orv_api::ai::agent::exec_core {

inline constexpr std::size_t kCapture = 262144;  // kept per stream
inline constexpr std::chrono::seconds kGrace{2};
inline constexpr std::chrono::milliseconds kRetryPause{500};
inline constexpr std::uint64_t kKillAfterSec = 5;   // the server's timeout -k
inline constexpr std::uint64_t kWrapperSlackSec = 6;

struct RemoteRunResult {
  std::optional<orv_ssh::exec::ExecOutcome> outcome;  // an attempt ran to its end
  bool cancelled = false;                             // the stop or the time limit ended it
  std::string_view failure_code;                      // "execRefused", "connectionLost", "channelBusy"
  std::optional<std::string> failure_text;            // no attempt could run the command
  bool timed_out = false;                             // the time limit, not a stop
};

// Each piece of output in arrival order: (standard error, bytes).
using Sink = std::function<void(bool, std::string_view)>;

// `stop` ends a running command; `after_attempt` runs after every attempt;
// `stop_query` says between attempts whether the caller has a stop reason,
// in which case no second attempt is made. `idle`, when given, runs once
// the command has been quiet for `kIdleTick` after output the sink took, so
// a caller that holds output back lets it go while the command runs on.
inline constexpr std::chrono::milliseconds kIdleTick{100};
RemoteRunResult run_remote(orv_ssh::session::SshConnection& connection, std::string_view command,
                           std::chrono::seconds limit, std::stop_token stop, const Sink& sink,
                           const std::function<void()>& after_attempt, const std::function<bool()>& stop_query,
                           const std::function<void()>& idle = {});

// What is sent for a prepared command (and its script, which runs in its
// place through "sh -c"). With the server's `timeout` program the server
// enforces the limit itself ("exec timeout -k 5 <limit> <line>", the line handed
// to the user's shell) and this side waits 6 seconds longer.
struct CommandLine {
  std::string sent;
  bool wrapped = false;
  std::chrono::seconds local_limit{0};
};
CommandLine command_line(std::string_view command, const std::optional<std::string>& script, bool has_timeout,
                         std::uint64_t timeout_sec);

// Whether the server's `timeout` ended a wrapped command: it exited with 124
// (terminated) or 137, or died by KILL itself (its kill reaches its own
// process group), no earlier than half a second before the limit.
bool remote_timeout(bool wrapped, const orv_ssh::exec::ExecOutcome& outcome, std::uint64_t timeout_sec,
                    std::uint64_t duration_ms);

// Whether the server has a usable `timeout` program. Any failure is a no.
bool probe_timeout(orv_ssh::session::SshConnection& connection);

}  // namespace orv_api::ai::agent::exec_core
