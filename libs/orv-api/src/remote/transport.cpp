#include "orv_api/remote/transport.hpp"

#include <thread>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "orv_api/remote/session.hpp"
#include "orv_api/remote/strand.hpp"
#include "orv_api/ssh/inner.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/records.hpp"
#include "orv_store/settings.hpp"
#include "orv_vnc/tcp.hpp"

namespace orv_api::remote {
namespace {

using orv_vnc::negotiate::IoDone;
using orv_vnc::negotiate::IoRead;
using Local = asio::local::stream_protocol;

// One end of the socket pair that relays an SSH channel.
class ChannelIo final : public orv_vnc::negotiate::Io {
 public:
  explicit ChannelIo(Local::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<IoRead> read_some(std::span<std::uint8_t> buf) override {
    std::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) co_return std::unexpected(ec);
    co_return n;
  }
  asio::awaitable<IoDone> write_all(std::span<const std::uint8_t> bytes) override {
    std::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec);
    co_return IoDone{};
  }
  asio::awaitable<IoDone> flush() override { co_return IoDone{}; }
  asio::awaitable<IoDone> shutdown() override {
    std::error_code ec;
    socket_.shutdown(Local::socket::shutdown_send, ec);
    if (ec) co_return std::unexpected(ec);
    co_return IoDone{};
  }

 private:
  Local::socket socket_;
};

// The stream first, so that dropping closes the channel before the lease goes.
class LeasedIo final : public orv_vnc::negotiate::Io {
 public:
  LeasedIo(jump::JumpLease lease, IoBox stream) : lease_(std::move(lease)), stream_(std::move(stream)) {}

  asio::awaitable<IoRead> read_some(std::span<std::uint8_t> buf) override { return stream_->read_some(buf); }
  asio::awaitable<IoDone> write_all(std::span<const std::uint8_t> bytes) override {
    return stream_->write_all(bytes);
  }
  asio::awaitable<IoDone> flush() override { return stream_->flush(); }
  asio::awaitable<IoDone> shutdown() override { return stream_->shutdown(); }

 private:
  jump::JumpLease lease_;
  IoBox stream_;
};

// Runs `job` on a thread of its own and completes on the awaiting
// coroutine's executor; cancelling the coroutine requests the job's stop.
// The result travels boxed, since leases can be moved but not assigned.
// Named initiations rather than lambdas inside co_await: GCC 12 destroys such
// temporaries twice.
template <class T>
struct OffThread {
  template <class Handler>
  void operator()(Handler handler, std::function<T(std::stop_token)> job) const {
    auto stop = std::make_shared<std::stop_source>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([stop](asio::cancellation_type) { stop->request_stop(); });
    auto executor = asio::get_associated_executor(handler);
    std::thread([stop, job = std::move(job), handler = std::move(handler), executor]() mutable {
      auto result = std::make_shared<T>(job(stop->get_token()));
      asio::post(executor, [handler = std::move(handler), result]() mutable { std::move(handler)(result); });
    }).detach();
  }
};

template <class T>
asio::awaitable<std::shared_ptr<T>> off_thread(std::function<T(std::stop_token)> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::shared_ptr<T>)>(
      OffThread<T>{}, asio::use_awaitable, std::move(job));
}

using Opened = std::expected<orv_ssh::session::Stream, orv_ssh::session::TunnelOpenError>;

struct OpenTunnel {
  template <class Handler>
  void operator()(Handler handler, std::shared_ptr<orv_ssh::session::SshConnection> conn, std::string host,
                  std::uint16_t port) const {
    auto executor = asio::get_associated_executor(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    conn->open_tunnel_async(host, port, [shared, executor](Opened result) {
      auto boxed = std::make_shared<Opened>(std::move(result));
      asio::post(executor, [shared, boxed] { std::move(*shared)(boxed); });
    });
  }
};

std::string channel_message(orv_ssh::session::TunnelOpenError error) {
  using E = orv_ssh::session::TunnelOpenError;
  switch (error) {
    case E::Prohibited: return orv_i18n::Msg("be.api.jump.forwardingBlocked").render();
    case E::TargetFailed: return orv_i18n::Msg("be.api.jump.targetFailed").render();
    case E::Gone: break;
  }
  return orv_i18n::Msg("be.api.jump.gone").render();
}

TransportFailure channel_failure(orv_ssh::session::TunnelOpenError error) {
  const bool refused = error == orv_ssh::session::TunnelOpenError::Prohibited;
  return {refused ? "tunnelRefused" : "tunnelFailed", channel_message(error)};
}

TunnelFailure tunnel_failure(const orv_ssh::failure::OpenError& error) {
  if (error.is_cancelled()) return {std::string(error.message()), TunnelFailure::Status::Cancelled};
  return {std::string(error.message()), TunnelFailure::Status::Failed};
}

}  // namespace

std::chrono::seconds dial_timeout(const orv_store::settings::SettingsStore& settings) {
  const auto loaded = settings.load();
  if (!loaded) return std::chrono::seconds(20);
  return std::chrono::seconds(std::max<std::uint32_t>(loaded->terminal.connect_timeout_sec, 1));
}

namespace {

// Runs on a strand: the connect and the deadline share the socket.
asio::awaitable<std::expected<IoBox, TransportFailure>> dial_on_strand(std::string host, std::uint16_t port,
                                                                       std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  std::error_code ec;
  const auto connect = [&]() -> asio::awaitable<void> {
    asio::ip::tcp::resolver resolver(executor);
    const auto found =
        co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await asio::async_connect(socket, found, asio::redirect_error(asio::use_awaitable, ec));
  };
  // The connect gives up on its own only after the kernel's SYN retries, so
  // the deadline closes the socket under it.
  bool timed_out = false;
  const auto deadline = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
    timed_out = true;
    std::error_code ignored;
    socket.close(ignored);
  };
  co_await (connect() || deadline());
  if (timed_out) {
    co_return std::unexpected(TransportFailure{
        "io", orv_i18n::Msg("be.api.remote.noAnswer").arg("host", host).arg("port", port).arg("secs", limit.count()).render()});
  }
  if (ec) {
    co_return std::unexpected(TransportFailure{
        "io", orv_i18n::Msg("be.api.remote.connectFailed").arg("host", host).arg("port", port).arg("e", ec.message()).render()});
  }
  co_return orv_vnc::negotiate::tcp_io(std::move(socket));
}

}  // namespace

asio::awaitable<std::expected<IoBox, TransportFailure>> dial(std::string host, std::uint16_t port,
                                                             std::chrono::seconds limit) {
  co_return co_await on_own_strand(dial_on_strand(std::move(host), port, limit));
}

asio::awaitable<std::expected<jump::JumpLease, TunnelFailure>> acquire_tunnel(std::shared_ptr<ssh::Inner> ssh,
                                                                              std::string via_id,
                                                                              std::string window,
                                                                              std::string session_id) {
  using Result = std::expected<jump::JumpLease, TunnelFailure>;
  std::function<Result(std::stop_token)> job = [ssh, via_id, window, session_id](std::stop_token stop) -> Result {
    const auto via = ssh->server_entry(via_id);
    if (!via) return std::unexpected(TunnelFailure{orv_i18n::Msg("be.api.common.serverNotFound").render()});
    auto hops = ssh->hops_for(*via, session_id);
    if (!hops) {
      if (hops.error().empty()) return std::unexpected(tunnel_failure(orv_ssh::failure::OpenError::cancelled()));
      return std::unexpected(TunnelFailure{std::move(hops.error())});
    }
    std::vector<orv_store::servers::ServerEntry> chain = std::move(*hops);
    const std::size_t index = chain.size();
    chain.push_back(*via);
    auto lease =
        ssh->lease_hop(chain, index, chain.size(), session_id, window, nullptr, orv_ssh::records::Purpose::Tunnel, std::move(stop));
    if (!lease) return std::unexpected(tunnel_failure(lease.error()));
    return std::move(*lease);
  };
  auto boxed = co_await off_thread<Result>(std::move(job));
  co_return std::move(*boxed);
}

asio::awaitable<std::expected<IoBox, TransportFailure>> open_channel(const jump::JumpLease& lease,
                                                                     std::string host, std::uint16_t port) {
  auto conn = lease.connection();
  if (!conn) co_return std::unexpected(channel_failure(orv_ssh::session::TunnelOpenError::Gone));
  auto opened = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::shared_ptr<Opened>)>(
      OpenTunnel{}, asio::use_awaitable, std::move(conn), std::move(host), port);
  if (!*opened) co_return std::unexpected(channel_failure(opened->error()));
  auto executor = co_await asio::this_coro::executor;
  Local::socket socket(executor);
  std::error_code ec;
  socket.assign(Local(), (*opened)->release(), ec);
  if (ec) co_return std::unexpected(channel_failure(orv_ssh::session::TunnelOpenError::Gone));
  co_return std::make_unique<ChannelIo>(std::move(socket));
}

IoBox leased(jump::JumpLease lease, IoBox stream) {
  return std::make_unique<LeasedIo>(std::move(lease), std::move(stream));
}

asio::awaitable<std::expected<IoBox, std::string>> open_leased(std::shared_ptr<ssh::Inner> ssh,
                                                               std::string window, std::string server_id,
                                                               std::string host, std::uint16_t port) {
  auto lease = co_await acquire_tunnel(std::move(ssh), std::move(server_id), std::move(window), new_id());
  if (!lease) co_return std::unexpected(std::move(lease.error().message));
  auto stream = co_await open_channel(*lease, std::move(host), port);
  if (!stream) co_return std::unexpected(std::move(stream.error().message));
  co_return leased(std::move(*lease), std::move(*stream));
}

}  // namespace orv_api::remote
