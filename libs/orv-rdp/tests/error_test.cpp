/*
 * Checks how failures become the short codes and the readable texts the user sees. Library
 * failures go through from_connector into an RdpError, which offers code() for programs and
 * display() for people; other errors are built directly with the RdpError factories. The reason a
 * server gives for ending a session takes a separate path, through describe_server_end, which
 * looks for known phrases. The texts depend on the global language, so the fixture sets English
 * before each test and Korean after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "orv_i18n/message.hpp"
#include "orv_rdp/error.hpp"

using namespace orv_rdp;
using Kind = ConnectorFailure::Kind;

namespace {

// The language is global state, so TearDown puts Korean back for the tests that run later in the
// same process.
class RdpErrors : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }
};

// Fills only the status, the field that matters for a sign-in failure; nullopt stands for a server
// that gave no reason.
ConnectorFailure credssp(std::optional<std::uint32_t> status) { return {Kind::CredSsp, status, 0, {}}; }
// Fills only the negotiation failure code and leaves the status empty.
ConnectorFailure negotiation(std::uint32_t code) { return {Kind::Negotiation, std::nullopt, code, {}}; }

}  // namespace

TEST_F(RdpErrors, CodeTexts) {
  // The position in this table is the numeric value of the code, so a new RdpCode placed between
  // existing ones shifts the rest and fails here.
  const char* want[] = {"needsPassword", "authFailed", "certRejected", "nlaRequired", "nlaUnsupported", "unsupported",
                        "tls", "io", "refused", "accountLocked", "passwordExpired", "accountRestricted"};
  for (std::uint8_t i = 0; i < 12; ++i) EXPECT_EQ(as_str(static_cast<RdpCode>(i)), want[i]);
}

TEST_F(RdpErrors, ConnectorFailuresMapToCodesAndTexts) {
  struct Case {
    ConnectorFailure f;
    const char* code;
    const char* text;
  };
  // A null text means that only the code is checked. A sign-in failure with no status, or with
  // that of a wrong password, stays a plain authFailed; the account states get codes of their own,
  // so the user learns that typing the password again won't help. Negotiation codes 4 and 6 share
  // one general text, as do Decode and Encode.
  const Case cases[] = {
      {credssp(0xC0000234), "accountLocked",
       "The account is locked. Try again in a while, or ask the server administrator to unlock it. Entering the "
       "wrong password again can make the lock last longer."},
      {credssp(std::nullopt), "authFailed", "Authentication failed."},
      {credssp(0xC000006A), "authFailed", "Authentication failed."},  // a wrong password
      {credssp(0xC0000072), "accountRestricted", "The account is disabled. Contact the server administrator."},
      {credssp(0xC0000193), "accountRestricted", "The account has expired. Contact the server administrator."},
      {credssp(0xC0000071), "passwordExpired", nullptr},
      {credssp(0xC0000224), "passwordExpired", nullptr},
      {credssp(0xC000006F), "accountRestricted", nullptr},
      {credssp(0xC0000070), "accountRestricted", nullptr},
      {credssp(0xC000015B), "accountRestricted", nullptr},
      {credssp(0xC000006E), "accountRestricted", nullptr},
      {credssp(0xC0000413), "accountRestricted", nullptr},
      {{Kind::AccessDenied, {}, 0, {}}, "authFailed", "Authentication failed."},
      {{Kind::Decode, {}, 0, {}}, "io", "RDP error: Protocol decoding error"},
      {{Kind::Encode, {}, 0, {}}, "io", "RDP error: Protocol decoding error"},
      {negotiation(1), "nlaUnsupported", "The server does not support NLA (Network Level Authentication)."},
      {negotiation(2), "unsupported", "The server offers no supported security method: The server does not allow TLS"},
      {negotiation(3), "unsupported", "The server offers no supported security method: The server has no TLS certificate"},
      {negotiation(4), "unsupported",
       "The server offers no supported security method: The server refused to negotiate a security method"},
      {negotiation(5), "nlaRequired", "The server requires NLA (Network Level Authentication)."},
      {negotiation(6), "unsupported",
       "The server offers no supported security method: The server refused to negotiate a security method"},
      {{Kind::Other, {}, 0, "custom error"}, "io", "RDP error: custom error"},
  };
  for (const auto& c : cases) {
    // Each failure is converted once, and both the code and the text are read from the same
    // RdpError.
    const RdpError e = from_connector(c.f);
    EXPECT_EQ(as_str(e.code()), c.code) << c.text;
    if (c.text) {
      EXPECT_EQ(e.display(), c.text);
    }
  }
}

TEST_F(RdpErrors, VariantsDisplayAndCode) {
  struct Case {
    RdpError e;
    const char* code;
    const char* text;
  };
  // For from_io the given message is shown and not the system's text for broken_pipe; the code is
  // io either way.
  const Case cases[] = {
      {RdpError::of(RdpError::Tag::NeedsPassword), "needsPassword", "There is no password."},
      {RdpError::of(RdpError::Tag::CertRejected), "certRejected", "The server certificate was rejected."},
      {RdpError::tls("handshake"), "tls", "TLS error: handshake"},
      {RdpError::from_io(std::make_error_code(std::errc::broken_pipe), "The screen was closed"), "io",
       "I/O error: The screen was closed"},
      // An account value beyond the table is a restriction.
      {RdpError::account(static_cast<AccountProblem>(9)), "accountRestricted", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_str(c.e.code()), c.code);
    if (c.text) {
      EXPECT_EQ(c.e.display(), c.text);
    }
  }
  // Despite its name the function follows the current language, so it returns English here.
  EXPECT_EQ(korean(AccountProblem::MustChangePassword),
            "This account must change its password at the next sign-in. In Edit server, change the sign-in method "
            "to TLS only and change the password on the server sign-in screen.");
  // The same kind of error gives its Korean text once the language is switched, while its code
  // would stay authFailed.
  orv_i18n::set_language("ko");
  EXPECT_EQ(RdpError::of(RdpError::Tag::AuthFailed).display(), "인증에 실패했습니다.");
}

TEST_F(RdpErrors, ServerEndTexts) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A known phrase anywhere in the text selects a full explanation. Text without one is quoted as
  // the reason, so "Licensing" with a capital is only repeated. Blank text adds no reason at all,
  // and " x " is quoted with its spaces, so trimming serves only to detect blank input.
  const Case cases[] = {
      // Both of the first two phrases: the first row wins.
      {"The disconnection was due to a forced logoff initiated by an administrative tool on the server in another "
       "session.",
       "The server ended the session. A server administrator forced this session to sign out."},
      {"The session was disconnected because the idle session limit timer on the server has elapsed.",
       "The server ended the session. The server disconnected the session after a period of inactivity (idle time "
       "limit)."},
      // FreeRDP 2's own wording.
      {"The disconnection was initiated by the user logging off their session on the server.",
       "The server ended the session. The connection ended because you signed out on the remote computer."},
      {"Processing of the connection has been cancelled.",
       "The server ended the session. The server canceled the connection."},
      {"user-requested disconnect", "The server ended the session. You disconnected."},
      {"No error has occurred.", "The server ended the session. The server disconnected."},
      {"a problem with licensing", "The server ended the session. The connection was dropped because of a Remote "
                                   "Desktop licensing problem on the server. Contact the server administrator."},
      {"Licensing", "The server ended the session. (Reason: Licensing)"},  // phrases are case-sensitive
      {"   ", "The server ended the session."},
      {"", "The server ended the session."},
      {" x ", "The server ended the session. (Reason:  x )"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_server_end(c.text), c.want) << c.text;
  // An unknown phrase gives nullopt and not an empty text, so a caller can tell that there is no
  // explanation.
  EXPECT_FALSE(korean_reason("nothing known").has_value());
}
