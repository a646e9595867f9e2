/*
 * Turns failed connections and server disconnect texts into errors and messages a user can read. A
 * ConnectorFailure goes through from_connector, which maps it to an RdpError and logs the
 * resulting code; the caller later asks that error for code(), a coarse category, or msg(), a
 * catalog message with its arguments. Account refusals keep a finer AccountProblem beside the tag,
 * and name() supplies the last part of their catalog key. Texts describing why a session ended
 * take a separate path, through describe_server_end and the phrase table. The code holds no
 * mutable state of its own, so the functions need no call order.
 */
#include "orv_rdp/error.hpp"

#include <array>
#include <utility>

#include "orv_diag/log.hpp"

namespace orv_rdp {

namespace {

using orv_i18n::Msg;

// Renders at once, because the result is stored as plain text inside an RdpError and later placed
// as an argument in another message.
std::string rendered(std::string_view key) { return Msg(key).render(); }

// One row of the table: a case-sensitive substring to look for, and the suffix added to
// "be.remote.rdp.end." when it is found.
struct Phrase {
  std::string_view phrase;
  std::string_view key;
};

// Substrings of the protocol library's descriptions of Set Error Info codes
// and disconnect reasons, tried in order. FreeRDP 2 words two of them its own
// way; those rows follow the common wording.
constexpr std::array<Phrase, 32> kPhrases{{
    {"forced logoff initiated by an administrative tool", "forcedLogoff"},
    {"administrative tool on the server in another session", "adminOtherSession"},
    {"administrative tool on the server running in the user's session", "adminTool"},
    {"logging off his or her session", "loggedOff"},
    {"logging off their session", "loggedOff"},
    {"Another user connected", "anotherUser"},
    {"idle session limit", "idleLimit"},
    {"active session limit", "sessionLimit"},
    {"insufficient access privileges", "noAccess"},
    {"does not accept saved user credentials", "noSavedCredentials"},
    {"denied the connection", "denied"},
    {"ran out of available memory", "outOfMemory"},
    {"busy shutting down", "shuttingDown"},
    {"busy rebooting", "rebooting"},
    {"DWM process", "dwmCrashed"},
    {"Winlogon process", "winlogonCrashed"},
    {"CSRSS process", "csrssCrashed"},
    {"display driver", "displayDriver"},
    {"not licensed to accept remote connections", "notLicensed"},
    {"Client Access License", "cal"},
    {"License Server", "licenseServer"},
    {"licensing", "licensing"},
    {"target endpoint could not be found", "targetNotFound"},
    {"connection has been canceled", "canceled"},
    {"connection has been cancelled", "canceled"},
    {"user initiated disconnect", "userDisconnect"},
    {"user-requested disconnect", "userDisconnect"},
    {"server initiated disconnect", "serverDisconnect"},
    {"server-initiated disconnect", "serverDisconnect"},
    {"No error has occurred", "serverDisconnect"},
    {"graphics subsystem", "graphics"},
    {"domain disconnected", "domainDisconnected"},
}};

// Picks out the logon statuses that deserve their own explanation. Two statuses share
// AccountRestricted; a status not listed gives nullopt, which map() turns into a general
// AuthFailed.
std::optional<AccountProblem> problem_of(std::uint32_t ntstatus) {
  switch (ntstatus) {
    case 0xC0000234: return AccountProblem::AccountLocked;
    case 0xC0000072: return AccountProblem::AccountDisabled;
    case 0xC0000193: return AccountProblem::AccountExpired;
    case 0xC0000071: return AccountProblem::PasswordExpired;
    case 0xC0000224: return AccountProblem::MustChangePassword;
    case 0xC000006F: return AccountProblem::LogonHours;
    case 0xC0000070: return AccountProblem::Workstation;
    case 0xC000015B: return AccountProblem::NotAllowedRemote;
    case 0xC000006E:
    case 0xC0000413: return AccountProblem::AccountRestricted;
    default: return std::nullopt;
  }
}

// Chooses the error from the failure kind first, then from the detail that kind carries: ntstatus
// for CredSsp, failure_code for Negotiation, text for Other.
RdpError map(const ConnectorFailure& f) {
  using K = ConnectorFailure::Kind;
  switch (f.kind) {
    case K::Encode:
    case K::Decode: return RdpError::protocol(rendered("be.remote.rdp.protocolDecode"));
    case K::CredSsp:
      // The status is optional. Without one, or with one problem_of does not know, control drops
      // to AuthFailed; 0xC0000234, for example, gives an Account error holding AccountLocked.
      if (f.ntstatus) {
        if (auto p = problem_of(*f.ntstatus)) return RdpError::account(*p);
      }
      return RdpError::of(RdpError::Tag::AuthFailed);
    case K::AccessDenied: return RdpError::of(RdpError::Tag::AuthFailed);
    case K::Negotiation:
      // Codes 1 and 5 have tags of their own. The others share Unsupported and differ only in the
      // rendered reason, so code 4 gets the general negotiationRefused text.
      switch (f.failure_code) {
        case 1: return RdpError::of(RdpError::Tag::NlaUnsupported);
        case 2: return RdpError::unsupported(rendered("be.remote.rdp.tlsNotAllowed"));
        case 3: return RdpError::unsupported(rendered("be.remote.rdp.noServerCert"));
        case 5: return RdpError::of(RdpError::Tag::NlaRequired);
        default: return RdpError::unsupported(rendered("be.remote.rdp.negotiationRefused"));
      }
    case K::Other: break;
  }
  // Reached for Other, and for a kind outside the enum; the connector's own text becomes the
  // detail of the message.
  return RdpError::protocol(f.text);
}

}  // namespace

// Returns views of string literals, so a result stays valid for the whole run. These strings also
// go into the log as the "code" field.
std::string_view as_str(RdpCode code) {
  switch (code) {
    case RdpCode::NeedsPassword: return "needsPassword";
    case RdpCode::AuthFailed: return "authFailed";
    case RdpCode::CertRejected: return "certRejected";
    case RdpCode::NlaRequired: return "nlaRequired";
    case RdpCode::NlaUnsupported: return "nlaUnsupported";
    case RdpCode::Unsupported: return "unsupported";
    case RdpCode::Tls: return "tls";
    case RdpCode::Io: return "io";
    case RdpCode::Refused: return "refused";
    case RdpCode::AccountLocked: return "accountLocked";
    case RdpCode::PasswordExpired: return "passwordExpired";
    case RdpCode::AccountRestricted: return "accountRestricted";
  }
  return "io";
}

// The result doubles as a catalog key suffix in korean() and RdpError::msg(), so changing a string
// here also changes which message is looked up.
std::string_view name(AccountProblem p) {
  switch (p) {
    case AccountProblem::AccountLocked: return "accountLocked";
    case AccountProblem::AccountDisabled: return "accountDisabled";
    case AccountProblem::AccountExpired: return "accountExpired";
    case AccountProblem::PasswordExpired: return "passwordExpired";
    case AccountProblem::MustChangePassword: return "mustChangePassword";
    case AccountProblem::LogonHours: return "logonHours";
    case AccountProblem::Workstation: return "workstation";
    case AccountProblem::NotAllowedRemote: return "notAllowedRemote";
    case AccountProblem::AccountRestricted: break;
  }
  return "accountRestricted";
}

// Folds nine problems into three codes. MustChangePassword joins PasswordExpired, while the
// default sends the rest, such as LogonHours or AccountDisabled, to AccountRestricted; a newly
// added problem lands there too unless given a case.
RdpCode code_of(AccountProblem p) {
  switch (p) {
    case AccountProblem::AccountLocked: return RdpCode::AccountLocked;
    case AccountProblem::PasswordExpired:
    case AccountProblem::MustChangePassword: return RdpCode::PasswordExpired;
    default: return RdpCode::AccountRestricted;
  }
}

std::string korean(AccountProblem p) {
  return Msg(std::string("be.remote.rdp.account.").append(name(p))).render();
}

// The tag decides alone except for Account, where problem is consulted as well. Protocol and Io
// both end as RdpCode::Io, so only msg() tells them apart.
RdpCode RdpError::code() const {
  switch (tag) {
    case Tag::NeedsPassword: return RdpCode::NeedsPassword;
    case Tag::AuthFailed: return RdpCode::AuthFailed;
    case Tag::CertRejected: return RdpCode::CertRejected;
    case Tag::Account: return code_of(problem);
    case Tag::NlaRequired: return RdpCode::NlaRequired;
    case Tag::NlaUnsupported: return RdpCode::NlaUnsupported;
    case Tag::Unsupported: return RdpCode::Unsupported;
    case Tag::Tls: return RdpCode::Tls;
    case Tag::Protocol:
    case Tag::Io: break;
  }
  return RdpCode::Io;
}

// Builds the message unrendered. The text field is used by Unsupported, where it is the reason,
// and by Tls, Protocol and Io, where it is the detail; the other tags ignore it.
orv_i18n::Msg RdpError::msg() const {
  switch (tag) {
    case Tag::NeedsPassword: return Msg("be.remote.rdp.needsPassword");
    case Tag::AuthFailed: return Msg("be.remote.rdp.authFailed");
    case Tag::CertRejected: return Msg("be.remote.rdp.certRejected");
    case Tag::Account: return Msg(std::string("be.remote.rdp.account.").append(name(problem)));
    case Tag::NlaRequired: return Msg("be.remote.rdp.nlaRequired");
    case Tag::NlaUnsupported: return Msg("be.remote.rdp.nlaUnsupported");
    case Tag::Unsupported: return Msg("be.remote.rdp.unsupported").arg("reason", text);
    case Tag::Tls: return Msg("be.remote.rdp.tlsError").arg("detail", text);
    case Tag::Protocol: return Msg("be.remote.rdp.protocolError").arg("detail", text);
    case Tag::Io: break;
  }
  return Msg("be.remote.rdp.ioError").arg("detail", text);
}

// Maps first, since the log line needs the final code. Only that code is logged, not the failure's
// text, which stays in the returned error.
RdpError from_connector(const ConnectorFailure& failure) {
  RdpError e = map(failure);
  const bool credential = failure.kind == ConnectorFailure::Kind::CredSsp ||
                          failure.kind == ConnectorFailure::Kind::AccessDenied;
  const std::string_view code = as_str(e.code());
  // A refused logon is logged at Info and any other failure at Warn. The choice follows the
  // failure kind, so a CredSsp failure without a status still counts as a refused logon.
  if (credential) {
    orv_diag::event(orv_diag::EventLevel::Info, "rdp", "RDP logon refused", {{"code", code}});
  } else {
    orv_diag::event(orv_diag::EventLevel::Warn, "rdp", "RDP connection sequence failed", {{"code", code}});
  }
  return e;
}

std::optional<std::string> korean_reason(std::string_view text) {
  // The first matching row wins, so a specific phrase must stand above a broader one: a text
  // holding both "License Server" and "licensing" gets licenseServer. The array size must equal
  // the number of rows, because a spare slot would hold an empty phrase, which is found in every
  // text.
  for (const Phrase& p : kPhrases) {
    if (text.find(p.phrase) != std::string_view::npos) {
      return Msg(std::string("be.remote.rdp.end.").append(p.key)).render();
    }
  }
  return std::nullopt;
}

// Tries three answers from most to least specific. A text containing "idle session limit" is
// wrapped in withReason using the idleLimit message, an unmatched text is quoted through
// unknownReason, and an empty or blank one gives the plain message.
std::string describe_server_end(std::string_view text) {
  if (auto reason = korean_reason(text)) {
    return Msg("be.remote.rdp.end.withReason").arg("reason", *reason).render();
  }
  // Looks only for a character that is not white space, so " \n" counts as no reason. The text
  // itself is passed on untrimmed.
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first != std::string_view::npos) {
    return Msg("be.remote.rdp.end.unknownReason").arg("why", text).render();
  }
  return Msg("be.remote.rdp.end.plain").render();
}

}  // namespace orv_rdp
