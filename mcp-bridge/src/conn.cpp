/*
 * Opens the stream to the program's Unix socket and hands it out once the kernel has named the
 * server's user as our own. connect retries while the queue is full, then gives the descriptor to
 * a Transport, which owns it from then on. One thread may read while another closes: the limit and
 * the closed flag are atomics, and the number goes back in the destructor. off_by_policy stands
 * apart and reads a note file beside the socket.
 */
#include "conn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <thread>

namespace vmcp::conn {

Transport::~Transport() { ::close(fd_); }

std::expected<std::size_t, io::Error> Transport::read(char* buf, std::size_t size) {
  // A connection closed on this side reads as end of stream (0 bytes), not as an error.
  if (closed_.load()) return 0;
  return io::read_fd(fd_, buf, size, limit_ms_.load());
}

std::expected<void, io::Error> Transport::write_all(std::string_view bytes) {
  if (closed_.load()) return std::unexpected(io::Error{io::ErrKind::Other, io::os_text(EPIPE)});
  return io::write_all_fd(fd_, bytes, true);
}

void Transport::close() {
  // The descriptor itself stays until the last holder lets go, so a reader
  // on another thread never meets a number reused for something else.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

void Transport::set_time_limit(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) {
    limit_ms_.store(-1);
    return;
  }
  limit_ms_.store(static_cast<int>(std::min<long long>(limit->count(), INT_MAX)));
}

namespace {
// 1500 ms becomes 1 s and 500000 µs; zero turns the time-out off, which is how connect restores
// plain blocking sends.
void send_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

std::expected<std::shared_ptr<Transport>, ConnectFailure> connect(const std::string& endpoint, Busy busy) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (endpoint.empty()) return std::unexpected(ConnectFailure{FailKind::Failed, "no socket path given"});
  // One byte must remain for the terminating NUL, which the zeroed addr supplies.
  if (endpoint.size() >= sizeof addr.sun_path) {
    return std::unexpected(ConnectFailure{FailKind::Failed, "socket path too long: " + endpoint});
  }
  std::memcpy(addr.sun_path, endpoint.data(), endpoint.size());
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ConnectFailure{FailKind::Failed, io::os_text(errno)});
    // A blocking connect to a full queue waits for the send time-out.
    send_timeout(fd, busy.wait);
    const auto began = std::chrono::steady_clock::now();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      send_timeout(fd, std::chrono::milliseconds(0));
      break;
    }
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED) return std::unexpected(ConnectFailure{FailKind::NotRunning, io::os_text(err)});
    if (err == EACCES) return std::unexpected(ConnectFailure{FailKind::Refused, "access denied: " + io::os_text(err)});
    if (err != EAGAIN) return std::unexpected(ConnectFailure{FailKind::Failed, io::os_text(err)});
    if (attempt >= busy.attempts) return std::unexpected(ConnectFailure{FailKind::Failed, "the socket stayed busy"});
    // Keeps attempts busy.wait apart even when connect fails at once; with the defaults, 20 tries
    // of 500 ms end after about 10 s.
    std::this_thread::sleep_until(began + busy.wait);
  }
  // Takes the descriptor before the checks, so that both refusals below close it.
  auto transport = std::make_shared<Transport>(fd);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected(ConnectFailure{FailKind::Failed, "cannot verify the server: " + io::os_text(errno)});
  }
  if (cred.uid != ::getuid()) {
    return std::unexpected(ConnectFailure{FailKind::Refused, "socket server runs as another user"});
  }
  return transport;
}

bool off_by_policy(const std::string& endpoint) {
  const int fd = ::open((endpoint + ".off").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[64];
  const ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return false;
  buf[got] = '\0';
  long pid = 0;
  char end = '\0';
  // A newline must follow the number: "policy 4242" without one converts a single item and is
  // refused. Zero or a negative number would make kill address process groups.
  if (std::sscanf(buf, "policy %ld%c", &pid, &end) != 2 || end != '\n' || pid <= 0 || pid > INT_MAX) return false;
  // Signal 0 sends nothing and tests existence; EPERM means the process is there but belongs to
  // another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace vmcp::conn
