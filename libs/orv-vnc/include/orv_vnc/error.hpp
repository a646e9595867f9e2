// Why a VNC handshake failed. Texts are rendered in the current language when
// the failure happens; code() is what the service and the front end compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_i18n/message.hpp"

namespace orv_vnc::negotiate {

struct VncError {
  enum class Kind : std::uint8_t {
    Io,
    Protocol,
    Refused,
    AuthFailed,
    NeedsPassword,
    CertRejected,
    NoneRefused,
    Unsupported,
    Tls,
  };

  Kind kind;
  // Io: the I/O error's text; Protocol and Tls: the detail; Refused: the
  // server's reason; AuthFailed: the reason when there is one.
  std::optional<std::string> text;
  std::vector<std::uint8_t> types;  // Unsupported
  std::error_code io;               // Io

  static VncError from_io(std::error_code e);
  static VncError refused(std::string reason) { return {Kind::Refused, std::move(reason), {}, {}}; }
  static VncError auth_failed(std::optional<std::string> reason = {}) {
    return {Kind::AuthFailed, std::move(reason), {}, {}};
  }
  static VncError tls(std::string detail) { return {Kind::Tls, std::move(detail), {}, {}}; }
  static VncError unsupported(std::vector<std::uint8_t> offered) {
    return {Kind::Unsupported, {}, std::move(offered), {}};
  }
  static VncError of(Kind kind) { return {kind, {}, {}, {}}; }

  std::string_view code() const;
  orv_i18n::Msg msg() const;
  std::string display() const { return msg().render(); }
};

// Every Protocol failure is made here.
VncError proto(std::string detail);

}  // namespace orv_vnc::negotiate
