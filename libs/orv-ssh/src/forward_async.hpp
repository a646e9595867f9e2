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
#include <utility>
#include <vector>

#include "orv_ssh/forward.hpp"

namespace orv_ssh::forward::detail {

inline constexpr auto kUse = asio::experimental::as_tuple(asio::use_awaitable);
using Tcp = asio::ip::tcp;
using ChannelSocket = asio::local::stream_protocol::socket;

class HandoffGate;

// Completes once the signal stops (true or writer gone), the gate closes, or
// the awaiting operation is cancelled.
asio::awaitable<void> wait_stop(StopReader stop, std::shared_ptr<HandoffGate> gate = nullptr);

// The waiting side of a hand-off as a gate sees it.
struct HandoffWait : std::enable_shared_from_this<HandoffWait> {
  std::mutex mu;
  bool ended = false;
  bool revoked = false;
  std::optional<asio::any_io_executor> ex;  // while the wait runs
  asio::steady_timer* timer = nullptr;      // the waiting frame's

  // Under `mu`, while the wait runs: wakes the waiting frame.
  void wake() {
    if (!ex) return;
    asio::post(*ex, [w = shared_from_this()] {
      std::lock_guard l(w->mu);
      if (!w->ended && w->timer) w->timer->cancel();
    });
  }
};

// Ends a group of hand-offs at once (a listener's or a route's, at its stop):
// waits under way end with none, later deliveries are dropped, and once
// close() has returned no delivery of the group touches an Asio context, so
// the context may go.
class HandoffGate {
 public:
  // Any thread.
  void close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (HandoffWait* w : waits_) {
      std::lock_guard l(w->mu);
      w->revoked = true;
      w->wake();
    }
    waits_.clear();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Runs `fn` unless closed; close() waits for it. `fn` must not block.
  template <class F>
  void while_open(F&& fn) {
    std::lock_guard lock(mu_);
    if (!closed_) std::forward<F>(fn)();
  }

 private:
  template <class>
  friend class Handoff;
  mutable std::mutex mu_;  // before any wait's own
  bool closed_ = false;
  std::vector<HandoffWait*> waits_;  // running waits
};

// A value that another thread delivers once, awaited until a deadline.
// Whatever arrives after the wait has ended is dropped (and so closed). The
// delivering side holds no Asio object, so it may outlive the context; under
// a gate, it touches the context only until the gate closes.
template <class T>
class Handoff {
  using Clock = std::chrono::steady_clock;
  struct State : HandoffWait {
    std::optional<T> value;  // under mu
  };

 public:
  explicit Handoff(std::shared_ptr<HandoffGate> gate = nullptr) : gate_(std::move(gate)) {}

  // Any thread; the first delivery counts.
  class Sender {
   public:
    void operator()(T value) const {
      std::unique_lock<std::mutex> gate;
      if (gate_) {
        gate = std::unique_lock(gate_->mu_);
        if (gate_->closed_) return;
      }
      std::lock_guard lock(s_->mu);
      if (s_->value || s_->ended) return;
      s_->value.emplace(std::move(value));
      s_->wake();
    }

   private:
    friend class Handoff;
    Sender(std::shared_ptr<State> s, std::shared_ptr<HandoffGate> gate)
        : s_(std::move(s)), gate_(std::move(gate)) {}
    std::shared_ptr<State> s_;
    std::shared_ptr<HandoffGate> gate_;
  };

  Sender sender() const { return Sender(s_, gate_); }

  // Once, on a strand; none when the deadline passed, the gate closed or the
  // awaiting operation was cancelled first.
  asio::awaitable<std::optional<T>> wait(std::optional<Clock::time_point> deadline) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, deadline.value_or(Clock::time_point::max()));
    State& s = *s_;
    HandoffGate* gate = gate_.get();
    struct End {
      State& s;
      HandoffGate* gate;
      ~End() {
        std::unique_lock<std::mutex> g;
        if (gate) {
          g = std::unique_lock(gate->mu_);
          std::erase(gate->waits_, static_cast<HandoffWait*>(&s));
        }
        std::lock_guard lock(s.mu);
        s.ended = true;
        s.ex.reset();
        s.timer = nullptr;
      }
    } end{s, gate};
    {
      std::unique_lock<std::mutex> g;
      if (gate) g = std::unique_lock(gate->mu_);
      std::lock_guard lock(s.mu);
      if (s.value) co_return std::move(s.value);
      if (gate && gate->closed_) co_return std::nullopt;
      if (gate) gate->waits_.push_back(&s);
      s.ex = ex;
      s.timer = &timer;
    }
    for (;;) {
      auto [ec] = co_await timer.async_wait(kUse);
      {
        std::lock_guard lock(s.mu);
        if (s.value) co_return std::move(s.value);
        if (s.revoked) co_return std::nullopt;
      }
      const auto state = co_await asio::this_coro::cancellation_state;
      const bool cancelled = state.cancelled() != asio::cancellation_type::none;
      if (!ec || cancelled || timer.expiry() <= Clock::now()) co_return std::nullopt;
    }
  }

 private:
  std::shared_ptr<State> s_ = std::make_shared<State>();
  std::shared_ptr<HandoffGate> gate_;
};

// Remote forwards: the relay of a counted local socket and a channel.
asio::awaitable<void> relay_sockets(Tcp::socket local, ChannelSocket channel,
                                    std::shared_ptr<Counters> counters, StopReader stop,
                                    std::shared_ptr<HandoffGate> gate);

// Why opening a direct-tcpip channel failed: one of the `why` codes and the
// SOCKS reply that goes with it.
struct OpenFail {
  std::string_view why;
  std::uint8_t socks_reply;
};
OpenFail open_failure(session::TunnelOpenError e);
// The open was abandoned by a stop: nothing to report.
inline constexpr std::string_view kStopped = "stopped";

// Opens a direct-tcpip channel through the cell's connection within `limit`;
// from the open's success on the owner thread relays a duplicate of `local`,
// `greeting` first, and tells `ended` once that relay is over. Asio must let
// go of `local` without closing it (release) while the duplicate may live,
// or its poller would keep watching the shared socket. A gate closing first
// abandons the open (kStopped).
asio::awaitable<std::expected<session::TunnelRelay, OpenFail>> open_relay(
    const ConnectionReader& cell, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit, Tcp::socket& local, std::string greeting,
    std::shared_ptr<Counters> counters, Handoff<bool>::Sender ended,
    std::shared_ptr<HandoffGate> gate);

// "host:port" with the host as given (an IPv6 address without brackets).
std::string target_text(std::string_view host, std::uint16_t port);

}  // namespace orv_ssh::forward::detail
