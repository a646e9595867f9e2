#include "forward_socks.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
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

Parser::Step Parser::fail(SocksError e, std::string reply) {
  stage_ = Stage::Over;
  want_ = 0;
  return Step{Step::Kind::Fail, std::move(reply), e};
}

Parser::Step Parser::next(Stage stage, std::size_t want, std::string reply) {
  stage_ = stage;
  want_ = want;
  return Step{Step::Kind::Read, std::move(reply), SocksError::Io};
}

Parser::Step Parser::take(std::string_view field) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(field[i]); };
  switch (stage_) {
    case Stage::Greeting:
      if (byte(0) != kVersion) return fail(SocksError::Version);
      if (byte(1) == 0) {
        // No methods offered, so none acceptable.
        return fail(SocksError::NoMethod, std::string{static_cast<char>(kVersion), static_cast<char>(0xFF)});
      }
      return next(Stage::Methods, byte(1));
    case Stage::Methods: {
      const bool no_auth = field.find('\0') != std::string_view::npos;
      std::string choice{static_cast<char>(kVersion), static_cast<char>(no_auth ? 0 : 0xFF)};
      if (!no_auth) return fail(SocksError::NoMethod, std::move(choice));
      return next(Stage::Head, 4, std::move(choice));
    }
    case Stage::Head:
      if (byte(0) != kVersion) return fail(SocksError::Version);
      if (byte(1) != 1) return fail(SocksError::Command, reply_bytes(kCommandNotSupported));
      switch (byte(3)) {
        case 1:
          return next(Stage::V4, 4);
        case 4:
          return next(Stage::V6, 16);
        case 3:
          return next(Stage::NameLength, 1);
        default:
          return fail(SocksError::AddressType, reply_bytes(kAddressTypeNotSupported));
      }
    case Stage::V4: {
      asio::ip::address_v4::bytes_type a{};
      std::copy(field.begin(), field.end(), a.begin());
      request_.host = asio::ip::address_v4(a).to_string();
      return next(Stage::Port, 2);
    }
    case Stage::V6: {
      asio::ip::address_v6::bytes_type a{};
      std::copy(field.begin(), field.end(), a.begin());
      request_.host = asio::ip::address_v6(a).to_string();
      return next(Stage::Port, 2);
    }
    case Stage::NameLength:
      // An empty name is no valid name.
      if (byte(0) == 0) return fail(SocksError::BadAddress, reply_bytes(kGeneralFailure));
      return next(Stage::Name, byte(0));
    case Stage::Name:
      request_.host.assign(field);
      if (!valid_name(request_.host)) return fail(SocksError::BadAddress, reply_bytes(kGeneralFailure));
      return next(Stage::Port, 2);
    case Stage::Port:
      request_.port = static_cast<std::uint16_t>((byte(0) << 8) | byte(1));
      if (request_.port == 0) return fail(SocksError::BadAddress, reply_bytes(kGeneralFailure));
      stage_ = Stage::Over;
      want_ = 0;
      return Step{Step::Kind::Done, {}, SocksError::Io};
    case Stage::Over:
      break;
  }
  return fail(SocksError::Io);
}

asio::awaitable<std::expected<Request, SocksError>> handshake(asio::ip::tcp::socket& socket) {
  Parser parser;
  std::array<char, 255> buf{};
  for (;;) {
    const std::size_t n = parser.want();
    if (!co_await read_exact(socket, buf.data(), n)) co_return std::unexpected(SocksError::Io);
    Parser::Step step = parser.take(std::string_view(buf.data(), n));
    // A failed write of a reply makes the failure an I/O error.
    if (!step.reply.empty() && !co_await write_all(socket, step.reply.data(), step.reply.size())) {
      co_return std::unexpected(SocksError::Io);
    }
    if (step.kind == Parser::Step::Kind::Fail) co_return std::unexpected(step.error);
    if (step.kind == Parser::Step::Kind::Done) co_return std::move(parser.request());
  }
}

}  // namespace orv_ssh::forward::socks
