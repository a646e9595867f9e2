// The small interfaces the remote desktop engines share with the service: a
// boxed asynchronous byte stream, the credential source and the certificate
// check. Every operation is a coroutine on the caller's executor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>

#include "orv_vault/secret.hpp"

namespace orv_vnc::negotiate {

using IoRead = std::expected<std::size_t, std::error_code>;
using IoDone = std::expected<void, std::error_code>;

// One reader and one writer may be waiting at the same time (as on a socket);
// two reads or two writes at once are not allowed.
class Io {
 public:
  virtual ~Io() = default;
  // Up to buf.size() bytes; 0 means the end of the stream.
  virtual asio::awaitable<IoRead> read_some(std::span<std::uint8_t> buf) = 0;
  virtual asio::awaitable<IoDone> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual asio::awaitable<IoDone> flush() = 0;
  // Ends the write half; the peer reads the end of the stream.
  virtual asio::awaitable<IoDone> shutdown() = 0;
};
using IoBox = std::unique_ptr<Io>;

// Errors the engine's own streams produce.
enum class IoErrc {
  EarlyEof = 1,  // "early eof": the stream ended inside a field
  Tls,           // the TLS layer failed after its handshake
  Closed,        // the other end of an in-memory pipe is gone
};
const std::error_category& io_category();
std::error_code make_error_code(IoErrc e);

// A credential: the password's bytes are wiped when released.
struct Secret {
  orv_vault::SecretBytes password;
  std::optional<std::string> user;  // only when asked for
};

class Credentials {
 public:
  virtual ~Credentials() = default;
  // No value: no password is stored and the user gave none.
  virtual asio::awaitable<std::optional<Secret>> get(bool with_user) = 0;
};

using Fingerprint = std::array<std::uint8_t, 32>;

class CertCheck {
 public:
  virtual ~CertCheck() = default;
  // `fingerprint` is the SHA-256 of the server certificate's DER; true trusts it.
  virtual asio::awaitable<bool> check(Fingerprint fingerprint) = 0;
};

}  // namespace orv_vnc::negotiate

template <>
struct std::is_error_code_enum<orv_vnc::negotiate::IoErrc> : std::true_type {};
