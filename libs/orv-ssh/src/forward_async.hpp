// Coroutine pieces shared by the forwarding engine's modules. Every coroutine
// here runs on a strand: one connection's work never runs on two threads at
// once, so its sockets and timers need no locks.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/forward.hpp"

namespace orv_ssh::forward::detail {

inline constexpr auto kUse = asio::experimental::as_tuple(asio::use_awaitable);
using Tcp = asio::ip::tcp;
using ChannelSocket = asio::local::stream_protocol::socket;

// Completes once the signal stops (true or writer gone), or when the
// awaiting operation is cancelled.
asio::awaitable<void> wait_stop(StopReader stop);

// A value that another thread delivers once, awaited until a deadline.
// Whatever arrives after the wait has ended is dropped (and so closed). The
// delivering side holds no Asio object, so it may outlive the context.
template <class T>
class Handoff {
  using Clock = std::chrono::steady_clock;
  struct State {
    std::mutex mu;
    std::optional<T> value;
    bool ended = false;
    std::optional<asio::any_io_executor> ex;  // while the wait runs
    asio::steady_timer* timer = nullptr;      // the waiting frame's
  };

 public:
  // Any thread; the first delivery counts.
  class Sender {
   public:
    void operator()(T value) const {
      std::lock_guard lock(s_->mu);
      if (s_->value || s_->ended) return;
      s_->value.emplace(std::move(value));
      if (!s_->ex) return;
      asio::post(*s_->ex, [s = s_] {
        std::lock_guard l(s->mu);
        if (!s->ended && s->timer) s->timer->cancel();
      });
    }

   private:
    friend class Handoff;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  Sender sender() const { return Sender(s_); }

  // Once, on a strand; none when the deadline passed or the awaiting
  // operation was cancelled first.
  asio::awaitable<std::optional<T>> wait(std::optional<Clock::time_point> deadline) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, deadline.value_or(Clock::time_point::max()));
    State& s = *s_;
    struct End {
      State& s;
      ~End() {
        std::lock_guard lock(s.mu);
        s.ended = true;
        s.ex.reset();
        s.timer = nullptr;
      }
    } end{s};
    {
      std::lock_guard lock(s.mu);
      if (s.value) co_return std::move(s.value);
      s.ex = ex;
      s.timer = &timer;
    }
    for (;;) {
      auto [ec] = co_await timer.async_wait(kUse);
      {
        std::lock_guard lock(s.mu);
        if (s.value) co_return std::move(s.value);
      }
      const auto state = co_await asio::this_coro::cancellation_state;
      const bool cancelled = state.cancelled() != asio::cancellation_type::none;
      if (!ec || cancelled || timer.expiry() <= Clock::now()) co_return std::nullopt;
    }
  }

 private:
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// Remote forwards: the relay of a counted local socket and a channel.
asio::awaitable<void> relay_sockets(Tcp::socket local, ChannelSocket channel,
                                    std::shared_ptr<Counters> counters, StopReader stop);

// Why opening a direct-tcpip channel failed: one of the `why` codes and the
// SOCKS reply that goes with it.
struct OpenFail {
  std::string_view why;
  std::uint8_t socks_reply;
};

// Opens a direct-tcpip channel through the cell's connection within `limit`;
// from the open's success on the owner thread relays a duplicate of `local`,
// `greeting` first, and tells `ended` once that relay is over. Asio must let
// go of `local` without closing it (release) while the duplicate may live,
// or its poller would keep watching the shared socket.
asio::awaitable<std::expected<session::TunnelRelay, OpenFail>> open_relay(
    const ConnectionReader& cell, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit, Tcp::socket& local, std::string greeting,
    std::shared_ptr<Counters> counters, Handoff<bool>::Sender ended);

// "host:port" with the host as given (an IPv6 address without brackets).
std::string target_text(std::string_view host, std::uint16_t port);

}  // namespace orv_ssh::forward::detail
