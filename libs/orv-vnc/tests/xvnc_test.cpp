// The handshake and VeNCrypt against a real TigerVNC server.
#include <gtest/gtest.h>

#include <unistd.h>

#include "orv_i18n/message.hpp"
#include "peers.hpp"
#include "xvnc.hpp"

namespace {

using namespace vnc_test;
using orv_vnc::negotiate::Security;
using orv_vnc::negotiate::VncError;
using orv_vnc::negotiate::VncOptions;
using Kind = VncError::Kind;

VncOptions opts(std::uint8_t tls_mode, bool allow_none = true) {
  VncOptions o;
  o.allow_none = allow_none;
  o.tls_mode = tls_mode;
  return o;
}

// ClientInit on the stream handed back, and the ServerInit that answers it.
asio::awaitable<Bytes> server_init(Io& server) {
  // The 1 asks the server to share the desktop with other clients.
  const std::array<std::uint8_t, 1> shared = {1};
  const auto sent = co_await server.write_all(shared);
  if (!sent) co_return Bytes{};
  // Only the fixed 24 bytes are read. The desktop name behind them stays unread, as nothing else
  // is taken from this stream.
  Bytes head(24);
  const std::span<std::uint8_t> into(head);
  const auto r = co_await orv_vnc::wire::read_exact(server, into);
  // An empty result makes the size check in expect_server_init fail.
  if (!r) co_return Bytes{};
  co_return head;
}

void expect_server_init(const Outcome& out) {
  // The assertion leaves only this helper, not the calling test, but it keeps the indexing below
  // within bounds.
  ASSERT_EQ(out.after.size(), 24u);
  EXPECT_EQ(out.after[0] << 8 | out.after[1], kWidth);
  EXPECT_EQ(out.after[2] << 8 | out.after[3], kHeight);
  EXPECT_EQ(out.view_heard, cat({b("RFB 003.008\n"), {1, 1}, u32(0)}));
}

// SHA-256 of the certificate's DER, by the openssl command.
orv_vnc::negotiate::Fingerprint fingerprint_of(const std::filesystem::path& pem) {
  // The expected value comes from the openssl command, so it does not depend on the code being
  // tested.
  test_support::ScratchDir dir;
  const std::string cmd = "openssl x509 -in '" + pem.string() + "' -outform DER | openssl dgst -sha256 -binary > '" +
                          (dir / "fp").string() + "'";
  EXPECT_TRUE(test_support::run({"sh", "-c", cmd}));
  const std::string raw = test_support::read_file(dir / "fp");
  orv_vnc::negotiate::Fingerprint fp{};
  EXPECT_EQ(raw.size(), fp.size());
  // A failed command leaves a short or empty file, and the expectation above does not stop the
  // function. The min keeps the copy within both buffers.
  std::copy_n(raw.begin(), std::min(raw.size(), fp.size()), fp.begin());
  return fp;
}

TEST(VncHandshake, XvncWithoutSecurity) {
  Xvnc server({"None", std::nullopt, false});
  ASSERT_TRUE(server.up()) << server.log();
  FakeCredentials creds;
  FakeCerts certs;
  // server_init runs on the returned stream, so the test also shows that the handshake left it
  // exactly at ClientInit.
  auto out = handshake_with(server.port(), plain_viewer, opts(0), creds, certs, server_init);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.result->second.security.kind, Security::Kind::None);
  EXPECT_EQ(out.result->second.minor, 8);
  EXPECT_FALSE(out.result->second.tls);
  expect_server_init(out);
  EXPECT_TRUE(creds.asked.empty());

  // The same server again, now with None disallowed: the handshake fails although the server would
  // let the client in.
  auto refused = handshake_with(server.port(), plain_viewer, opts(0, false), creds, certs);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, Kind::NoneRefused);
}

TEST(VncHandshake, XvncVncAuth) {
  Xvnc server({"VncAuth", "s3cret!x", false});
  ASSERT_TRUE(server.up()) << server.log();
  FakeCerts certs;
  FakeCredentials good;
  // Only the first 8 bytes count.
  good.password = "s3cret!xTRAILING";
  auto out = handshake_with(server.port(), plain_viewer, opts(0), good, certs, server_init);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.result->second.security.kind, Security::Kind::VncAuth);
  EXPECT_EQ(out.result->second.offered, Bytes{2});
  // VNC authentication has no user name, so the password alone is requested, and just once.
  EXPECT_EQ(good.asked, std::vector<bool>{false});
  expect_server_init(out);

  FakeCredentials none;
  auto needs = handshake_with(server.port(), plain_viewer, opts(0), none, certs);
  ASSERT_FALSE(needs.result);
  EXPECT_EQ(needs.result.error().code(), "needsPassword");

  FakeCredentials wrong;
  wrong.password = "wrong";
  auto failed = handshake_with(server.port(), plain_viewer, opts(0), wrong, certs);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().kind, Kind::AuthFailed);
  // On a failed login the viewer receives nothing, not even the version line.
  EXPECT_TRUE(failed.view_heard.empty());
}

TEST(VeNCrypt, XvncX509None) {
  Xvnc server({"X509None", std::nullopt, true});
  ASSERT_TRUE(server.up()) << server.log();
  FakeCredentials creds;
  FakeCerts certs;
  auto out = handshake_with(server.port(), plain_viewer, opts(1), creds, certs, server_init);
  ASSERT_TRUE(out.result) << out.result.error().display();
  const auto& n = out.result->second;
  // 260 is the subtype with a certificate and no further login.
  EXPECT_EQ(n.security, (Security{Security::Kind::VeNCrypt, 260, 0}));
  EXPECT_TRUE(n.tls);
  // Must stop the test when it fails, since the next lines index the first entry.
  ASSERT_EQ(certs.seen.size(), 1u);
  // The fingerprint handed to the check is the SHA-256 of the server's own certificate file, and
  // the result carries the same one.
  EXPECT_EQ(certs.seen[0], fingerprint_of(server.certificate()));
  EXPECT_EQ(n.fingerprint, certs.seen[0]);
  EXPECT_TRUE(creds.asked.empty());
  expect_server_init(out);

  FakeCerts distrust;
  // The server and its certificate stay the same. Only the answer of the check changes, and that
  // alone ends the handshake.
  distrust.answer = false;
  auto rejected = handshake_with(server.port(), plain_viewer, opts(1), creds, distrust);
  ASSERT_FALSE(rejected.result);
  EXPECT_EQ(rejected.result.error().kind, Kind::CertRejected);
  EXPECT_EQ(rejected.result.error().msg().render_in("en"),
            "Disconnected because the server certificate is not trusted");
}

TEST(VeNCrypt, XvncX509Vnc) {
  Xvnc server({"X509Vnc", "tlspass1", true});
  ASSERT_TRUE(server.up()) << server.log();
  FakeCerts certs;
  FakeCredentials creds;
  creds.password = "tlspass1";
  auto out = handshake_with(server.port(), plain_viewer, opts(0), creds, certs, server_init);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.result->second.security.subtype, 261u);
  // VeNCrypt is the only type on offer. The VNC password exchange is subtype 261 within it, so
  // type 2 does not appear in the list.
  EXPECT_EQ(out.result->second.offered, Bytes{19});
  expect_server_init(out);

  FakeCredentials none;
  auto needs = handshake_with(server.port(), plain_viewer, opts(0), none, certs);
  ASSERT_FALSE(needs.result);
  EXPECT_EQ(needs.result.error().kind, Kind::NeedsPassword);

  FakeCredentials wrong;
  // Cut to eight bytes this is "nottheon", still different from the server's password.
  wrong.password = "nottheone";
  auto failed = handshake_with(server.port(), plain_viewer, opts(0), wrong, certs);
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().kind, Kind::AuthFailed);
}

TEST(VeNCrypt, XvncX509PlainRefusesAnUnknownLogin) {
  Xvnc server({"X509Plain", std::nullopt, true});
  ASSERT_TRUE(server.up()) << server.log();
  FakeCerts certs;
  FakeCredentials creds;
  // Xvnc is started with root in -PlainUsers, so the name is one it admits and the password is
  // left to be refused.
  creds.user = "root";
  creds.password = "certainly not the password";
  auto out = handshake_with(server.port(), plain_viewer, opts(1), creds, certs);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, Kind::AuthFailed) << out.result.error().display();
  // A Plain login asks for the user name along with the password.
  EXPECT_EQ(creds.asked, std::vector<bool>{true});
}

TEST(VeNCrypt, XvncAnonymousTlsIsNotUsed) {
  // TLSVnc needs a password file, but no certificate is made because neither type uses one.
  Xvnc server({"TLSNone,TLSVnc", "anonpass", false});
  ASSERT_TRUE(server.up()) << server.log();
  FakeCerts certs;
  FakeCredentials creds;
  auto out = handshake_with(server.port(), plain_viewer, opts(1), creds, certs);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, Kind::Tls);
  // The message names the server's two subtypes, 257 for TLSNone and 258 for TLSVnc.
  EXPECT_EQ(*out.result.error().text, orv_i18n::Msg("be.remote.vnc.vencryptNoCertType")
                                          .arg("subs", "[257, 258]")
                                          .render());
  // The handshake ends at the choice of subtype, before there is a certificate to ask about.
  EXPECT_TRUE(certs.seen.empty());
}

}  // namespace
