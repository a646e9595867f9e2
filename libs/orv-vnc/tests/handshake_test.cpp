// The handshake against scripted servers: refusals, bad greetings, results.
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "orv_vnc/auth.hpp"
#include "peers.hpp"

namespace {

using namespace vnc_test;
using orv_vnc::negotiate::Security;
using orv_vnc::negotiate::VncError;
using orv_vnc::negotiate::VncOptions;
using Kind = VncError::Kind;

// Renders in English whatever language is set, unlike render(), which the tests below use to
// compare an error's stored text.
std::string en(const VncError& e) { return e.msg().render_in("en"); }

// The defaults allow None, keep passthrough off and use TLS mode 0; a test names just the options
// it changes.
VncOptions opts(std::uint8_t tls_mode = 0, bool allow_none = true, bool passthrough = false) {
  VncOptions o;
  o.allow_none = allow_none;
  o.passthrough = passthrough;
  o.tls_mode = tls_mode;
  return o;
}

// Both ends of one handshake: the outcome, including what the viewer heard, and the bytes the
// server received.
struct Run {
  Outcome out;
  Bytes server_heard;
};

// The server says `greeting` and then runs `rest`.
Run run(Script server, VncOptions options = opts(), Script view = plain_viewer,
        std::optional<std::string> password = std::nullopt) {
  // The server's bytes are collected after the handshake has returned, so they include everything
  // it wrote up to a failure. Without a password the credentials hold none, which the
  // missing-password test relies on.
  ScriptedServer s(std::move(server));
  FakeCredentials creds;
  creds.password = password;
  FakeCerts certs;
  Run r{handshake_with(s.port(), view, options, creds, certs), {}};
  r.server_heard = s.heard();
  return r;
}

// Takes the twelve bytes of the version answer and then ends, so the next read on the client side
// finds the stream closed.
Script greeting_only(std::string greeting) {
  return [greeting](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b(greeting));
    co_await p.hear(12);
  };
}

TEST(VncHandshake, AgreedVersion) {
  struct Case {
    const char* greeting;
    int minor;
  } ok[] = {{"RFB 003.889\n", 8}, {"RFB 003.005\n", 3}, {"RFB 003.006\n", 3}, {"RFB 004.001\n", 8},
            {"RFB 003.007\n", 7}, {"RFB +03.008\n", 8}, {"RFB 003.003\n", 3}};
  // Minors 5 and 6 fall back to 3, 7 stays, and 889 as well as major version 4 come down to 8. A
  // single plus sign in a number is accepted, two are not.
  for (const auto& c : ok) {
    auto m = orv_vnc::negotiate::agreed_minor(b(c.greeting));
    ASSERT_TRUE(m) << c.greeting;
    EXPECT_EQ(*m, c.minor) << c.greeting;
  }
  struct Bad {
    const char* greeting;
    const char* key;
  } bad[] = {{"RFB 002.000\n", "be.remote.vnc.versionOld"},
             {"RFB 003.00a\n", "be.remote.vnc.versionUnreadable"},
             {"RFB 003.++8\n", "be.remote.vnc.versionUnreadable"},
             {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x00", "be.remote.vnc.notRfb"},
             {"SSH-2.0-Open", "be.remote.vnc.notRfb"}};
  for (const auto& c : bad) {
    // The length is given because one greeting contains zero bytes, and a view made from the bare
    // pointer would stop at the first of them.
    auto m = orv_vnc::negotiate::agreed_minor(b(std::string_view(c.greeting, 12)));
    ASSERT_FALSE(m) << c.greeting;
    EXPECT_EQ(m.error().kind, Kind::Protocol);
    // The stored text is already rendered in the current language, so the expected message is
    // rendered the same way.
    EXPECT_EQ(*m.error().text, orv_i18n::Msg(c.key).render());
  }
}

TEST(VncHandshake, AnswersTheAgreedVersion) {
  for (const auto& [greeting, answer] : {std::pair{"RFB 003.889\n", "RFB 003.008\n"},
                                         std::pair{"RFB 003.005\n", "RFB 003.003\n"},
                                         std::pair{"RFB 004.001\n", "RFB 003.008\n"}}) {
    auto r = run(greeting_only(greeting));
    ASSERT_GE(r.server_heard.size(), 12u);
    EXPECT_EQ(Bytes(r.server_heard.begin(), r.server_heard.begin() + 12), b(answer));
    EXPECT_FALSE(r.out.result);  // the server then said nothing
    // A server that closes early counts as an I/O error, not as a protocol violation.
    EXPECT_EQ(r.out.result.error().kind, Kind::Io);
    EXPECT_EQ(*r.out.result.error().text, "early eof");
  }
}

// A 3.8 server that offers `types`, then hears the choice and runs `rest`.
Script v8(Bytes types, std::function<asio::awaitable<void>(Peer&)> rest = {}) {
  // The script stops after the offer, so a `rest` has to hear the chosen type byte itself before
  // it says anything.
  return [types, rest](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.008\n"));
    co_await p.hear(12);
    {
      // The list starts with its count: types {1, 2} go out as 2, 1, 2.
      const Bytes said = cat({{static_cast<std::uint8_t>(types.size())}, types});
      co_await p.say(said);
    }
    // Without a continuation the server stays until the client goes.
    if (rest)
      co_await rest(p);
    else
      co_await p.drain();
  };
}

TEST(VncHandshake, RefusalsAndReasons) {
  const std::string reason = "Too many security failures";
  auto refused = run([&](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.008\n"));
    co_await p.hear(12);
    {
      // A count of zero means refusal, followed by a four-byte length, here 26, and the reason.
      const Bytes said = cat({{0}, u32(static_cast<std::uint32_t>(reason.size())), b(reason)});
      co_await p.say(said);
    }
    co_await p.drain();
  });
  ASSERT_FALSE(refused.out.result);
  EXPECT_EQ(refused.out.result.error().kind, Kind::Refused);
  EXPECT_EQ(en(refused.out.result.error()), "The server refused the connection: " + reason);

  auto too_long = run([](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.008\n"));
    co_await p.hear(12);
    {
      // Just the length is sent, no text: the error has to come from the number, without waiting
      // for 4097 bytes.
      const Bytes said = cat({{0}, u32(4097)});
      co_await p.say(said);
    }
    co_await p.drain();
  });
  ASSERT_FALSE(too_long.out.result);
  EXPECT_EQ(*too_long.out.result.error().text, orv_i18n::Msg("be.remote.vnc.reasonTooLong").render());

  // Invalid UTF-8 in a reason is replaced, not refused.
  auto mangled = run([](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.003\n"));
    co_await p.hear(12);
    {
      // Version 3.3 sends a four-byte type instead of a list, and type 0 means refusal. The byte
      // 0xFF turns into the three bytes of U+FFFD, so three bytes become five.
      const Bytes said = cat({u32(0), u32(3), {'a', 0xFF, 'b'}});
      co_await p.say(said);
    }
    co_await p.drain();
  });
  ASSERT_FALSE(mangled.out.result);
  EXPECT_EQ(*mangled.out.result.error().text, "a\xEF\xBF\xBD" "b");
}

TEST(VncHandshake, Version33TypeChoices) {
  // The error lists types as single bytes: 16 fits, while 300 is reported as 255 and not cut down
  // to its low byte, 44.
  for (const auto& [type, list] : {std::pair<std::uint32_t, Bytes>{16, {16}}, {300, {255}}}) {
    auto r = run([type](Peer& p) -> asio::awaitable<void> {
      co_await p.say(b("RFB 003.003\n"));
      co_await p.hear(12);
      co_await p.say(u32(type));
      co_await p.drain();
    });
    ASSERT_FALSE(r.out.result);
    EXPECT_EQ(r.out.result.error().kind, Kind::Unsupported);
    EXPECT_EQ(r.out.result.error().types, list);
  }
  // 3.3 with None: no type byte written, no SecurityResult read.
  auto none = run([](Peer& p) -> asio::awaitable<void> {
    co_await p.say(b("RFB 003.003\n"));
    co_await p.hear(12);
    co_await p.say(u32(1));
    co_await p.drain();
  });
  ASSERT_TRUE(none.out.result) << en(none.out.result.error());
  EXPECT_EQ(none.out.result->second.minor, 3);
  EXPECT_EQ(none.out.result->second.offered, Bytes{1});
  EXPECT_EQ(none.server_heard, b("RFB 003.003\n"));
  // The viewer is served a 3.8 dialogue even though the server speaks 3.3: version, a list with
  // None alone, and a SecurityResult of 0.
  EXPECT_EQ(none.out.view_heard, cat({b("RFB 003.008\n"), {1, 1}, u32(0)}));
}

TEST(VncHandshake, ChoiceByTlsMode) {
  // The server's half of VNC authentication: choice, 16-byte challenge, 16-byte response, then
  // result 0 for success.
  auto auth = [](Peer& p) -> asio::awaitable<void> {
    co_await p.hear(1);
    co_await p.say(Bytes(16, 7));
    co_await p.hear(16);
    co_await p.say(u32(0));
  };
  // Type 2 is chosen although None is allowed and comes first in the list.
  auto r = run(v8({1, 2}, auth), opts(0), plain_viewer, "pw");
  ASSERT_TRUE(r.out.result) << en(r.out.result.error());
  EXPECT_EQ(r.out.result->second.security.kind, Security::Kind::VncAuth);
  std::array<std::uint8_t, 16> challenge;
  challenge.fill(7);
  // The expected response comes from the library's own function, so this checks that challenge and
  // password reach it and that the answer follows the type byte, not the cipher itself.
  const auto expected = orv_vnc::auth::response(challenge, b("pw"));
  EXPECT_EQ(r.server_heard, cat({b("RFB 003.008\n"), {2}, Bytes(expected.begin(), expected.end())}));

  // VeNCrypt only: 19 is sent even when weaker types come first.
  auto tls = run(v8({1, 2, 19}, [](Peer& p) -> asio::awaitable<void> { co_await p.hear(1); }), opts(1));
  EXPECT_EQ(tls.server_heard, cat({b("RFB 003.008\n"), {19}}));

  // Neither allowing None nor passthrough lets TLS mode 1 fall back to a weaker type, and the
  // viewer has been sent nothing by then.
  auto no_tls = run(v8({1, 2}), opts(1, true, true));
  ASSERT_FALSE(no_tls.out.result);
  EXPECT_EQ(no_tls.out.result.error().kind, Kind::Unsupported);
  EXPECT_EQ(en(no_tls.out.result.error()), "Unsupported security type: [1, 2]");
  EXPECT_TRUE(no_tls.out.view_heard.empty());
}

TEST(VncHandshake, NoneRefusedAfterTheTypeByte) {
  // The choice goes out before the refusal, so the server still hears the type byte 1.
  auto r = run(v8({1}), opts(0, false));
  ASSERT_FALSE(r.out.result);
  EXPECT_EQ(r.out.result.error().kind, Kind::NoneRefused);
  EXPECT_EQ(r.out.result.error().code(), "noneRefused");
  EXPECT_EQ(r.server_heard, cat({b("RFB 003.008\n"), {1}}));
}

TEST(VncHandshake, NeedsPasswordAfterTheChallenge) {
  // The missing password shows up after type 2 has been chosen; the server gets the type byte and
  // no response.
  auto r = run(v8({2}, [](Peer& p) -> asio::awaitable<void> {
    co_await p.hear(1);
    co_await p.say(Bytes(16, 1));
  }));
  ASSERT_FALSE(r.out.result);
  EXPECT_EQ(r.out.result.error().kind, Kind::NeedsPassword);
  EXPECT_EQ(r.server_heard, cat({b("RFB 003.008\n"), {2}}));
}

TEST(VncHandshake, SecurityResults) {
  // Version 3.7 carries no reason after a failed result, 3.8 does. An empty reason leaves no colon
  // behind, and a connection that closes before the reason still counts as a failed login rather
  // than an I/O error. Result 2 has its own text, and an unknown result is a protocol error.
  struct Case {
    const char* version;
    Bytes result;
    Kind kind;
    std::string text;
  } cases[] = {
      {"RFB 003.007\n", u32(1), Kind::AuthFailed, "Authentication failed"},
      {"RFB 003.008\n", cat({u32(1), u32(8), b("bad pass")}), Kind::AuthFailed, "Authentication failed: bad pass"},
      {"RFB 003.008\n", cat({u32(1), u32(0)}), Kind::AuthFailed, "Authentication failed"},
      {"RFB 003.008\n", u32(1), Kind::AuthFailed, "Authentication failed"},  // reason never comes
      {"RFB 003.008\n", u32(2), Kind::AuthFailed,
       "Authentication failed: The server blocked you for a while because of too many attempts"},
      {"RFB 003.008\n", u32(7), Kind::Protocol, "RFB protocol violation: Unknown SecurityResult 7"},
  };
  // Part of a message can be text stored in the language that was current when the error arose,
  // and render_in("en") cannot translate that later.
  orv_i18n::set_language("en");
  for (const auto& c : cases) {
    auto r = run(
        [&](Peer& p) -> asio::awaitable<void> {
          co_await p.say(b(c.version));
          co_await p.hear(12);
          {
            // This is the raw list, a count of 1 and then type 2, unlike the argument of v8(),
            // which holds types alone.
            const Bytes said = Bytes{1, 2};
            co_await p.say(said);
          }
          co_await p.hear(1);
          co_await p.say(Bytes(16, 3));
          co_await p.hear(16);
          co_await p.say(c.result);
        },
        opts(), plain_viewer, "pw");
    ASSERT_FALSE(r.out.result) << c.text;
    EXPECT_EQ(r.out.result.error().kind, c.kind) << c.text;
    EXPECT_EQ(en(r.out.result.error()), c.text);
  }
}

TEST(VncHandshake, Passthrough) {
  // Builds a viewer that hears the version and a two-byte list, count and one type, and answers
  // with `choice` whatever was offered.
  auto view = [](Bytes choice) {
    return [choice](Peer& p) -> asio::awaitable<void> {
      co_await p.hear(12);
      co_await p.say(b("RFB 003.008\n"));
      co_await p.hear(2);
      co_await p.say(choice);
      co_await p.drain();
    };
  };
  auto ok = run(v8({16}, [](Peer& p) -> asio::awaitable<void> { co_await p.hear(1); }), opts(0, true, true),
                view({16}));
  ASSERT_TRUE(ok.out.result) << en(ok.out.result.error());
  // Type 16 is unsupported without passthrough, as the 3.3 test shows. Here it is offered to the
  // viewer unchanged, and the viewer's choice travels back to the server.
  EXPECT_EQ(ok.out.result->second.security, (Security{Security::Kind::Passthrough, 0, 16}));
  EXPECT_EQ(ok.out.view_heard, cat({b("RFB 003.008\n"), {1, 16}}));
  EXPECT_EQ(ok.server_heard, cat({b("RFB 003.008\n"), {16}}));

  // The viewer picks 5 from a list that holds just 16, which must fail.
  auto bad = run(v8({16}), opts(0, true, true), view({5}));
  ASSERT_FALSE(bad.out.result);
  EXPECT_EQ(*bad.out.result.error().text, orv_i18n::Msg("be.remote.vnc.viewBadType").render());
}

TEST(VncHandshake, ViewerMustTakeNone) {
  // The server side succeeds with None. The viewer is then offered type 1 alone but answers 2, so
  // the whole handshake fails even though the login went through.
  auto r = run(v8({1}, [](Peer& p) -> asio::awaitable<void> {
                 co_await p.hear(1);
                 co_await p.say(u32(0));
               }),
               opts(), [](Peer& p) -> asio::awaitable<void> {
                 co_await p.hear(12);
                 co_await p.say(b("RFB 003.008\n"));
                 co_await p.hear(2);
                 {
                   const Bytes said = Bytes{2};
                   co_await p.say(said);
                 }
                 co_await p.drain();
               });
  ASSERT_FALSE(r.out.result);
  EXPECT_EQ(*r.out.result.error().text, orv_i18n::Msg("be.remote.vnc.viewNotType1").render());
}

}  // namespace
