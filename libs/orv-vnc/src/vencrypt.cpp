// VeNCrypt 0.2 with the X.509 subtypes only: TLS around the server stream,
// the session's certificate check on the fingerprint, then the subtype's
// authentication inside TLS.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>

#include "orv_vnc/auth.hpp"
#include "orv_vnc/negotiate.hpp"
#include "tls.hpp"
#include "wire.hpp"

namespace orv_vnc::negotiate {
namespace {

constexpr std::uint32_t kX509None = 260;
constexpr std::uint32_t kX509Vnc = 261;
constexpr std::uint32_t kX509Plain = 262;
// The same for every server: trust rests on the fingerprint, not on a name.
constexpr const char* kServerName = "vnc-server.invalid";

std::unexpected<VncError> io_fail(std::error_code e) { return std::unexpected(VncError::from_io(e)); }

// Flushes after each message because the exchange is turn by turn: bytes left in a buffer would
// have both sides waiting.
asio::awaitable<VncResult<void>> send(Io& io, std::span<const std::uint8_t> bytes) {
  if (auto r = co_await io.write_all(bytes); !r) co_return io_fail(r.error());
  if (auto r = co_await io.flush(); !r) co_return io_fail(r.error());
  co_return VncResult<void>{};
}

// User and password in plain form, inside TLS; the buffer is wiped.
asio::awaitable<VncResult<void>> send_plain(Io& io, const Secret& secret) {
  const std::string user = secret.user.value_or("");
  orv_vault::SecretBytes message;
  std::vector<std::uint8_t> lengths;
  // Both lengths come first, then both texts without terminators. "ann" with "pw" goes out as
  // 0,0,0,3, 0,0,0,2, "annpw", 13 bytes in all. A missing user is sent with length 0.
  wire::put_u32(lengths, static_cast<std::uint32_t>(user.size()));
  wire::put_u32(lengths, static_cast<std::uint32_t>(secret.password.size()));
  message.append(lengths);
  message.append(std::string_view(user));
  message.append(secret.password.span());
  co_return co_await send(io, message.span());
}

}  // namespace

// Works in two phases. Version, subtype list and choice go over the plain `server`; then `server`
// is moved into the TLS stream and the rest runs on `stream`. The order matters: the fingerprint
// is checked before credentials are asked for or used. Errors from the stream are turned into
// VncError values on the way out.
asio::awaitable<VncResult<VeNCrypted>> vencrypt(IoBox server, Credentials& credentials,
                                                CertCheck& certs) {
  std::array<std::uint8_t, 2> version{};
  if (auto r = co_await wire::read_exact(*server, version); !r) co_return io_fail(r.error());
  // The major number must be 0 and the minor at least 2: 0.2 and 0.3 pass, 0.1 and 1.0 are
  // refused. The answer is 0.2 whatever higher minor was offered.
  if (version[0] != 0 || version[1] < 2)
    co_return std::unexpected(proto(orv_i18n::Msg("be.remote.vnc.vencryptVersion")
                                        .arg("major", unsigned{version[0]})
                                        .arg("minor", unsigned{version[1]})
                                        .render()));
  static constexpr std::array<std::uint8_t, 2> kOurs = {0, 2};
  if (auto r = co_await send(*server, kOurs); !r) co_return std::unexpected(r.error());
  auto accepted = co_await wire::read_u8(*server);
  if (!accepted) co_return io_fail(accepted.error());
  // Zero means yes here, while in the answer to the subtype choice below zero means no.
  if (*accepted != 0)
    co_return std::unexpected(proto(orv_i18n::Msg("be.remote.vnc.vencryptNotAccepted").render()));

  auto count = co_await wire::read_u8(*server);
  if (!count) co_return io_fail(count.error());
  std::vector<std::uint32_t> subs;
  // The count is one byte, so at most 255 entries (1020 bytes) are read. A count of 0 leaves
  // `subs` empty and ends in the "no certificate type" error.
  for (unsigned i = 0; i < *count; ++i) {
    auto sub = co_await wire::read_u32(*server);
    if (!sub) co_return io_fail(sub.error());
    subs.push_back(*sub);
  }
  std::uint32_t chosen = 0;
  // Our order of preference decides, not the server's: an offer of 262, 261 gives 261. 0 stays as
  // the mark for "nothing usable".
  for (const auto want : {kX509None, kX509Vnc, kX509Plain}) {
    if (std::ranges::find(subs, want) != subs.end()) {
      chosen = want;
      break;
    }
  }
  std::vector<std::uint8_t> choice;
  wire::put_u32(choice, chosen);
  if (chosen == 0) {
    // Tell the server we go no further, then stop.
    (void)co_await send(*server, choice);
    co_return std::unexpected(VncError::tls(orv_i18n::Msg("be.remote.vnc.vencryptNoCertType")
                                                .arg("subs", fmt::format("[{}]", fmt::join(subs, ", ")))
                                                .render()));
  }
  if (auto r = co_await send(*server, choice); !r) co_return std::unexpected(r.error());
  auto ack = co_await wire::read_u8(*server);
  if (!ack) co_return io_fail(ack.error());
  if (*ack == 0)
    co_return std::unexpected(proto(orv_i18n::Msg("be.remote.vnc.vencryptChoiceRefused").render()));

  // `server` is empty after this move, so later steps must use `stream`. If client() fails, the
  // connection is released with it.
  auto made = tls::TlsIo::client(std::move(server), kServerName);
  if (!made) co_return std::unexpected(VncError::tls(made.error()));
  auto stream = std::move(*made);
  if (auto r = co_await stream->handshake(); !r) co_return std::unexpected(VncError::tls(r.error()));
  const auto fingerprint = stream->peer_fingerprint();
  if (!fingerprint)
    co_return std::unexpected(VncError::tls(orv_i18n::Msg("be.remote.vnc.noCertSent").render()));
  // A refusal still closes TLS properly; the result of that is dropped because the rejected
  // certificate is the error to report.
  if (!co_await certs.check(*fingerprint)) {
    (void)co_await stream->shutdown();
    co_return std::unexpected(VncError::of(VncError::Kind::CertRejected));
  }

  // X509None matches neither branch and goes straight to the security result. The other two
  // authenticate over `stream`, so their answers travel inside TLS.
  if (chosen == kX509Vnc) {
    if (auto r = co_await vnc_auth(*stream, credentials); !r) co_return std::unexpected(r.error());
  } else if (chosen == kX509Plain) {
    auto secret = co_await credentials.get(true);
    if (!secret) co_return std::unexpected(VncError::of(VncError::Kind::NeedsPassword));
    if (auto r = co_await send_plain(*stream, *secret); !r) co_return std::unexpected(r.error());
  }
  if (auto r = co_await security_result(*stream, 8); !r) co_return std::unexpected(r.error());
  // The caller must carry on through this stream, as it now owns the connection.
  co_return VeNCrypted{std::move(stream), chosen, *fingerprint};
}

}  // namespace orv_vnc::negotiate
