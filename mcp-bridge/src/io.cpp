/*
 * Moves bytes over descriptors with poll as the clock: a write waits for room before each piece,
 * and a read waits for data first when it has a limit. Both go round again after EINTR and return
 * failures as Error values, with TimedOut kept apart from system errors, whose text comes from
 * os_text.
 */
#include "io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vmcp::io {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::expected<std::size_t, Error> read_fd(int fd, char* buf, std::size_t size, int limit_ms) {
  for (;;) {
    if (limit_ms >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, limit_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error{ErrKind::Other, os_text(errno)});
      }
      if (r == 0) return std::unexpected(Error{ErrKind::TimedOut, "read timed out"});
    }
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A reset connection counts as end of input, like an orderly close.
    if (errno == ECONNRESET) return 0;
    return std::unexpected(Error{ErrKind::Other, os_text(errno)});
  }
}

std::expected<void, Error> write_all_fd(int fd, std::string_view bytes, bool socket,
                                        std::chrono::milliseconds stall) {
  // A chunk no larger than a pipe's atomic size never blocks once poll has
  // seen room, so a blocking descriptor cannot hang us past the stall limit.
  constexpr std::size_t kChunk = 4096;
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(stall.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error{ErrKind::Other, os_text(errno)});
    }
    if (r == 0) return std::unexpected(Error{ErrKind::TimedOut, "write stalled"});
    // A socket can be offered everything left, because MSG_DONTWAIT makes send take what fits and
    // return.
    const std::size_t size = socket ? bytes.size() : std::min(bytes.size(), kChunk);
    const ssize_t n = socket ? ::send(fd, bytes.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, bytes.data(), size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(Error{ErrKind::Other, os_text(errno)});
    }
    if (n == 0) return std::unexpected(Error{ErrKind::Other, "write moved no byte"});
    // Each piece gets a new stall limit: 10000 bytes to a pipe go as 4096, 4096 and 1808 when
    // every write is complete.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vmcp::io
