// Coroutine helpers of the connection tasks. Everything of one connection
// runs on its strand; answers from other threads arrive through concurrent
// channels.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "orv_mcp/backend.hpp"
#include "orv_mcp/cancel.hpp"
#include "orv_mcp/framing.hpp"

namespace orv_mcp::detail {

using asio::awaitable;
using Socket = asio::local::stream_protocol::socket;

// Hands `start` a reply callback and waits for it to be called.
template <class T>
awaitable<T> await_reply(std::function<void(backend::Reply<T>)> start) {
  auto exec = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
  // Room for one value lets `start` reply before the receive below begins. The channel is also
  // held here, so a `start` that drops the callback uncalled leaves the wait pending.
  auto ch = std::make_shared<Channel>(exec, 1);
  start([ch](T value) { ch->try_send(asio::error_code{}, std::move(value)); });
  co_return co_await ch->async_receive(asio::use_awaitable);
}

// Completes once the token has fired, at once when it already had: on_fire then calls back on the
// spot and the channel keeps the value.
inline awaitable<void> until_fired(CancelToken token) {
  auto exec = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  auto ch = std::make_shared<Channel>(exec, 1);
  // Must live until the receive ends, since destroying the subscription removes the callback.
  auto sub = token.on_fire([ch] { ch->try_send(asio::error_code{}, true); });
  co_await ch->async_receive(asio::use_awaitable);
}

// A cancelled wait throws, as use_awaitable turns the error code into an exception.
inline awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Reads lines from a socket, keeping a partial line across cancelled reads.
class LineReader {
 public:
  // Only a reference to the socket is kept, so the socket must outlive the reader.
  LineReader(Socket& socket, std::size_t max) : socket_(socket), split_(max) {}
  void set_max(std::size_t max) { split_.set_max(max); }

  // A line, or the read error's text.
  awaitable<std::expected<framing::Line, std::string>> next() {
    for (;;) {
      // One read can bring several lines, so those already buffered go out before the socket is
      // asked again.
      if (auto line = split_.take()) co_return std::move(*line);
      auto space = split_.space();
      // Bytes are counted by filled() only after a completed read, so a cancelled one leaves the
      // partial line as it was.
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(space.data(), space.size()),
                                                      asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) co_return split_.finish();
      if (ec) co_return std::unexpected(ec.message());
      split_.filled(n);
    }
  }

 private:
  Socket& socket_;
  framing::LineSplitter split_;
};

// True only when the whole buffer was written. The caller keeps `bytes` alive until then.
inline awaitable<bool> write_all(Socket& socket, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                            asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace orv_mcp::detail
