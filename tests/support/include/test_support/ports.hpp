// Loopback ports for test peers.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace test_support {

// A port on 127.0.0.1 that was free a moment ago (bound and released, so
// another program may take it meanwhile: peers that must own their port
// confirm it, as Sshd does), below the range the system picks ports from
// itself where it can be. `type` is SOCK_STREAM or SOCK_DGRAM.
std::uint16_t free_port(int type = SOCK_STREAM);

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool tcp_open(std::uint16_t port);

// True when the process `pid` itself holds a socket listening for TCP on
// `port` of 127.0.0.1 or of every address (with SOCK_DGRAM: a UDP socket
// bound there). For peers that do not log that they listen: another program
// that took the port between free_port() and the peer's bind also answers on
// it, while the peer fails.
bool listens(pid_t pid, std::uint16_t port, int type = SOCK_STREAM);

class Process;
// Waits until `server` holds its listening socket on `port` (true), or has
// ended or `limit` has passed (false).
bool comes_up_on(Process& server, std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A listening TCP socket on 127.0.0.1 (address reuse on) at a port of the
// system's choice, written to `port`; the caller owns it. -1 on failure.
int listen_loopback(std::uint16_t& port, int backlog = 16);
// A TCP socket connected to 127.0.0.1:`port`, or -1.
int connect_loopback(std::uint16_t port);

// A TCP listener on 127.0.0.1 that accepts connections and never writes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
