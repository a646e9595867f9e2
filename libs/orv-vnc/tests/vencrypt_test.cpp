// VeNCrypt's negotiation before TLS, against scripted servers.
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "peers.hpp"

namespace {

using namespace vnc_test;
using orv_vnc::negotiate::VncError;
using Kind = VncError::Kind;

// A 3.8 server that offers VeNCrypt and then runs `rest`.
struct Run {
  Outcome out;
  Bytes server_heard;
};
// The server script holds `rest` by value and is itself kept by the ScriptedServer, so the
// coroutine's captures live until the thread has ended.
Run run(std::function<asio::awaitable<void>(Peer&)> rest) {
  ScriptedServer s([rest](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.008\n"));
    co_await p.hear(12);
    {
      // A list of one security type, 19, which is VeNCrypt.
      const Bytes offer = Bytes{1, 19};
      co_await p.say(offer);
    }
    co_await p.hear(1);
    co_await rest(p);
  });
  FakeCredentials creds;
  FakeCerts certs;
  orv_vnc::negotiate::VncOptions options;
  options.tls_mode = 1;
  Run r{handshake_with(s.port(), plain_viewer, options, creds, certs), {}};
  // heard() joins the server's thread, so the bytes are complete and no longer being written. The
  // cut that follows takes 12 bytes of version and 1 type byte, 13 in all, and so needs a client
  // that got at least that far.
  r.server_heard = s.heard();
  // Only what followed the type byte.
  r.server_heard.erase(r.server_heard.begin(), r.server_heard.begin() + 13);
  return r;
}

// One count byte, then four bytes for each subtype: {262, 261, 260} becomes 3 and twelve more
// bytes. The count has to fit in that one byte.
Bytes subtypes(std::initializer_list<std::uint32_t> list) {
  Bytes out = {static_cast<std::uint8_t>(list.size())};
  for (const auto s : list) {
    const Bytes one = u32(s);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

TEST(VeNCrypt, Versions) {
  auto old = run([](Peer& p) -> asio::awaitable<void> {
    const Bytes v = Bytes{0, 1};
    co_await p.say(v);
    // Draining keeps the connection open until the client hangs up, so the failure comes from the
    // version and any stray answer would show up in server_heard.
    co_await p.drain();
  });
  ASSERT_FALSE(old.out.result);
  EXPECT_EQ(*old.out.result.error().text,
            orv_i18n::Msg("be.remote.vnc.vencryptVersion").arg("major", 0).arg("minor", 1).render());
  EXPECT_TRUE(old.server_heard.empty());

  // A newer server is answered with 0.2; its refusal then ends the run.
  auto newer = run([](Peer& p) -> asio::awaitable<void> {
    const Bytes v = Bytes{0, 3};
    co_await p.say(v);
    co_await p.hear(2);
    // For the version, a byte other than 0 means refused.
    const Bytes no = Bytes{1};
    co_await p.say(no);
    co_await p.drain();
  });
  EXPECT_EQ(newer.server_heard, (Bytes{0, 2}));
  ASSERT_FALSE(newer.out.result);
  EXPECT_EQ(*newer.out.result.error().text, orv_i18n::Msg("be.remote.vnc.vencryptNotAccepted").render());
}

// The subtype written back for the server's list; the server then stops.
struct Choice {
  Bytes written;
  orv_vnc::negotiate::VncResult<std::pair<IoBox, orv_vnc::negotiate::Negotiated>> result;
};
Choice choice_for(Bytes list, bool accept = true) {
  auto r = run([list, accept](Peer& p) -> asio::awaitable<void> {
    const Bytes v = Bytes{0, 2};
    co_await p.say(v);
    co_await p.hear(2);
    // The version is accepted with 0, the subtype further down with 1: the two acknowledgements
    // have opposite senses.
    const Bytes ok = Bytes{0};
    co_await p.say(ok);
    co_await p.say(list);
    co_await p.hear(4);
    const Bytes ack = Bytes{static_cast<std::uint8_t>(accept ? 1 : 0)};
    co_await p.say(ack);
  });
  // A client that gave up before answering the version leaves fewer than two bytes. The min then
  // yields an empty `written` instead of a start past the end.
  Bytes written(r.server_heard.begin() + std::min<std::ptrdiff_t>(2, std::ssize(r.server_heard)),
                r.server_heard.end());
  return {written, std::move(r.out.result)};
}

TEST(VeNCrypt, SubtypeChoice) {
  orv_i18n::set_language("en");
  // 260 wins although the server lists it last, so the choice follows the client's own preference
  // and not the order of the list.
  EXPECT_EQ(choice_for(subtypes({262, 261, 260})).written, u32(260));
  // 257 is passed over although it comes first, because it uses no certificate.
  EXPECT_EQ(choice_for(subtypes({257, 262})).written, u32(262));
  EXPECT_EQ(choice_for(subtypes({261, 257})).written, u32(261));

  auto none = choice_for(subtypes({256, 257, 258, 259}));
  // With nothing usable in the list the client still answers, with subtype 0, before it reports
  // the error.
  EXPECT_EQ(none.written, u32(0));
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().kind, Kind::Tls);
  EXPECT_EQ(none.result.error().msg().render_in("en"),
            "TLS error: None of the server's VeNCrypt methods [256, 257, 258, 259] uses a certificate (X509*). "
            "Anonymous TLS is not supported.");

  auto refused = choice_for(subtypes({260}), false);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, Kind::Protocol);
  EXPECT_EQ(*refused.result.error().text, orv_i18n::Msg("be.remote.vnc.vencryptChoiceRefused").render());

  // Accepted, then the server is no TLS server: a TLS failure.
  auto broken = choice_for(subtypes({260}));
  ASSERT_FALSE(broken.result);
  EXPECT_EQ(broken.result.error().kind, Kind::Tls);
}

}  // namespace

// Inside TLS, against a scripted TLS server (blocking OpenSSL on the socket).
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

// Makes a fresh self-signed P-256 certificate with the openssl command and loads it with its key
// into a server context.
struct TlsServer {
  test_support::ScratchDir dir;
  SSL_CTX* ctx = nullptr;
  TlsServer() {
    test_support::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2",
                       "-subj", "/CN=scripted"});
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, (dir / "cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM);
  }
  ~TlsServer() { SSL_CTX_free(ctx); }
};

TEST(VeNCrypt, PlainLoginWithoutUserName) {
  // Declared before the scripted server, so the context outlives the thread that uses it.
  TlsServer tls;
  Bytes inside;
  ScriptedServer s([&](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.008\n"));
    co_await p.hear(12);
    const Bytes offer = Bytes{1, 19};
    co_await p.say(offer);
    co_await p.hear(1);
    const Bytes version = Bytes{0, 2};
    co_await p.say(version);
    co_await p.hear(2);
    // The version's acknowledgement (0), a count of 1 and the subtype 262 go out in one write, so
    // the client may find them together in one read.
    const Bytes list = cat({{0, 1}, u32(262)});
    co_await p.say(list);
    co_await p.hear(4);
    const Bytes ack = Bytes{1};
    co_await p.say(ack);
    // The rest in blocking TLS on the same socket.
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
    SSL* ssl = SSL_new(tls.ctx);
    // SSL_set_fd does not take ownership of the socket: SSL_free leaves it open, and the script's
    // Io still closes it.
    SSL_set_fd(ssl, p.fd);
    // This blocks the server's whole context, which works because the client runs in another
    // context on another thread.
    if (SSL_accept(ssl) == 1) {
      std::array<std::uint8_t, 16> buf{};
      std::size_t got = 0;
      // The login is 16 bytes: two 4-byte lengths and the 8 letters of the password. Each read
      // asks only for what is still missing, so it cannot run into the ClientInit byte or past the
      // buffer.
      while (inside.size() < 16 && SSL_read_ex(ssl, buf.data(), 16 - inside.size(), &got) == 1)
        inside.insert(inside.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
      // A SecurityResult of 0 means the login was accepted.
      const Bytes ok = u32(0);
      std::size_t put = 0;
      SSL_write_ex(ssl, ok.data(), ok.size(), &put);
      // ClientInit: the stream goes on inside TLS.
      std::uint8_t init = 0;
      if (SSL_read_ex(ssl, &init, 1, &got) == 1) inside.push_back(init);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  });
  FakeCredentials creds;
  creds.password = "password";  // and no user name
  FakeCerts certs;
  orv_vnc::negotiate::VncOptions options;
  auto out = handshake_with(s.port(), plain_viewer, options, creds, certs, [](Io& server) -> asio::awaitable<Bytes> {
    const std::array<std::uint8_t, 1> init = {1};
    const auto sent = co_await server.write_all(init);
    if (sent) (void)co_await server.flush();
    co_return Bytes{};
  });
  (void)s.heard();
  // The server's thread has been joined by now, so `inside` can be read without a race.
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.result->second.security.subtype, 262u);
  // The user name was asked for, once, even though none is there to give.
  EXPECT_EQ(creds.asked, std::vector<bool>{true});
  // A missing user name goes out as length 0, not as an error: 4 + 4 + 8 bytes of login and then
  // the 1 of ClientInit, 17 in all.
  EXPECT_EQ(inside, cat({u32(0), u32(8), b("password"), {1}}));
}

}  // namespace
