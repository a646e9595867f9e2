// The listener-wide state every connection task shares, the task of one
// accepted connection, and the MCP session it runs once verified.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "async.hpp"
#include "orv_mcp/auth.hpp"
#include "orv_mcp/listener.hpp"

namespace orv_mcp::conn {

struct Shared {
  std::string app_version;
  listener::Duration hello_timeout{};
  listener::Duration rotate_timeout{};
  listener::Duration pair_timeout{};
  listener::Duration heartbeat{};
  std::mutex backoff_mu;
  auth::Backoff backoff;
  std::shared_ptr<backend::McpBackend> backend;
  std::shared_ptr<identity::PeerCheck> peer_check;
  std::shared_ptr<orv_core::BlockingPool> pool;
  std::mutex conns_mu;
  // connection id -> (client id, session token)
  std::map<std::string, std::pair<std::string, CancelToken>> conns;

  Shared(const listener::ListenerOptions& options, std::shared_ptr<backend::McpBackend> b);

  std::size_t close_client(const std::string& client_id);
  std::size_t active();
  std::size_t close_all();
};

// "k-" and 12 hexadecimal digits of 6 random bytes.
std::string new_connection_id();

// Runs one accepted connection to its end; the socket's peer has `cred`.
detail::awaitable<void> serve_stream(std::shared_ptr<detail::Socket> socket, identity::PeerCred cred,
                                     std::shared_ptr<Shared> shared, CancelToken token);

// Carries a verified session until it ends.
detail::awaitable<backend::CloseWhy> run_session(std::shared_ptr<detail::Socket> socket,
                                                 std::shared_ptr<detail::LineReader> reader,
                                                 const backend::SessionCtx& ctx,
                                                 std::shared_ptr<backend::McpBackend> backend,
                                                 listener::Duration heartbeat, CancelToken token);

}  // namespace orv_mcp::conn
