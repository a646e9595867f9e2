// A forward's listening socket served by the connection's owner thread
// (SshConnection::lend_listener): it accepts, reads the SOCKS5 handshake,
// opens the channel and relays, all without a hand-off between threads.
#pragma once

#include <poll.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forward_socks.hpp"
#include "loop.hpp"
#include "orv_ssh/session.hpp"

namespace orv_ssh::session::detail {

// What an answer to a direct-tcpip open means for a tunnel.
std::expected<void, TunnelOpenError> tunnel_open_outcome(const ChannelMsg& m);

class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
 public:
  ListenerCore(std::shared_ptr<Loop> loop, LentListener params, std::function<void()> returned);
  ~ListenerCore();

  // ---- any thread ----
  // Ends the lease and waits (about two seconds at most) until the owner
  // thread no longer watches the fd.
  void close();

  // ---- owner thread ----
  // Appends what to watch; on_events() gets the same entries back.
  void watch(std::vector<pollfd>& fds);
  void on_events(const pollfd* fds);
  std::optional<Clock::time_point> deadline() const;
  void expire(Clock::time_point now);
  // The lease is over: connections end and `returned` runs. Idempotent.
  void end();
  bool ended() const { return ended_; }
  int fd() const { return params_.fd; }

 private:
  struct Handshake {
    int fd = -1;
    forward::socks::Parser parser;
    std::string field;  // what has arrived of the parser's next field
    // The method choice, kept back while the request has come with the
    // greeting: it then leaves with the final reply, one write for both.
    std::string held;
    Clock::time_point deadline;
  };
  struct Opening {
    std::uint64_t id = 0;
    int fd = -1;  // the accepted socket; the channel relays a duplicate
    std::string host;
    std::uint16_t port = 0;
    std::weak_ptr<ChannelCore> core;
    std::string held;  // goes before the reply to a failed open
    Clock::time_point deadline;
    std::function<void()> release;  // counts the connection down, once
  };

  void accept_ready();
  // False once the handshake is over (passed on or given up).
  bool read_handshake(Handshake& h);
  // `held` goes before the final reply; `early` is what the client sent
  // after its request, for the channel.
  void start_open(int fd, std::string host, std::uint16_t port, std::string held,
                  std::string_view early);
  void open_answered(std::uint64_t id, std::expected<void, TunnelOpenError> outcome);
  // Gives up a connection before its relay: the reply (if any), then the end.
  void drop(int fd, std::string_view reply);

  std::shared_ptr<Loop> loop_;
  LentListener params_;
  std::function<void()> returned_;
  bool ended_ = false;
  // Connections taken and not yet ended; a relay's end, on the owner thread
  // too, counts down even after the lease is gone.
  std::shared_ptr<std::size_t> live_ = std::make_shared<std::size_t>(0);
  std::optional<Clock::time_point> paused_until_;  // after an accept error other than "none waiting"
  std::vector<Handshake> handshakes_;
  std::vector<Opening> openings_;
  std::vector<std::weak_ptr<ChannelCore>> relays_;
  std::uint64_t next_id_ = 1;
  std::size_t watched_handshakes_ = 0;
  bool watched_listener_ = false;
};

}  // namespace orv_ssh::session::detail
