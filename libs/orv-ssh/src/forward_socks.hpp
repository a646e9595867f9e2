// The server side of a SOCKS5 handshake (no authentication, CONNECT only), up
// to but not including the final reply.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orv_ssh::forward::socks {

enum class SocksError : std::uint8_t {
  Io,             // includes a client that closed before a field was complete
  Version,
  NoMethod,
  Command,
  AddressType,
  BadAddress,     // an invalid name or port 0
};

struct Request {
  std::string host;  // dotted IPv4, RFC 5952 IPv6 without brackets, or the name as sent
  std::uint16_t port = 0;
};

// The handshake as a run of fields read exactly: `want()` bytes are read and
// handed to `take()`, which tells what follows. Whoever owns the socket does
// the reading and writing.
class Parser {
 public:
  struct Step {
    enum class Kind : std::uint8_t { Read, Done, Fail } kind = Kind::Read;
    // Written before going on (the method choice), or before giving up (the
    // failure reply the handshake owns); may be empty.
    std::string reply;
    SocksError error = SocksError::Io;  // Fail only
  };

  // Bytes of the next field; 0 once done or failed.
  std::size_t want() const { return want_; }
  // `field` holds exactly want() bytes.
  Step take(std::string_view field);
  // Once take() has answered Done.
  Request& request() { return request_; }

 private:
  enum class Stage : std::uint8_t { Greeting, Methods, Head, V4, V6, NameLength, Name, Port, Over };
  Step fail(SocksError e, std::string reply = {});
  Step next(Stage stage, std::size_t want, std::string reply = {});

  Stage stage_ = Stage::Greeting;
  std::size_t want_ = 2;
  Request request_;
};

// Reads the greeting and the request; writes the method choice and the
// failure replies the handshake itself owns. Reads nothing beyond the request.
asio::awaitable<std::expected<Request, SocksError>> handshake(asio::ip::tcp::socket& socket);

// The 10-byte reply with `code`, bound address 0.0.0.0:0.
std::string reply_bytes(std::uint8_t code);
asio::awaitable<bool> write_reply(asio::ip::tcp::socket& socket, std::uint8_t code);

// A domain name SOCKS accepts: valid UTF-8, not empty, no control or white
// space characters.
bool valid_name(std::string_view bytes);

}  // namespace orv_ssh::forward::socks
