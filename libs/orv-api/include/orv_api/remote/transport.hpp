// The byte transports of remote desktops: a direct TCP connection under the
// user's connection time-out, or a direct-tcpip channel over the SSH
// connection of the server a desktop is reached through, leased from the jump
// pool. Every operation is a coroutine on the caller's executor; the SSH
// login runs on a thread of its own, since it may wait for the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "orv_api/ssh/jump_pool.hpp"
#include "orv_vnc/io.hpp"

namespace orv_store::settings {
class SettingsStore;
}

namespace orv_api::ssh {
class Inner;
}

namespace orv_api::remote {

using orv_vnc::negotiate::IoBox;

// A code word ("io", "tunnelFailed", "tunnelRefused") and the rendered text.
struct TransportFailure {
  std::string code;
  std::string message;
};

// Why no lease on the via server's connection was had; the drivers show only
// the message.
struct TunnelFailure {
  enum class Status : std::uint8_t { Failed, Cancelled };
  std::string message;
  Status status = Status::Failed;
};

// The terminal settings' connectTimeoutSec (0 counts as 1); 20 seconds when
// the settings can't be read.
std::chrono::seconds dial_timeout(const orv_store::settings::SettingsStore& settings);

// Resolves and connects within `limit`, Nagle off.
asio::awaitable<std::expected<IoBox, TransportFailure>> dial(std::string host, std::uint16_t port,
                                                             std::chrono::seconds limit);

// A lease on the via server's SSH connection, reached through its own jump
// chain; login questions are asked in `window`. Cancelling the coroutine
// cancels the login.
asio::awaitable<std::expected<jump::JumpLease, TunnelFailure>> acquire_tunnel(std::shared_ptr<ssh::Inner> ssh,
                                                                              std::string via_id,
                                                                              std::string window,
                                                                              std::string session_id);

// A direct-tcpip channel to host:port over the leased connection, once the
// SSH server has confirmed it.
asio::awaitable<std::expected<IoBox, TransportFailure>> open_channel(const jump::JumpLease& lease,
                                                                     std::string host, std::uint16_t port);

// A channel stream that keeps its lease: dropping it closes the channel
// first, then hands the lease back.
IoBox leased(jump::JumpLease lease, IoBox stream);

// A leased stream to host:port through the saved server `server_id`, for
// the external viewers; the failure is the message alone.
asio::awaitable<std::expected<IoBox, std::string>> open_leased(std::shared_ptr<ssh::Inner> ssh,
                                                               std::string window, std::string server_id,
                                                               std::string host, std::uint16_t port);

}  // namespace orv_api::remote

namespace orv_api::remote_external {

// What the external-viewer service asks of the remote-desktop service.
class TunnelOpener {
 public:
  virtual ~TunnelOpener() = default;
  virtual asio::awaitable<std::expected<orv_vnc::negotiate::IoBox, std::string>> open(std::string server_id,
                                                                                      std::string host,
                                                                                      std::uint16_t port) = 0;
};

}  // namespace orv_api::remote_external
