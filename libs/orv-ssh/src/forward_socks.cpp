#include "forward_socks.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "orv_core/utf8.hpp"

namespace orv_ssh::forward::socks {
namespace {

constexpr auto kUse = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::uint8_t kVersion = 5;

enum Reply : std::uint8_t {
  kGeneralFailure = 1,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

// The handshake's fields mostly arrive together: each is taken at once when
// the socket holds it, and only a field still on its way is waited for, so
// that a handshake costs no round through the executor per field.

// Reads exactly `n` bytes and nothing beyond; a close before that is an error.
asio::awaitable<bool> read_exact(asio::ip::tcp::socket& s, void* into, std::size_t n) {
  auto* at = static_cast<char*>(into);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(s.native_handle(), at + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) co_return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    auto [ec] = co_await s.async_wait(asio::ip::tcp::socket::wait_read, kUse);
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> write_all(asio::ip::tcp::socket& s, const void* from, std::size_t n) {
  const auto* at = static_cast<const char*>(from);
  std::size_t sent = 0;
  while (sent < n) {
    const ssize_t w = ::send(s.native_handle(), at + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return false;
    auto [ec] = co_await s.async_wait(asio::ip::tcp::socket::wait_write, kUse);
    if (ec) co_return false;
  }
  co_return true;
}

}  // namespace

namespace {

// A failed write of the reply makes the failure an I/O error.
asio::awaitable<std::expected<Request, SocksError>> refuse(asio::ip::tcp::socket& socket,
                                                           std::uint8_t code, SocksError e) {
  const bool written = co_await write_reply(socket, code);
  co_return std::unexpected(written ? e : SocksError::Io);
}

}  // namespace

bool valid_name(std::string_view bytes) {
  if (bytes.empty() || !orv_core::utf8::is_valid(bytes)) return false;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    const char32_t c = orv_core::utf8::decode_at(bytes, i, len);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || orv_core::utf8::is_white_space(c)) return false;
    i += len;
  }
  return true;
}

std::string reply_bytes(std::uint8_t code) {
  return std::string{static_cast<char>(kVersion), static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

asio::awaitable<bool> write_reply(asio::ip::tcp::socket& socket, std::uint8_t code) {
  const std::string reply = reply_bytes(code);
  co_return co_await write_all(socket, reply.data(), reply.size());
}

asio::awaitable<std::expected<Request, SocksError>> handshake(asio::ip::tcp::socket& socket) {
  using Fail = std::unexpected<SocksError>;
  std::array<std::uint8_t, 255> buf{};
  if (!co_await read_exact(socket, buf.data(), 2)) co_return Fail(SocksError::Io);
  if (buf[0] != kVersion) co_return Fail(SocksError::Version);
  const std::size_t nmethods = buf[1];
  if (!co_await read_exact(socket, buf.data(), nmethods)) co_return Fail(SocksError::Io);
  bool no_auth = false;
  for (std::size_t i = 0; i < nmethods; ++i) no_auth = no_auth || buf[i] == 0;
  {
    const std::array<std::uint8_t, 2> choice{kVersion, no_auth ? std::uint8_t{0} : std::uint8_t{0xFF}};
    if (!co_await write_all(socket, choice.data(), choice.size())) co_return Fail(SocksError::Io);
  }
  if (!no_auth) co_return Fail(SocksError::NoMethod);

  if (!co_await read_exact(socket, buf.data(), 4)) co_return Fail(SocksError::Io);
  if (buf[0] != kVersion) co_return Fail(SocksError::Version);
  if (buf[1] != 1) co_return co_await refuse(socket, kCommandNotSupported, SocksError::Command);
  Request req;
  switch (buf[3]) {
    case 1: {
      asio::ip::address_v4::bytes_type a{};
      if (!co_await read_exact(socket, a.data(), a.size())) co_return Fail(SocksError::Io);
      req.host = asio::ip::address_v4(a).to_string();
      break;
    }
    case 4: {
      asio::ip::address_v6::bytes_type a{};
      if (!co_await read_exact(socket, a.data(), a.size())) co_return Fail(SocksError::Io);
      req.host = asio::ip::address_v6(a).to_string();
      break;
    }
    case 3: {
      if (!co_await read_exact(socket, buf.data(), 1)) co_return Fail(SocksError::Io);
      const std::size_t len = buf[0];
      if (!co_await read_exact(socket, buf.data(), len)) co_return Fail(SocksError::Io);
      req.host.assign(reinterpret_cast<const char*>(buf.data()), len);
      if (!valid_name(req.host)) co_return co_await refuse(socket, kGeneralFailure, SocksError::BadAddress);
      break;
    }
    default:
      co_return co_await refuse(socket, kAddressTypeNotSupported, SocksError::AddressType);
  }
  std::array<std::uint8_t, 2> port{};
  if (!co_await read_exact(socket, port.data(), port.size())) co_return Fail(SocksError::Io);
  req.port = static_cast<std::uint16_t>((port[0] << 8) | port[1]);
  if (req.port == 0) co_return co_await refuse(socket, kGeneralFailure, SocksError::BadAddress);
  co_return req;
}

}  // namespace orv_ssh::forward::socks
