/*
 * Relays TCP connections from a loopback port to a target port and disturbs them on demand. One
 * thread accepts and dials the target; each pair of sockets then gets a Link and a pump thread
 * that copies both ways. The control methods set atomic flags and, where a sleeping pump must
 * notice, write to its wake pipe. mutex_ guards the lists of links and pumps.
 */
#include "test_support/fault_relay.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "test_support/ports.hpp"

namespace test_support {

// Shared by links_ and the pump thread; the last owner closes what is still open.
struct FaultRelay::Link {
  int client = -1;
  int server = -1;
  int wake[2] = {-1, -1};  // a byte here makes the pump look at the flags again
  std::atomic<bool> cut{false};
  ~Link() {
    for (int fd : {client, server, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

// Closes with a reset, as a broken network shows itself to both ends.
void reset(int& fd) {
  if (fd < 0) return;
  // Lingering for zero seconds makes close() drop unsent data and send a reset instead of an
  // orderly end.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  // Keeps ~Link() from closing the number again, which may belong to another socket by then.
  fd = -1;
}

}  // namespace

FaultRelay::FaultRelay(std::uint16_t target) : target_(target) {
  listener_ = listen_loopback(port_);
  accept_ = std::thread([this] { accept_loop(); });
}

FaultRelay::~FaultRelay() {
  ::shutdown(listener_, SHUT_RDWR);
  // Once the accept thread has ended, no new link can appear behind the cut below.
  accept_.join();
  ::close(listener_);
  cut();
  std::list<std::thread> pumps;
  {
    // The threads are joined without the lock, because each pump takes it to remove its link.
    std::lock_guard lock(mutex_);
    pumps.swap(pumps_);
  }
  for (auto& t : pumps) t.join();
}

void FaultRelay::wake_all() {
  std::lock_guard lock(mutex_);
  for (auto& link : links_) {
    const char b = 1;
    if (::write(link->wake[1], &b, 1) < 0) {
      // The pipe is full: the pump is awake already.
    }
  }
}

void FaultRelay::cut() {
  {
    std::lock_guard lock(mutex_);
    // The flags are set before the wake, and the lock is released in between because wake_all()
    // takes it again.
    for (auto& link : links_) link->cut = true;
  }
  wake_all();
}

// One budget for the whole relay, counting bytes from client to target; 0 means no limit.
void FaultRelay::cut_after_up(std::uint64_t bytes) { cut_budget_ = bytes; }

void FaultRelay::stall(bool on) {
  stalled_ = on;
  wake_all();
}

void FaultRelay::refuse(bool on) { refusing_ = on; }

void FaultRelay::accept_loop() {
  for (;;) {
    int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      // These concern one call or one connection; other errors, such as after the destructor's
      // shutdown, end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (refusing_) {
      reset(accepted);
      continue;
    }
    const int dialed = connect_loopback(target_);
    if (dialed < 0) {
      reset(accepted);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = accepted;
    link->server = dialed;
    // On failure the Link goes out of scope and closes both sockets.
    if (::pipe2(link->wake, O_CLOEXEC | O_NONBLOCK) != 0) continue;
    const int on = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(dialed, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++connections_;
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    pumps_.emplace_back([this, link] { pump(link); });
  }
}

void FaultRelay::pump(const std::shared_ptr<Link>& link) {
  std::string buffer(64 * 1024, '\0');
  // Each direction can end by itself, so a half-closed connection still carries the other one.
  bool up_open = true, down_open = true;
  while ((up_open || down_open) && !link->cut) {
    const bool moving = !stalled_;
    pollfd fds[3] = {{link->wake[0], POLLIN, 0},
                     {link->client, static_cast<short>(moving && up_open ? POLLIN : 0), 0},
                     {link->server, static_cast<short>(moving && down_open ? POLLIN : 0), 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(link->wake[0], drain, sizeof drain) > 0) {
      }
    }
    // The flags may have changed during poll(), so they are checked again before data moves.
    if (link->cut || stalled_) continue;
    for (int side = 1; side <= 2; ++side) {
      if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool up = side == 1;
      const int from = up ? link->client : link->server;
      const int to = up ? link->server : link->client;
      std::size_t want = buffer.size();
      const std::uint64_t budget = up ? cut_budget_.load() : 0;
      // Reading no more than the budget makes the cut exact: with 100000, a full read of 65536
      // leaves 34464 as the next limit.
      if (budget > 0 && budget < want) want = static_cast<std::size_t>(budget);
      const ssize_t n = ::read(from, buffer.data(), want);
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        (up ? up_open : down_open) = false;
        continue;
      }
      std::size_t off = 0;
      while (off < static_cast<std::size_t>(n)) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test.
        const ssize_t w = ::send(to, buffer.data() + off, static_cast<std::size_t>(n) - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
      }
      (up ? up_ : down_) += off;
      if (budget > 0) {
        if (off >= budget) {
          // Cleared, so that later connections run without a limit.
          cut_budget_ = 0;
          link->cut = true;
        } else {
          cut_budget_ = budget - off;
        }
      }
      if (off < static_cast<std::size_t>(n)) link->cut = true;
    }
  }
  reset(link->client);
  reset(link->server);
  std::lock_guard lock(mutex_);
  links_.remove(link);
}

}  // namespace test_support
