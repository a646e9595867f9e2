// The SSH agent protocol as this library speaks it: length-prefixed frames
// whose first byte is the message type, read and written with a deadline,
// and the identities request. Frames above kMaxFrame are refused unread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ssh/agent.hpp"

namespace orv_ssh::agent::protocol {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;

// OpenSSH's agent refuses larger messages too.
inline constexpr std::size_t kMaxFrame = 256 * 1024;

enum class Error : std::uint8_t {
  Timeout,    // the deadline passed first
  Cancelled,  // the cancel descriptor became readable first
  Refused,    // the agent answered SSH_AGENT_FAILURE
  Closed,     // the peer closed the connection or the socket failed
  Malformed,  // a frame or answer that breaks the protocol
};

// A short English description, for be.ssh.agent.replyError.
std::string_view describe(Error error);

// One frame's body (type byte first, never empty). A `cancel_fd` of -1 is
// none; Clock::time_point::max() waits without end.
std::expected<std::string, Error> read_frame(int fd, Clock::time_point deadline, int cancel_fd = -1);
std::expected<void, Error> write_frame(int fd, std::string_view body, Clock::time_point deadline,
                                       int cancel_fd = -1);

// The agent's identities in its order; the whole exchange within `limit`.
std::expected<std::vector<Identity>, Error> request_identities(int fd, std::chrono::milliseconds limit);

// The body of an identities answer holding these identities.
std::string identities_answer(const std::vector<Identity>& identities);

}  // namespace orv_ssh::agent::protocol
