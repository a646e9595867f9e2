/*
 * Moves bytes between forwarded TCP sockets and channels, with the stop and error helpers around
 * that. There are two ways to relay: relay_sockets() copies both directions on the calling strand,
 * while open_relay() gives a duplicate of the socket to the connection and waits for the outcome
 * through a one-shot hand-off. Both take a gate whose closing ends the wait. Bytes are counted in
 * the shared Counters either way.
 */
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <fcntl.h>

#include <array>

#include "forward_async.hpp"

namespace orv_ssh::forward {

BindError BindError::from_error(std::error_code ec) {
  if (ec == asio::error::access_denied || ec == std::errc::permission_denied) {
    return {Kind::Privileged, ec.message()};
  }
  if (ec == asio::error::address_in_use || ec == std::errc::address_in_use) {
    return {Kind::InUse, ec.message()};
  }
  return {Kind::Other, ec.message()};
}

namespace detail {

std::string target_text(std::string_view host, std::uint16_t port) {
  std::string t(host);
  t += ':';
  t += std::to_string(port);
  return t;
}

asio::awaitable<void> wait_stop(StopReader stop, std::shared_ptr<HandoffGate> gate) {
  // Stop signals are written true once: any change is worth a look.
  while (!stop_requested(stop)) {
    Handoff<bool> woken(gate);
    WatchSubscription sub =
        stop.on_change(stop.version(), [send = woken.sender()] { send(true); });
    if (!co_await woken.wait(std::nullopt)) co_return;  // cancelled or gate closed
  }
}

namespace {

constexpr std::size_t kBuffer = 8192;

// A failed direction ends the other one too.
void end_both(Tcp::socket& local, ChannelSocket& channel) {
  // Cancelling fails the operation the other copy has pending, so its loop leaves as well; the
  // sockets stay open until relay_sockets() ends.
  std::error_code ignored;
  local.cancel(ignored);
  channel.cancel(ignored);
}

// Local socket to channel: what is read counts as sent into the tunnel.
asio::awaitable<void> copy_out(Tcp::socket& local, ChannelSocket& channel, Counters& c) {
  std::array<char, kBuffer> buf;
  for (;;) {
    auto [rec, n] = co_await local.async_read_some(asio::buffer(buf), kUse);
    // The end of one direction is passed on as a half-close while the other copy keeps running, so
    // a client that shuts its sending side after a request still gets the answer.
    if (rec == asio::error::eof) {
      std::error_code ignored;
      channel.shutdown(ChannelSocket::shutdown_send, ignored);
      co_return;
    }
    if (rec) break;
    c.bytes_out.fetch_add(n, std::memory_order_relaxed);
    auto [wec, w] = co_await asio::async_write(channel, asio::buffer(buf.data(), n), kUse);
    if (wec) break;
  }
  end_both(local, channel);
}

// Channel to local socket: what is written counts as received.
asio::awaitable<void> copy_in(Tcp::socket& local, ChannelSocket& channel, Counters& c) {
  std::array<char, kBuffer> buf;
  for (;;) {
    auto [rec, n] = co_await channel.async_read_some(asio::buffer(buf), kUse);
    if (rec == asio::error::eof) {
      std::error_code ec;
      local.shutdown(Tcp::socket::shutdown_send, ec);
      // not_connected means the peer has already gone, which counts as a normal end; another
      // failure goes on to end_both().
      if (!ec || ec == asio::error::not_connected) co_return;
      break;
    }
    if (rec) break;
    auto [wec, w] = co_await asio::async_write(local, asio::buffer(buf.data(), n), kUse);
    // Counted before the error check because a failed write may have passed part of the data: of
    // 8192 bytes read, 3000 written before the error still add 3000.
    c.bytes_in.fetch_add(w, std::memory_order_relaxed);
    if (wec) break;
  }
  end_both(local, channel);
}

}  // namespace

asio::awaitable<void> relay_sockets(Tcp::socket local, ChannelSocket channel,
                                    std::shared_ptr<Counters> counters, StopReader stop,
                                    std::shared_ptr<HandoffGate> gate) {
  using namespace asio::experimental::awaitable_operators;
  if (stop_requested(stop) || (gate && gate->closed())) co_return;
  Counters& c = *counters;
  // && waits for both copies; || ends with whichever side finishes first and cancels the other, so
  // a stop ends both copies.
  co_await ((copy_out(local, channel, c) && copy_in(local, channel, c)) ||
            wait_stop(std::move(stop), std::move(gate)));
}

OpenFail open_failure(session::TunnelOpenError e) {
  switch (e) {
    case session::TunnelOpenError::Prohibited:
      return OpenFail{kProhibited, 2};
    case session::TunnelOpenError::TargetFailed:
      return OpenFail{kTargetFailed, 5};
    case session::TunnelOpenError::Gone:
      break;
  }
  return OpenFail{kGone, 1};
}

asio::awaitable<std::expected<session::TunnelRelay, OpenFail>> open_relay(
    const ConnectionReader& cell, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit, Tcp::socket& local, std::string greeting,
    std::shared_ptr<Counters> counters, Handoff<bool>::Sender ended,
    std::shared_ptr<HandoffGate> gate) {
  using R = std::expected<void, session::TunnelOpenError>;
  ConnectionPtr conn = cell.get();
  if (!conn || conn->is_closed()) co_return std::unexpected(OpenFail{kNoConnection, 3});
  // The duplicate is a second descriptor for the same socket: the caller may close its own without
  // ending the relay, but a shutdown() through either one affects both.
  const int dup = ::fcntl(local.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) co_return std::unexpected(OpenFail{kGone, 1});
  session::SocketRelay relay{dup, std::move(greeting),
                             std::shared_ptr<std::atomic<std::uint64_t>>(counters, &counters->bytes_out),
                             std::shared_ptr<std::atomic<std::uint64_t>>(counters, &counters->bytes_in)};
  Handoff<R> handoff(gate);
  session::TunnelRelay handle = conn->open_tunnel_relay_async(
      host, port, std::move(relay), [send = handoff.sender()](R r) { send(std::move(r)); },
      [ended = std::move(ended)] { ended(true); });
  std::optional<R> r = co_await handoff.wait(std::chrono::steady_clock::now() + limit);
  // None also covers a closed gate, so the gate is asked which it was. The open may still be under
  // way, hence the close() first; an answer that comes later is dropped by the hand-off.
  if (!r) {
    handle.close();
    if (gate && gate->closed()) co_return std::unexpected(OpenFail{kStopped, 1});
    co_return std::unexpected(OpenFail{kTimeout, 4});
  }
  if (!*r) co_return std::unexpected(open_failure(r->error()));
  co_return handle;
}

}  // namespace detail

}  // namespace orv_ssh::forward
