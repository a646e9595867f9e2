// The per-user Unix socket the bridge connects to: where it lies, the
// listener that accepts connections and starts one connection task each,
// and the handle with which the service closes clients and stops it all.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orv_core/envvar.hpp"
#include "orv_core/pool.hpp"
#include "orv_mcp/backend.hpp"
#include "orv_mcp/identity.hpp"

namespace asio {
class io_context;
}

namespace orv_mcp::listener {

namespace fs = std::filesystem;
using Duration = std::chrono::steady_clock::duration;

struct ListenerOptions {
  std::string app_version;
  std::optional<fs::path> endpoint;  // else the per-user socket path
  Duration hello_timeout = std::chrono::seconds(5);
  Duration heartbeat = std::chrono::seconds(10);
  Duration backoff_base = std::chrono::seconds(1);
  Duration backoff_max = std::chrono::seconds(60);
  Duration rotate_timeout = std::chrono::seconds(60);
  Duration pair_timeout = std::chrono::seconds(10);
  std::shared_ptr<identity::PeerCheck> peer_check;
  // Runs the inspections of connecting processes; never a runtime thread.
  std::shared_ptr<orv_core::BlockingPool> pool;
  std::size_t max_connections = 8;

  // The defaults, a fresh OsPeerCheck and an elastic "mcp-call" pool.
  static ListenerOptions from_env(std::string app_version);
};

enum class ErrorKind : std::uint8_t { Io, FirstInstance, Socket };

struct ListenError {
  ErrorKind kind;
  std::string message;
};

inline constexpr std::size_t kMaxSocketPath = 107;

// $XDG_RUNTIME_DIR when it is absolute and a 0700 folder of this user's (not
// a link), else a "varnhelm-<uid>" folder in the temporary folder that passes
// the same check (made 0700 when missing); then the socket name of `uid`.
// Paths longer than 107 bytes are refused.
std::expected<fs::path, ListenError> socket_path(std::uint32_t uid, const orv_core::envvar::Lookup& env);

class ListenerHandle {
 public:
  struct State;

  ListenerHandle(ListenerHandle&&) noexcept;
  ListenerHandle& operator=(ListenerHandle&&) noexcept;
  ListenerHandle(const ListenerHandle&) = delete;
  ListenerHandle& operator=(const ListenerHandle&) = delete;
  // Stops the listener without waiting, removing its socket.
  ~ListenerHandle();

  const fs::path& endpoint() const;
  // How many sessions' tokens were fired.
  std::size_t close_client(const std::string& client_id);
  std::size_t active_connections() const;
  std::size_t close_all();
  // Fires the root token, waits at most 5 seconds for the accept loop and
  // removes the socket. Blocks: not for a thread of the runtime.
  void shutdown();

 private:
  friend std::expected<ListenerHandle, ListenError> start(asio::io_context&, ListenerOptions,
                                                          std::shared_ptr<backend::McpBackend>);
  explicit ListenerHandle(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Binds the socket (a stale socket of ours is replaced; a live one is tried
// 11 times, 200 ms apart), makes it 0600 and starts the accept loop on `io`.
std::expected<ListenerHandle, ListenError> start(asio::io_context& io, ListenerOptions options,
                                                 std::shared_ptr<backend::McpBackend> backend);

}  // namespace orv_mcp::listener
