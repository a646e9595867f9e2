// The RFB opening handshake (versions 3.3, 3.7, 3.8): the engine meets the
// server's security itself (None, VNC authentication, VeNCrypt with an X.509
// subtype) and then greets the viewer afresh with 3.8 and security None. When
// it cannot, and the options allow, the viewer negotiates through the bridge.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orv_vnc/error.hpp"
#include "orv_vnc/io.hpp"

namespace orv_vnc::negotiate {

struct VncOptions {
  bool allow_none = false;
  bool passthrough = false;
  std::uint8_t tls_mode = 0;  // 0 any, 1 VeNCrypt only, other: no VeNCrypt
  // Read by the filter, not the handshake.
  bool view_only = false;
  std::uint8_t clipboard = 0;  // 0 off, 1 text, 2 text and other formats
  bool shared = false;
};

struct Security {
  enum class Kind : std::uint8_t { None = 0, VncAuth = 1, VeNCrypt = 2, Passthrough = 3 };
  Kind kind = Kind::None;
  std::uint32_t subtype = 0;  // VeNCrypt: 260..262
  std::uint8_t chosen = 0;    // Passthrough: the viewer's type
  friend bool operator==(const Security&, const Security&) = default;
};

struct Negotiated {
  std::vector<std::uint8_t> offered;  // in the server's order; 3.3: its one type
  Security security;
  bool tls = false;
  std::optional<Fingerprint> fingerprint;
  std::uint8_t minor = 8;
};

template <class T>
using VncResult = std::expected<T, VncError>;

// front_inner, then one diagnostic event (target "vnc") about the outcome.
asio::awaitable<VncResult<std::pair<IoBox, Negotiated>>> front(IoBox server, IoBox& view,
                                                               Credentials& credentials,
                                                               CertCheck& certs,
                                                               VncOptions options);
// The handshake itself. The returned stream is `server`, or TLS around it.
asio::awaitable<VncResult<std::pair<IoBox, Negotiated>>> front_inner(IoBox server, IoBox& view,
                                                                     Credentials& credentials,
                                                                     CertCheck& certs,
                                                                     VncOptions options);

// The minor version (3, 7 or 8) we answer the server's 12 version bytes with.
VncResult<std::uint8_t> agreed_minor(std::span<const std::uint8_t> greeting);

// A failure reason: u32 length (at most 4,096) and UTF-8 text.
asio::awaitable<VncResult<std::string>> read_reason(Io& io);
asio::awaitable<VncResult<void>> security_result(Io& io, std::uint8_t minor);
// The challenge and response of VNC authentication, without the result.
asio::awaitable<VncResult<void>> vnc_auth(Io& server, Credentials& credentials);

struct VeNCrypted {
  IoBox stream;  // TLS around the server stream
  std::uint32_t subtype;
  Fingerprint fingerprint;
};
// VeNCrypt 0.2 with an X.509 subtype; called after the type 19 was sent.
asio::awaitable<VncResult<VeNCrypted>> vencrypt(IoBox server, Credentials& credentials,
                                                CertCheck& certs);

}  // namespace orv_vnc::negotiate
