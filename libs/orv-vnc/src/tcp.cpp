/*
 * Adapts a connected TCP socket to the Io interface, so the negotiation code and the TLS layer can
 * run over it without knowing sockets. Asio's error codes come back as values instead of
 * exceptions, and the peer's end of stream becomes a read of 0 bytes.
 */
#include "orv_vnc/tcp.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace orv_vnc::negotiate {
namespace {

class TcpIo final : public Io {
 public:
  explicit TcpIo(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    std::error_code ignored;
    // Best effort: if the option is refused the stream still works, only small messages may be
    // held back.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  }

  asio::awaitable<IoRead> read_some(std::span<std::uint8_t> buf) override {
    std::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(
        asio::buffer(buf.data(), buf.size()), asio::redirect_error(asio::use_awaitable, ec));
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

  // Nothing is buffered here; write_all has already handed its bytes to the kernel.
  asio::awaitable<IoDone> flush() override { co_return IoDone{}; }

  asio::awaitable<IoDone> shutdown() override {
    std::error_code ec;
    // Only the sending half closes, so read_some can still take what the peer sends afterwards.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return std::unexpected(ec);
    co_return IoDone{};
  }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace

IoBox tcp_io(asio::ip::tcp::socket socket) { return std::make_unique<TcpIo>(std::move(socket)); }

}  // namespace orv_vnc::negotiate
