/*
 * Builds handshake errors and turns them into a fixed code for programs and a translatable message
 * for people. Both switch on the kind, so a new kind needs a case in each.
 */
#include "orv_vnc/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orv_vnc::negotiate {

// Keeps the error code beside its text, so callers can still compare it after the text is
// rendered.
VncError VncError::from_io(std::error_code e) { return {Kind::Io, e.message(), {}, e}; }

VncError proto(std::string detail) { return {VncError::Kind::Protocol, std::move(detail), {}, {}}; }

std::string_view VncError::code() const {
  switch (kind) {
    case Kind::Io: return "io";
    case Kind::Protocol: return "protocol";
    case Kind::Refused: return "refused";
    case Kind::AuthFailed: return "authFailed";
    case Kind::NeedsPassword: return "needsPassword";
    case Kind::CertRejected: return "certRejected";
    case Kind::NoneRefused: return "noneRefused";
    case Kind::Unsupported: return "unsupported";
    case Kind::Tls: return "tls";
  }
  // Reached only by a value outside the enum, which is then reported as an I/O error, as in msg().
  return "io";
}

orv_i18n::Msg VncError::msg() const {
  const std::string t = text.value_or("");
  switch (kind) {
    case Kind::Io: return orv_i18n::Msg("be.remote.vnc.ioError").arg("detail", t);
    case Kind::Protocol: return orv_i18n::Msg("be.remote.vnc.protocol").arg("detail", t);
    case Kind::Refused: return orv_i18n::Msg("be.remote.vnc.refused").arg("reason", t);
    case Kind::AuthFailed:
      // Tests for a missing reason, not an empty one: an empty string still selects the message
      // with a reason.
      if (!text) return orv_i18n::Msg("be.remote.vnc.authFailed");
      return orv_i18n::Msg("be.remote.vnc.authFailedWith").arg("reason", t);
    case Kind::NeedsPassword: return orv_i18n::Msg("be.remote.vnc.needsPassword");
    case Kind::CertRejected: return orv_i18n::Msg("be.remote.vnc.certRejected");
    case Kind::NoneRefused: return orv_i18n::Msg("be.remote.vnc.noneRefused");
    case Kind::Unsupported:
      // The types print as numbers: 2 and 19 give "[2, 19]", an empty list "[]".
      return orv_i18n::Msg("be.remote.vnc.unsupported")
          .arg("types", fmt::format("[{}]", fmt::join(types, ", ")));
    case Kind::Tls: return orv_i18n::Msg("be.remote.vnc.tlsError").arg("detail", t);
  }
  return orv_i18n::Msg("be.remote.vnc.ioError").arg("detail", t);
}

}  // namespace orv_vnc::negotiate
