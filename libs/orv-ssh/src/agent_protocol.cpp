/*
 * Exchanges agent messages as frames, a four-byte length followed by a body whose first byte is
 * the type. read_frame and write_frame handle the framing on top of read_exact and write_all,
 * which call wait_ready before each non-blocking transfer. One absolute deadline and an optional
 * cancel descriptor pass through all these layers. request_identities combines them into a full
 * query, and identities_answer builds the body that parse_identities reads.
 */
#include "agent_protocol.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "wire.hpp"

namespace orv_ssh::agent::protocol {
namespace {

// Waits until `fd` is ready for `events`, the deadline passes or the cancel
// descriptor becomes readable.
std::expected<void, Error> wait_ready(int fd, short events, Clock::time_point deadline, int cancel_fd) {
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up, so 0.4 ms left becomes 1; rounding down would give 0 and report a timeout
      // early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(Error::Timeout);
      // A longer wait is cut to what poll accepts, and the loop then waits again for the rest.
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const int n = ::poll(fds, cancel_fd >= 0 ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::Closed);
    }
    if (n == 0) continue;  // the deadline check above ends the wait
    // Tested before the socket, so cancellation wins when both are ready.
    if (cancel_fd >= 0 && fds[1].revents != 0) return std::unexpected(Error::Cancelled);
    // Any event counts, including a hangup or error, which the following recv or send then
    // reports.
    if (fds[0].revents != 0) return {};
  }
}

std::expected<void, Error> read_exact(int fd, char* out, std::size_t n, Clock::time_point deadline,
                                      int cancel_fd) {
  while (n > 0) {
    if (auto ready = wait_ready(fd, POLLIN, deadline, cancel_fd); !ready) return ready;
    // Readiness can be stale by the time of the call. MSG_DONTWAIT returns to wait_ready in that
    // case instead of blocking past the deadline or a cancel.
    const ssize_t r = ::recv(fd, out, n, MSG_DONTWAIT);
    if (r == 0) return std::unexpected(Error::Closed);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(Error::Closed);
    }
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

std::expected<void, Error> write_all(int fd, std::string_view bytes, Clock::time_point deadline,
                                     int cancel_fd) {
  while (!bytes.empty()) {
    if (auto ready = wait_ready(fd, POLLOUT, deadline, cancel_fd); !ready) return ready;
    // May accept only part: if 6 of 10 bytes go out, the loop waits again and sends the other 4.
    const ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(Error::Closed);
    }
    bytes.remove_prefix(static_cast<std::size_t>(r));
  }
  return {};
}

// Accepts the whole reply or nothing; one bad entry discards those already read.
std::expected<std::vector<Identity>, Error> parse_identities(std::string_view body) {
  wire::Reader in(body);
  const auto type = in.u8();
  if (type && *type == kFailure) return std::unexpected(Error::Refused);
  if (!type || *type != kIdentitiesAnswer) return std::unexpected(Error::Malformed);
  const auto count = in.u32();
  if (!count) return std::unexpected(Error::Malformed);
  std::vector<Identity> out;
  // The count is the agent's claim, so no memory is reserved from it. A count of 5 with only 3
  // entries ends as Malformed at the fourth.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto blob = in.string(kMaxFrame);
    if (!blob || blob->empty()) return std::unexpected(Error::Malformed);
    const auto comment = in.string(kMaxFrame);
    if (!comment) return std::unexpected(Error::Malformed);
    out.push_back(Identity{std::string(*blob), std::string(*comment)});
  }
  // Bytes left after the announced entries mean that count and content disagree.
  if (!in.empty()) return std::unexpected(Error::Malformed);
  return out;
}

}  // namespace

std::string_view describe(Error error) {
  switch (error) {
    case Error::Timeout:
      return "no answer in time";
    case Error::Cancelled:
      return "cancelled";
    case Error::Refused:
      return "agent refused the request";
    case Error::Closed:
      return "agent connection failed";
    case Error::Malformed:
      return "unexpected agent reply";
  }
  return "unexpected agent reply";
}

// Returns the body without its length. An error may leave part of a frame consumed, so the stream
// cannot be read on from there.
std::expected<std::string, Error> read_frame(int fd, Clock::time_point deadline, int cancel_fd) {
  char header[4];
  if (auto r = read_exact(fd, header, sizeof header, deadline, cancel_fd); !r) {
    return std::unexpected(r.error());
  }
  wire::Reader in(std::string_view(header, sizeof header));
  const std::uint32_t len = *in.u32();
  // Checked before the body is allocated. Refusing 0 also guarantees callers a type byte.
  if (len == 0 || len > kMaxFrame) return std::unexpected(Error::Malformed);
  std::string body(len, '\0');
  if (auto r = read_exact(fd, body.data(), len, deadline, cancel_fd); !r) return std::unexpected(r.error());
  return body;
}

std::expected<void, Error> write_frame(int fd, std::string_view body, Clock::time_point deadline,
                                       int cancel_fd) {
  if (body.empty() || body.size() > kMaxFrame) return std::unexpected(Error::Malformed);
  wire::Writer out;
  // A length-prefixed string has the same layout as a frame, so the writer adds the header.
  out.string(body);
  return write_all(fd, out.data(), deadline, cancel_fd);
}

std::expected<std::vector<Identity>, Error> request_identities(int fd, std::chrono::milliseconds limit) {
  // Sending and receiving share this deadline: with a limit of 5 s, 2 s spent sending leave 3 s
  // for the reply.
  const auto deadline = Clock::now() + limit;
  const char request[] = {static_cast<char>(kRequestIdentities)};
  if (auto sent = write_frame(fd, std::string_view(request, 1), deadline); !sent) {
    return std::unexpected(sent.error());
  }
  auto reply = read_frame(fd, deadline);
  if (!reply) return std::unexpected(reply.error());
  return parse_identities(*reply);
}

// Yields only the body; write_frame adds the length. An empty list still gives five bytes, the
// type and a count of 0.
std::string identities_answer(const std::vector<Identity>& identities) {
  wire::Writer out;
  out.u8(kIdentitiesAnswer);
  out.u32(static_cast<std::uint32_t>(identities.size()));
  for (const Identity& id : identities) {
    out.string(id.blob);
    out.string(id.comment);
  }
  return out.take();
}

}  // namespace orv_ssh::agent::protocol
