/*
 * Runs the whole connection sequence against a local shadow server, once per security setup, and
 * checks how it ends. A test starts a server, builds options, and passes both to attempt with a
 * Trust that stands for the user's answer about the certificate. attempt drives connect on its own
 * io_context and copies the result into an Outcome. The fingerprints Trust has recorded show
 * whether, and how often, the certificate question was reached before the end. The last test
 * covers the option helpers and needs no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_i18n/message.hpp"
#include "orv_rdp/connect.hpp"
#include "orv_vnc/tcp.hpp"
#include "shadow.hpp"

using namespace orv_rdp::connect;
using orv_vnc::negotiate::Fingerprint;
using rdp_test::Shadow;

namespace {

// Gives a fixed answer and records each fingerprint it is asked about, so the size of seen is the
// number of checks made.
class Trust final : public orv_vnc::negotiate::CertCheck {
 public:
  explicit Trust(bool answer) : answer_(answer) {}
  asio::awaitable<bool> check(Fingerprint fp) override {
    seen.push_back(fp);
    co_return answer_;
  }
  std::vector<Fingerprint> seen;

 private:
  bool answer_;
};

// Either connected or error is set once connect has finished. If neither is, the attempt ran out
// of time.
struct Outcome {
  bool connected = false;
  std::optional<orv_rdp::RdpError> error;
  bool nla = false;
  std::uint16_t width = 0, height = 0;
  Fingerprint fingerprint{};
};

// The desktop size matches the shadow server's, so a test can compare the width and height of the
// connection with the same constants.
RdpOptions options_for(SecurityMode security, std::string user = rdp_test::kUser) {
  RdpOptions o;
  o.host = "127.0.0.1";
  o.username = std::move(user);
  o.client_name = "Varnhelm";
  o.security = security;
  o.desktop_width = rdp_test::kWidth;
  o.desktop_height = rdp_test::kHeight;
  return o;
}

// Blocks until the attempt is over, so the caller can read out and trust.seen without locking.
Outcome attempt(const Shadow& server, const RdpOptions& options, std::string_view password, Trust& trust) {
  asio::io_context ctx;
  Outcome out;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket sock(ctx);
        co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), server.port()}, asio::use_awaitable);
        auto result = co_await connect(orv_vnc::negotiate::tcp_io(std::move(sock)), options,
                                       orv_vault::SecretBytes(password), trust);
        if (!result) {
          out.error = result.error();
          co_return;
        }
        out.connected = true;
        // The values are copied out here because the connection ends with this coroutine, when
        // result is destroyed.
        out.nla = result->nla();
        out.width = result->width();
        out.height = result->height();
        out.fingerprint = result->fingerprint();
      },
      [](std::exception_ptr e) {
        // An exception, such as a refused TCP connection, leaves through run_for and fails the
        // test instead of being lost.
        if (e) std::rethrow_exception(e);
      });
  // Returns as soon as no work is left; the 90 seconds only bound an attempt that hangs.
  ctx.run_for(std::chrono::seconds(90));
  return out;
}

}  // namespace

TEST(RdpConnect, TlsServerConnectsAfterTheCertificateCheck) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  Trust trust(true);
  const auto out = attempt(server, options_for(SecurityMode::Negotiate), "unused", trust);
  ASSERT_TRUE(out.connected) << (out.error ? out.error->display() : "") << server.log();
  // Negotiate settles for plain TLS when the server does not do NLA.
  EXPECT_FALSE(out.nla);
  EXPECT_EQ(out.width, rdp_test::kWidth);
  EXPECT_EQ(out.height, rdp_test::kHeight);
  ASSERT_EQ(trust.seen.size(), 1u);
  EXPECT_EQ(trust.seen[0], out.fingerprint);
  // The fingerprint shown to the check, the one the connection reports and the server's own must
  // all agree, so the user is asked about the certificate really in use.
  EXPECT_EQ(std::optional(out.fingerprint), server.fingerprint());
}

TEST(RdpConnect, NlaServerAuthenticates) {
  Shadow server(Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  // The texts from display() in the failure messages follow this setting; the codes compared below
  // don't depend on it.
  orv_i18n::set_language("en");
  struct Case {
    const char* name;
    RdpOptions options;
    const char* password;
    std::optional<const char*> code;  // nothing: connects
  };
  // The last case has the right password and still fails, because a TLS-only client never offers
  // the method this server insists on.
  const Case cases[] = {
      {"right password", options_for(SecurityMode::Negotiate), rdp_test::kPassword, std::nullopt},
      {"nla only", options_for(SecurityMode::NlaOnly), rdp_test::kPassword, std::nullopt},
      {"wrong password", options_for(SecurityMode::Negotiate), "wrong", "authFailed"},
      {"tls only against nla", options_for(SecurityMode::TlsOnly), rdp_test::kPassword, "nlaRequired"},
  };
  for (const auto& c : cases) {
    // A new Trust for each case keeps the recorded fingerprints apart.
    Trust trust(true);
    const auto out = attempt(server, c.options, c.password, trust);
    if (!c.code) {
      ASSERT_TRUE(out.connected) << c.name << ": " << (out.error ? out.error->display() : "") << server.log();
      EXPECT_TRUE(out.nla) << c.name;
    } else {
      ASSERT_FALSE(out.connected) << c.name;
      ASSERT_TRUE(out.error.has_value()) << c.name;
      EXPECT_EQ(as_str(out.error->code()), *c.code) << c.name << ": " << out.error->display();
    }
  }
  orv_i18n::set_language("ko");
}

TEST(RdpConnect, RejectedCertificateStopsBeforeCredSsp) {
  Shadow server(Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  Trust trust(false);
  // The password is the right one, so the refused certificate is the only thing that can stop this
  // attempt.
  const auto out = attempt(server, options_for(SecurityMode::Negotiate), rdp_test::kPassword, trust);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(as_str(out.error->code()), "certRejected");
  EXPECT_EQ(trust.seen.size(), 1u);
}

TEST(RdpConnect, NlaOnlyAgainstTlsServer) {
  Shadow server(Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  Trust trust(true);
  const auto out = attempt(server, options_for(SecurityMode::NlaOnly), rdp_test::kPassword, trust);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(as_str(out.error->code()), "nlaUnsupported") << out.error->display();
  // The security method is settled before the TLS handshake, so this fails without the user being
  // asked about a certificate.
  EXPECT_TRUE(trust.seen.empty());
}

TEST(RdpConnect, OptionHelpers) {
  struct Split {
    const char* in;
    std::optional<std::string> domain;
    std::string user;
  };
  // The split is at the first backslash, and only when both sides are non-empty: "A\b\c" gives the
  // domain A and the user b\c. Otherwise the whole input stays the user name, as does a name with
  // an @.
  const Split splits[] = {
      {"CORP\\alice", "CORP", "alice"},
      {"\\alice", std::nullopt, "\\alice"},
      {"alice\\", std::nullopt, "alice\\"},
      {"A\\b\\c", "A", "b\\c"},
      {"alice@corp.example", std::nullopt, "alice@corp.example"},
      {"", std::nullopt, ""},
  };
  for (const auto& s : splits) EXPECT_EQ(split_user(s.in), std::make_pair(s.domain, s.user)) << s.in;
  EXPECT_EQ(parse_speed("speed"), ScreenSpeed::Speed);
  EXPECT_EQ(parse_speed("quality"), ScreenSpeed::Quality);
  EXPECT_EQ(parse_speed("balanced"), ScreenSpeed::Balanced);
  // The match is case-sensitive, and an unknown value falls back to Balanced just as a missing one
  // does.
  EXPECT_EQ(parse_speed("Speed"), ScreenSpeed::Balanced);
  EXPECT_EQ(parse_speed(std::nullopt), ScreenSpeed::Balanced);
  EXPECT_EQ(performance_flags(ScreenSpeed::Speed), 0x2Fu);
  EXPECT_EQ(performance_flags(ScreenSpeed::Balanced), 0x86u);
  // Quality is the Balanced value with the bit 0x100 added.
  EXPECT_EQ(performance_flags(ScreenSpeed::Quality), 0x186u);
}
