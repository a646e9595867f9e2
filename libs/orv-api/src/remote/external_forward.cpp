// The one-connection loopback port that a viewer of a server behind an SSH
// server connects to, and the opener of the tunnel stream behind it.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "orv_api/core.hpp"
#include "orv_api/remote/external.hpp"
#include "orv_api/ssh/inner.hpp"

namespace orv_api::remote_external {
namespace {

using asio::ip::tcp;
using orv_vnc::negotiate::IoBox;

// Binds a tunnel to the SSH connection it runs through. It shares ownership of the core and of the
// SSH service, so both stay alive for as long as a forwarder holds the opener.
class LeasedOpener final : public TunnelOpener {
 public:
  LeasedOpener(std::shared_ptr<Core> core, std::shared_ptr<ssh::Inner> ssh)
      : core_(std::move(core)), ssh_(std::move(ssh)) {}
  asio::awaitable<std::expected<IoBox, std::string>> open(std::string server_id, std::string host,
                                                          std::uint16_t port) override {
    // The focused window is looked up when open is called, and forward calls it only after a
    // viewer has been accepted. The window is therefore the one in front at that moment, not the
    // one in front when the port was set up.
    return remote::open_leased(ssh_, core_->focused_window(), std::move(server_id), std::move(host), port);
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<ssh::Inner> ssh_;
};

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
    return v6.is_loopback();
  }
  return false;
}

// Whether the kernel's socket table says the connecting socket (local port
// `peer`, connected to `ours`) belongs to this user: any local process can
// reach a loopback port, and the tunnel must serve only the user's viewer.
bool owned_by_user(std::uint16_t peer, std::uint16_t ours) {
  char want_local[8];
  char want_remote[8];
  // The table prints ports as four upper-case hex digits after a colon, so port 8080 is looked for
  // as ":1F90". Five characters and the terminator fit the eight-byte buffers.
  std::snprintf(want_local, sizeof want_local, ":%04X", peer);
  std::snprintf(want_remote, sizeof want_remote, ":%04X", ours);
  const auto uid = std::to_string(::getuid());
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      // Splitting on blanks puts the local address in field 1, the remote address in field 2 and
      // the uid in field 7. A shorter line leaves field 7 empty and is skipped.
      std::array<std::string, 8> f;
      for (auto& x : f) fields >> x;
      if (f[7].empty()) continue;
      // The row wanted is the viewer's own end, where its port is local and ours is remote. The
      // accepted end of the same connection has the two swapped and does not match. No matching
      // row, or an unreadable table, counts as not owned.
      if (f[1].ends_with(want_local) && f[2].ends_with(want_remote)) return f[7] == uid;
    }
  }
  return false;
}

// Copies one direction; a failure throws, so that the awaitable operator
// cancels the other direction.
asio::awaitable<void> viewer_to_tunnel(tcp::socket& viewer, orv_vnc::negotiate::Io& tunnel) {
  std::array<std::uint8_t, 8192> buf;
  for (;;) {
    std::error_code ec;
    const auto n = co_await viewer.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // The viewer has finished sending but may still be reading. Only the tunnel's sending side is
    // ended and the coroutine returns normally, so the other direction runs on until it ends by
    // itself.
    if (ec == asio::error::eof) {
      co_await tunnel.shutdown();
      co_return;
    }
    if (ec) throw std::system_error(ec);
    // The whole chunk is written before the next read, so a slow tunnel slows the viewer down and
    // no more than 8192 bytes are held here.
    auto done = co_await tunnel.write_all(std::span<const std::uint8_t>(buf.data(), n));
    if (!done) throw std::system_error(done.error());
  }
}

asio::awaitable<void> tunnel_to_viewer(orv_vnc::negotiate::Io& tunnel, tcp::socket& viewer) {
  std::array<std::uint8_t, 8192> buf;
  for (;;) {
    auto n = co_await tunnel.read_some(buf);
    if (!n) throw std::system_error(n.error());
    // Zero bytes mean that the tunnel has ended. The viewer is told by a half-close, and what it
    // still sends keeps flowing through viewer_to_tunnel.
    if (*n == 0) {
      std::error_code ignored;
      viewer.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    co_await asio::async_write(viewer, asio::buffer(buf.data(), *n), asio::use_awaitable);
  }
}

asio::awaitable<void> forward(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<TunnelOpener> opener,
                              std::string server_id, std::string host, std::uint16_t port,
                              std::chrono::seconds window) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  const std::uint16_t ours = acceptor->local_endpoint().port();
  asio::steady_timer deadline(executor, window);
  // Closing the acceptor makes the pending accept fail, which ends the loop below. The handler
  // holds its own reference to the acceptor, and a cancelled timer arrives with an error and
  // closes nothing.
  deadline.async_wait([acceptor](std::error_code ec) {
    if (ec) return;
    std::error_code ignored;
    acceptor->close(ignored);
  });
  std::optional<tcp::socket> viewer;
  while (!viewer) {
    std::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // An accept error of whatever kind ends the forwarder, the closed acceptor after the deadline
    // included.
    if (ec) co_return;
    const auto peer = socket.remote_endpoint(ec);
    // A connection that fails a test is closed when its socket goes out of scope, and the loop
    // accepts again. The deadline is not extended, so refused connections cannot lengthen the
    // window.
    if (!ec && is_loopback(peer.address()) && owned_by_user(peer.port(), ours)) {
      viewer.emplace(std::move(socket));
    }
  }
  // From here the window no longer applies, and a connected viewer may stay as long as it likes.
  // Closing the acceptor as well makes the port good for one viewer only.
  deadline.cancel();
  {
    std::error_code ignored;
    acceptor->close(ignored);
  }
  // The tunnel is opened only once a viewer is there, so an unused port never costs one. If
  // opening fails, the viewer sees its connection closed.
  auto tunnel = co_await opener->open(std::move(server_id), std::move(host), port);
  if (!tunnel) co_return;
  try {
    // Waits until both directions have returned. If either throws, the other is cancelled and the
    // exception ends up in the empty handler, since a broken connection is a normal end here.
    co_await (viewer_to_tunnel(*viewer, **tunnel) && tunnel_to_viewer(**tunnel, *viewer));
  } catch (const std::exception&) {
  }
  std::error_code ignored;
  viewer->close(ignored);
}

}  // namespace

std::shared_ptr<TunnelOpener> leased_opener(std::shared_ptr<Core> core, std::shared_ptr<ssh::Inner> ssh) {
  return std::make_shared<LeasedOpener>(std::move(core), std::move(ssh));
}

// Returns once the port is listening, so the caller can start the viewer at once: an early
// connection waits in the backlog until the coroutine accepts it.
std::expected<std::uint16_t, std::error_code> start_forwarder(asio::io_context& io,
                                                             std::shared_ptr<TunnelOpener> opener,
                                                             std::string server_id, std::string host,
                                                             std::uint16_t port, std::chrono::seconds window) {
  std::error_code ec;
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  // Port 0 lets the kernel pick a free one, which is why the real number is read back from
  // local_endpoint before the acceptor is moved away.
  const tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(any_port.protocol(), ec);
  if (!ec) acceptor->bind(any_port, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  const auto bound = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected(ec);
  // One strand: the deadline closes the acceptor the accept loop waits on.
  asio::co_spawn(asio::make_strand(io), forward(std::move(acceptor), std::move(opener), std::move(server_id), std::move(host), port, window),
                 asio::detached);
  return bound.port();
}

}  // namespace orv_api::remote_external
