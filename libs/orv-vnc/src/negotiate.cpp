#include "orv_vnc/negotiate.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <openssl/crypto.h>

#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_vnc/auth.hpp"
#include "wire.hpp"

namespace orv_vnc::negotiate {
namespace {

constexpr std::uint32_t kMaxReason = 4096;
constexpr std::uint8_t kNone = 1;
constexpr std::uint8_t kVncAuth = 2;
constexpr std::uint8_t kVeNCrypt = 19;

std::string text(std::string_view key) { return orv_i18n::Msg(key).render(); }

std::string lossy(std::string_view bytes) {
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0, len = 0; i < bytes.size(); i += len)
    orv_core::utf8::append(out, orv_core::utf8::decode_at(bytes, i, len));
  return out;
}

std::unexpected<VncError> io_fail(std::error_code e) { return std::unexpected(VncError::from_io(e)); }

asio::awaitable<VncResult<void>> send(Io& io, std::span<const std::uint8_t> bytes) {
  if (auto r = co_await io.write_all(bytes); !r) co_return io_fail(r.error());
  if (auto r = co_await io.flush(); !r) co_return io_fail(r.error());
  co_return VncResult<void>{};
}

std::span<const std::uint8_t> version_line(std::uint8_t minor) {
  static constexpr std::string_view k3 = "RFB 003.003\n", k7 = "RFB 003.007\n", k8 = "RFB 003.008\n";
  const std::string_view v = minor == 3 ? k3 : minor == 7 ? k7 : k8;
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}

// A three-byte decimal field: one leading '+' allowed, digits otherwise.
std::optional<unsigned> field_number(std::span<const std::uint8_t> f) {
  std::size_t i = f[0] == '+' ? 1 : 0;
  if (i == f.size()) return std::nullopt;
  unsigned v = 0;
  for (; i < f.size(); ++i) {
    if (f[i] < '0' || f[i] > '9') return std::nullopt;
    v = v * 10 + (f[i] - '0');
  }
  return v;
}

std::optional<std::uint8_t> choose(const std::vector<std::uint8_t>& offered, std::uint8_t tls_mode) {
  static constexpr std::array<std::uint8_t, 3> kAny = {kVncAuth, kNone, kVeNCrypt};
  static constexpr std::array<std::uint8_t, 1> kOnlyTls = {kVeNCrypt};
  static constexpr std::array<std::uint8_t, 2> kNoTls = {kVncAuth, kNone};
  std::span<const std::uint8_t> prefs = tls_mode == 0   ? std::span<const std::uint8_t>(kAny)
                                        : tls_mode == 1 ? std::span<const std::uint8_t>(kOnlyTls)
                                                        : std::span<const std::uint8_t>(kNoTls);
  for (const auto t : prefs)
    if (std::ranges::find(offered, t) != offered.end()) return t;
  return std::nullopt;
}

// The viewer meets its own server: 3.8 with security None. Its version and
// its ClientInit are not examined (the bridge carries ClientInit).
asio::awaitable<VncResult<void>> greet_view(Io& view) {
  if (auto r = co_await send(view, version_line(8)); !r) co_return r;
  std::array<std::uint8_t, 12> version{};
  if (auto r = co_await wire::read_exact(view, version); !r) co_return io_fail(r.error());
  static constexpr std::array<std::uint8_t, 2> kOneType = {1, kNone};
  if (auto r = co_await send(view, kOneType); !r) co_return r;
  auto chosen = co_await wire::read_u8(view);
  if (!chosen) co_return io_fail(chosen.error());
  if (*chosen != kNone) co_return std::unexpected(proto(text("be.remote.vnc.viewNotType1")));
  static constexpr std::array<std::uint8_t, 4> kOk = {0, 0, 0, 0};
  co_return co_await send(view, kOk);
}

// The viewer picks from the server's own list; its choice goes to the server.
asio::awaitable<VncResult<std::uint8_t>> passthrough_view(Io& server, Io& view,
                                                          const std::vector<std::uint8_t>& offered) {
  if (auto r = co_await send(view, version_line(8)); !r) co_return std::unexpected(r.error());
  std::array<std::uint8_t, 12> version{};
  if (auto r = co_await wire::read_exact(view, version); !r) co_return io_fail(r.error());
  std::vector<std::uint8_t> list(offered.size() + 1);
  list[0] = static_cast<std::uint8_t>(offered.size());
  std::ranges::copy(offered, list.begin() + 1);
  if (auto r = co_await send(view, list); !r) co_return std::unexpected(r.error());
  auto chosen = co_await wire::read_u8(view);
  if (!chosen) co_return io_fail(chosen.error());
  if (std::ranges::find(offered, *chosen) == offered.end())
    co_return std::unexpected(proto(text("be.remote.vnc.viewBadType")));
  const std::array<std::uint8_t, 1> choice = {*chosen};
  if (auto r = co_await send(server, choice); !r) co_return std::unexpected(r.error());
  co_return *chosen;
}

}  // namespace

VncResult<std::uint8_t> agreed_minor(std::span<const std::uint8_t> g) {
  if (g.size() != 12 || !std::equal(g.begin(), g.begin() + 4, "RFB ") || g[7] != '.' || g[11] != '\n')
    return std::unexpected(proto(text("be.remote.vnc.notRfb")));
  const auto major = field_number(g.subspan(4, 3));
  const auto minor = field_number(g.subspan(8, 3));
  if (!major || !minor) return std::unexpected(proto(text("be.remote.vnc.versionUnreadable")));
  if (*major < 3) return std::unexpected(proto(text("be.remote.vnc.versionOld")));
  if (*major > 3 || *minor >= 8) return std::uint8_t{8};
  return static_cast<std::uint8_t>(*minor == 7 ? 7 : 3);
}

asio::awaitable<VncResult<std::string>> read_reason(Io& io) {
  auto len = co_await wire::read_u32(io);
  if (!len) co_return io_fail(len.error());
  if (*len > kMaxReason) co_return std::unexpected(proto(text("be.remote.vnc.reasonTooLong")));
  std::string bytes(*len, '\0');
  if (auto r = co_await wire::read_exact(
          io, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
      !r)
    co_return io_fail(r.error());
  co_return lossy(bytes);
}

asio::awaitable<VncResult<void>> security_result(Io& io, std::uint8_t minor) {
  auto result = co_await wire::read_u32(io);
  if (!result) co_return io_fail(result.error());
  switch (*result) {
    case 0: co_return VncResult<void>{};
    case 1: {
      if (minor != 8) co_return std::unexpected(VncError::auth_failed());
      // An unreadable reason still means the login failed.
      auto reason = co_await read_reason(io);
      if (!reason || reason->empty()) co_return std::unexpected(VncError::auth_failed());
      co_return std::unexpected(VncError::auth_failed(std::move(*reason)));
    }
    case 2: co_return std::unexpected(VncError::auth_failed(text("be.remote.vnc.tooManyTries")));
    default:
      co_return std::unexpected(
          proto(orv_i18n::Msg("be.remote.vnc.unknownSecurityResult").arg("result", *result).render()));
  }
}

asio::awaitable<VncResult<void>> vnc_auth(Io& server, Credentials& credentials) {
  std::array<std::uint8_t, 16> challenge{};
  if (auto r = co_await wire::read_exact(server, challenge); !r) co_return io_fail(r.error());
  auto secret = co_await credentials.get(false);
  if (!secret) co_return std::unexpected(VncError::of(VncError::Kind::NeedsPassword));
  auto answer = auth::response(challenge, secret->password.span());
  secret.reset();
  auto sent = co_await send(server, answer);
  OPENSSL_cleanse(answer.data(), answer.size());
  co_return sent;
}

asio::awaitable<VncResult<std::pair<IoBox, Negotiated>>> front_inner(IoBox server, IoBox& view,
                                                                     Credentials& credentials,
                                                                     CertCheck& certs,
                                                                     VncOptions options) {
  std::array<std::uint8_t, 12> greeting{};
  if (auto r = co_await wire::read_exact(*server, greeting); !r) co_return io_fail(r.error());
  const auto minor = agreed_minor(greeting);
  if (!minor) co_return std::unexpected(minor.error());
  if (auto r = co_await send(*server, version_line(*minor)); !r) co_return std::unexpected(r.error());

  Negotiated out;
  out.minor = *minor;
  if (*minor == 3) {
    auto type = co_await wire::read_u32(*server);
    if (!type) co_return io_fail(type.error());
    if (*type == 0) {
      auto reason = co_await read_reason(*server);
      if (!reason) co_return std::unexpected(reason.error());
      co_return std::unexpected(VncError::refused(std::move(*reason)));
    }
    if (*type > 2) co_return std::unexpected(VncError::unsupported({static_cast<std::uint8_t>(std::min(*type, 255u))}));
    out.offered = {static_cast<std::uint8_t>(*type)};
  } else {
    auto n = co_await wire::read_u8(*server);
    if (!n) co_return io_fail(n.error());
    if (*n == 0) {
      auto reason = co_await read_reason(*server);
      if (!reason) co_return std::unexpected(reason.error());
      co_return std::unexpected(VncError::refused(std::move(*reason)));
    }
    out.offered.resize(*n);
    if (auto r = co_await wire::read_exact(*server, out.offered); !r) co_return io_fail(r.error());
  }

  const auto chosen = choose(out.offered, options.tls_mode);
  if (!chosen) {
    if (options.tls_mode != 1 && options.passthrough && *minor != 3 && !out.offered.empty()) {
      auto choice = co_await passthrough_view(*server, *view, out.offered);
      if (!choice) co_return std::unexpected(choice.error());
      out.security = {Security::Kind::Passthrough, 0, *choice};
      co_return std::pair{std::move(server), std::move(out)};
    }
    co_return std::unexpected(VncError::unsupported(out.offered));
  }
  if (*minor != 3) {
    const std::array<std::uint8_t, 1> type = {*chosen};
    if (auto r = co_await send(*server, type); !r) co_return std::unexpected(r.error());
  }

  switch (*chosen) {
    case kNone:
      if (!options.allow_none) co_return std::unexpected(VncError::of(VncError::Kind::NoneRefused));
      if (*minor == 8) {
        if (auto r = co_await security_result(*server, *minor); !r) co_return std::unexpected(r.error());
      }
      out.security = {Security::Kind::None, 0, 0};
      break;
    case kVncAuth:
      if (auto r = co_await vnc_auth(*server, credentials); !r) co_return std::unexpected(r.error());
      if (auto r = co_await security_result(*server, *minor); !r) co_return std::unexpected(r.error());
      out.security = {Security::Kind::VncAuth, 0, 0};
      break;
    default: {
      auto tls = co_await vencrypt(std::move(server), credentials, certs);
      if (!tls) co_return std::unexpected(tls.error());
      server = std::move(tls->stream);
      out.security = {Security::Kind::VeNCrypt, tls->subtype, 0};
      out.tls = true;
      out.fingerprint = tls->fingerprint;
      break;
    }
  }

  if (auto r = co_await greet_view(*view); !r) co_return std::unexpected(r.error());
  co_return std::pair{std::move(server), std::move(out)};
}

asio::awaitable<VncResult<std::pair<IoBox, Negotiated>>> front(IoBox server, IoBox& view,
                                                               Credentials& credentials,
                                                               CertCheck& certs,
                                                               VncOptions options) {
  auto result = co_await front_inner(std::move(server), view, credentials, certs, options);
  if (result) {
    const auto& n = result->second;
    std::string offered = "[";
    for (std::size_t i = 0; i < n.offered.size(); ++i)
      offered += (i ? ", " : "") + std::to_string(n.offered[i]);
    offered += "]";
    orv_diag::debug("vnc", "VNC negotiation finished",
                    {{"minor", unsigned{n.minor}}, {"tls", n.tls}, {"offered", orv_diag::dbg(offered)}});
  } else {
    const auto& e = result.error();
    const std::string text = e.display();
    using K = VncError::Kind;
    if (e.kind == K::AuthFailed || e.kind == K::NeedsPassword || e.kind == K::CertRejected)
      orv_diag::info("vnc", "VNC login refused", {{"code", e.code()}, {"error", text}});
    else
      orv_diag::warn("vnc", "VNC negotiation failed", {{"code", e.code()}, {"error", text}});
  }
  co_return result;
}

}  // namespace orv_vnc::negotiate
