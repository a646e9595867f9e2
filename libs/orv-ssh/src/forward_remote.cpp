/*
 * Serves the channels that a remote forward brings in: each gets a coroutine on its own strand
 * that connects to the target, accepts the channel and then relays between the two sockets. The
 * target comes first, so that a failed connect can still be answered by refusing the channel.
 * start() registers the RemoteTarget with the connection, incoming() spawns the work, and the gate
 * shared by these coroutines lets close() end their relays together.
 */
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>

#include "forward_async.hpp"

namespace orv_ssh::forward::remote {

using detail::ChannelSocket;
using detail::kUse;
using detail::Tcp;

namespace {

using Resolved = std::pair<std::error_code, Tcp::resolver::results_type>;

// Connects to the target within `limit`, resolution included; none when the
// limit passed first, else the socket or the error.
asio::awaitable<std::optional<std::expected<Tcp::socket, std::error_code>>> connect_target(
    const Target& target, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  using Result = std::expected<Tcp::socket, std::error_code>;
  auto ex = co_await asio::this_coro::executor;
  // One deadline covers the lookup and the connect attempts: with a limit of 10 s and a lookup of
  // 4 s, all endpoints together have 6 s left.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<Tcp::endpoint> endpoints;
  std::error_code ec;
  const asio::ip::address literal = asio::ip::make_address(target.host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, target.port);
  } else {
    // The resolver's own thread does the lookup; a lookup that outlasts the
    // limit is left to finish there.
    auto resolver = std::make_shared<Tcp::resolver>(ex);
    detail::Handoff<Resolved> handoff;
    // The handler holds the resolver, since this frame may be gone before the lookup completes.
    resolver->async_resolve(
        target.host, std::to_string(target.port), Tcp::resolver::numeric_service,
        [resolver, send = handoff.sender()](std::error_code e, Tcp::resolver::results_type r) {
          send({e, std::move(r)});
        });
    auto resolved = co_await handoff.wait(deadline);
    if (!resolved) co_return std::nullopt;
    if (resolved->first) co_return Result(std::unexpect, resolved->first);
    for (const auto& r : resolved->second) endpoints.push_back(r.endpoint());
  }
  if (endpoints.empty()) co_return Result(std::unexpect, asio::error::host_not_found);
  std::error_code last;
  for (const auto& ep : endpoints) {
    Tcp::socket sock(ex);
    asio::steady_timer timer(ex, deadline);
    // kUse returns errors as values, so a refused connect also finishes first, at index 0, and the
    // next endpoint is tried; index 1 means the deadline passed, which ends the whole attempt.
    auto r = co_await (sock.async_connect(ep, kUse) || timer.async_wait(kUse));
    if (r.index() == 1) co_return std::nullopt;
    auto [e] = std::get<0>(r);
    if (!e) co_return Result(std::move(sock));
    last = e;
  }
  co_return Result(std::unexpect, last);
}

// Takes the parameters by value, so the frame does not depend on the RemoteTarget staying alive.
asio::awaitable<void> serve(RemoteTarget::Params p, session::PendingChannel channel,
                            std::shared_ptr<detail::HandoffGate> gate) {
  const std::string target = detail::target_text(p.target.host, p.target.port);
  auto connected = co_await connect_target(p.target, p.limits.connect_target);
  if (!connected || !*connected) {
    // An error of either step, a failed lookup included, is reported as kRefused; kTimeout stands
    // for no result at all.
    p.observer->connection(target, false, connected ? kRefused : kTimeout);
    channel.refuse();
    co_return;
  }
  Tcp::socket sock = std::move(**connected);
  std::error_code ignored;
  sock.set_option(Tcp::no_delay(true), ignored);
  auto stream = channel.accept();
  if (!stream) {
    p.observer->connection(target, false, kRefused);
    co_return;
  }
  p.observer->connection(target, true, "");
  Counters& c = *p.counters;
  c.active.fetch_add(1, std::memory_order_relaxed);
  c.total.fetch_add(1, std::memory_order_relaxed);
  struct End {
    Counters& c;
    ~End() { c.active.fetch_sub(1, std::memory_order_relaxed); }
  } end{c};
  ChannelSocket chan(co_await asio::this_coro::executor);
  // From release() on, the descriptor is this frame's to close until assign() takes it over.
  // assign() also overwrites `ignored`, so the check below sees its outcome and not that of
  // set_option().
  const int fd = stream->release();
  chan.assign(asio::local::stream_protocol(), fd, ignored);
  if (ignored) {
    ::close(fd);
    co_return;
  }
  co_await detail::relay_sockets(std::move(sock), std::move(chan), p.counters, p.stop,
                                 std::move(gate));
}

}  // namespace

RemoteTarget::RemoteTarget(asio::io_context& io, Params params)
    : io_(io), p_(std::move(params)), gate_(std::make_shared<detail::HandoffGate>()) {}

void RemoteTarget::incoming(session::PendingChannel channel) {
  // Spawned under the gate: close() waits for a spawn under way, and a
  // channel after it is refused as it is dropped.
  gate_->while_open([&] {
    auto strand = asio::make_strand(io_);
    asio::co_spawn(strand, serve(p_, std::move(channel), gate_), [](std::exception_ptr) {});
  });
}

// Relays under way end through the gate their wait_stop() watches; a closed gate never opens
// again.
void RemoteTarget::close() { gate_->close(); }

std::expected<std::uint16_t, session::ForwardRequestError> start(
    session::SshConnection& connection, std::string_view bind_host, std::uint16_t bind_port,
    std::shared_ptr<RemoteTarget> target, std::stop_token stop) {
  return connection.request_remote_forward(bind_host, bind_port, std::move(target),
                                           std::move(stop));
}

}  // namespace orv_ssh::forward::remote
