// Everything that can stop an RDP connection or session, with the short code
// the service compares and a message in the current interface language; and
// the translations of what the server or the protocol library reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_i18n/message.hpp"

namespace orv_rdp {

enum class RdpCode : std::uint8_t {
  NeedsPassword,
  AuthFailed,
  CertRejected,
  NlaRequired,
  NlaUnsupported,
  Unsupported,
  Tls,
  Io,
  Refused,
  AccountLocked,
  PasswordExpired,
  AccountRestricted,
};
std::string_view as_str(RdpCode code);

// Account states CredSSP reports; each has the key "be.remote.rdp.account.<name>".
enum class AccountProblem : std::uint8_t {
  AccountLocked,
  AccountDisabled,
  AccountExpired,
  PasswordExpired,
  MustChangePassword,
  LogonHours,
  Workstation,
  NotAllowedRemote,
  AccountRestricted,
};
std::string_view name(AccountProblem p);
RdpCode code_of(AccountProblem p);
// The problem's message, rendered in the current language.
std::string korean(AccountProblem p);

struct RdpError {
  enum class Tag : std::uint8_t {
    NeedsPassword,
    AuthFailed,
    CertRejected,
    Account,
    NlaRequired,
    NlaUnsupported,
    Unsupported,  // text: the reason
    Tls,          // text: the detail
    Protocol,     // text: the detail
    Io,           // text: the I/O error's own text
  };

  Tag tag;
  AccountProblem problem = AccountProblem::AccountRestricted;  // Account
  std::string text;
  std::error_code io;  // Io

  static RdpError of(Tag t) { return {t, {}, {}, {}}; }
  static RdpError account(AccountProblem p) { return {Tag::Account, p, {}, {}}; }
  static RdpError unsupported(std::string reason) { return {Tag::Unsupported, {}, std::move(reason), {}}; }
  static RdpError tls(std::string detail) { return {Tag::Tls, {}, std::move(detail), {}}; }
  static RdpError protocol(std::string detail) { return {Tag::Protocol, {}, std::move(detail), {}}; }
  static RdpError from_io(std::error_code e) { return {Tag::Io, {}, e.message(), e}; }
  static RdpError from_io(std::error_code e, std::string text) { return {Tag::Io, {}, std::move(text), e}; }

  RdpCode code() const;
  orv_i18n::Msg msg() const;
  std::string display() const { return msg().render(); }
};

// What the protocol library's connector reported, in library-neutral terms;
// the adapter fills it from the library's own error state.
struct ConnectorFailure {
  enum class Kind : std::uint8_t {
    Encode,
    Decode,
    CredSsp,       // ntstatus when the library surfaced one
    AccessDenied,
    Negotiation,   // failure_code: RDP_NEG_FAILURE's code
    Other,         // text: the library's own description
  };
  Kind kind = Kind::Other;
  std::optional<std::uint32_t> ntstatus;
  std::uint32_t failure_code = 0;
  std::string text;
};

// Maps the failure and writes one diagnostic line (target "rdp").
RdpError from_connector(const ConnectorFailure& failure);

// The friendly message for a server's end-of-session description, when one of
// the known phrases occurs in it.
std::optional<std::string> korean_reason(std::string_view text);
// The message shown when the server ends a session.
std::string describe_server_end(std::string_view text);

}  // namespace orv_rdp
