// The port-forwarding engine: local and dynamic (SOCKS5) listeners, the byte
// relay, and the client half of remote forwards. It knows nothing of tunnel
// records: its owner hands in counters, an observer and watched cells, and
// reads the counters back.
//
// Listeners, handshakes and the relays of remote forwards run on the caller's
// Asio context and never block it. Opening a channel waits for the
// connection's owner thread without holding a worker; that thread then relays
// the accepted socket of a local or dynamic forward itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_ssh/forward_watch.hpp"
#include "orv_ssh/session.hpp"

namespace asio {
class io_context;
}

namespace orv_ssh::forward {

namespace detail {
class HandoffGate;
}

using ConnectionPtr = std::shared_ptr<session::SshConnection>;
// The tunnel's current connection: none while it reconnects.
using ConnectionWriter = WatchWriter<ConnectionPtr>;
using ConnectionReader = WatchReader<ConnectionPtr>;

// One tunnel's traffic, shared by every connection task of the tunnel.
struct Counters {
  std::atomic<std::uint64_t> active{0};     // connections being served now
  std::atomic<std::uint64_t> total{0};      // connections served since creation
  std::atomic<std::uint64_t> bytes_out{0};  // read from local sockets, sent into the tunnel
  std::atomic<std::uint64_t> bytes_in{0};   // received from the tunnel, written to local sockets

  struct Snapshot {
    std::uint64_t active = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t bytes_in = 0;
  };
  // Each value read on its own, with no consistency between them.
  Snapshot snapshot() const {
    return {active.load(std::memory_order_relaxed), total.load(std::memory_order_relaxed),
            bytes_out.load(std::memory_order_relaxed), bytes_in.load(std::memory_order_relaxed)};
  }
};

// Told about forwarded connections. Called on the Asio context's threads,
// possibly from several at once: must return quickly.
class Observer {
 public:
  virtual ~Observer() = default;
  // Dynamic forwards only: whether the target a SOCKS client asked for may be
  // opened.
  virtual bool target_allowed(std::string_view host, std::uint16_t port) = 0;
  // One connection that reached the point of opening its channel (or, for a
  // remote forward, of connecting its local target). `target` is host ":"
  // port, an IPv6 host without brackets; `why` is empty when `ok`, else one
  // of the failure codes below.
  virtual void connection(std::string_view target, bool ok, std::string_view why) = 0;
};

// Failure codes passed as `why`.
inline constexpr std::string_view kNoConnection = "noConnection";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kProhibited = "prohibited";
inline constexpr std::string_view kTargetFailed = "targetFailed";
inline constexpr std::string_view kGone = "gone";
inline constexpr std::string_view kPolicy = "policy";
inline constexpr std::string_view kRefused = "refused";  // remote forwards: local target unreachable

// Why a local port could not be bound.
struct BindError {
  enum class Kind : std::uint8_t { InUse, Privileged, Other };
  Kind kind = Kind::Other;
  std::string text;  // the error's display text

  static BindError from_error(std::error_code ec);
};

// The time limits of the engine; tests shorten them.
struct Limits {
  std::chrono::milliseconds open_channel{20000};   // direct-tcpip open
  std::chrono::milliseconds socks_handshake{10000};
  std::chrono::milliseconds connect_target{10000};  // remote forwards: local connect
  std::size_t max_connections = 512;                // served at once per listener
};

struct Target {
  std::string host;
  std::uint16_t port = 0;
};

// A bound local port that forwards each accepted connection through the
// current connection of the cell: to `target`, or, without one, to the
// target a SOCKS5 client names.
class LocalListener {
 public:
  struct Params {
    std::string bind_host;  // "localhost" binds 127.0.0.1; brackets around IPv6 are dropped
    std::uint16_t bind_port = 0;
    std::optional<Target> target;  // none: dynamic (SOCKS5)
    ConnectionReader connection;
    std::shared_ptr<Observer> observer;
    std::shared_ptr<Counters> counters;
    Limits limits{};
  };

  // Binds and starts accepting on `io`. A bind host name is resolved on the
  // calling thread: call this off the context's workers.
  static std::expected<std::shared_ptr<LocalListener>, BindError> start(asio::io_context& io,
                                                                        Params params);
  // Without stop(): the accept loop and the relays see their stop signal
  // closed and end on their own, and late answers stay off the context as
  // after stop().
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // The bound address: the IP in text form (IPv6 without brackets) and the
  // real port when 0 was asked for.
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

  // Ends accepting, closes the listening socket and ends the running relays;
  // connections still opening their channel give that up and are closed
  // unreported. Once it returns, nothing the connection's owner thread
  // answers later reaches the context, which may then go. Any thread.
  void stop();

  struct Accept;  // the accept loop's shared state

 private:
  LocalListener() = default;
  std::string host_;
  std::uint16_t port_ = 0;
  StopWriter stop_{false};
  std::shared_ptr<Accept> accept_;
};

namespace remote {

// The route of one remote forward on one connection: each channel the server
// opens for the forwarded port is connected to the local target, confirmed or
// refused, reported and relayed.
class RemoteTarget final : public session::RemoteRoute,
                           public std::enable_shared_from_this<RemoteTarget> {
 public:
  struct Params {
    Target target;
    std::shared_ptr<Counters> counters;
    std::shared_ptr<Observer> observer;
    StopReader stop;
    Limits limits{};
  };
  RemoteTarget(asio::io_context& io, Params params);

  void incoming(session::PendingChannel channel) override;
  // Ends the route: channels that arrive afterwards are refused, running
  // relays end, and once it returns nothing of the route reaches the
  // context. Any thread.
  void close();

 private:
  asio::io_context& io_;
  Params p_;
  std::shared_ptr<detail::HandoffGate> gate_;
};

// Asks the server to listen on (bind host, bind port) and files `target` as
// the route of the bound port; the bound port (the server's choice for 0) or
// the request's failure. Blocks until the server answers or the token stops:
// call it off the context's workers.
std::expected<std::uint16_t, session::ForwardRequestError> start(
    session::SshConnection& connection, std::string_view bind_host, std::uint16_t bind_port,
    std::shared_ptr<RemoteTarget> target, std::stop_token stop = {});

}  // namespace remote

}  // namespace orv_ssh::forward
