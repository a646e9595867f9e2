// The bridge handshake over the real socket: refusals, the back-off, key
// rotation and pairing.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using namespace mcptest;

// Looks once and does not wait, so a caller that expects a later event must poll it.
std::size_t count(FakeBackend& b, const std::string& event) {
  std::size_t n = 0;
  for (const auto& e : b.events()) n += e == event;
  return n;
}

TEST(McpHandshake, BackOffRefusesEveryoneWhileItRuns) {
  // Two seconds leave the second client time to connect while the wait after the first failure
  // still runs.
  Served s([](listener::ListenerOptions& o) { o.backoff_base = 2s; });
  {
    Client c(s.dir.socket());
    // The client hears the same "badProof" as for a wrong proof; only the back end is told that
    // the id was unknown.
    ASSERT_TRUE(c.hello("c-unknown"));
    auto e = c.json();
    EXPECT_EQ(e["code"], "badProof");
    EXPECT_EQ(e["message"], "Authentication failed.");
    EXPECT_TRUE(c.closed());
  }
  EXPECT_TRUE(s.backend->saw("auth_failed unknown"));
  {
    Client c(s.dir.socket());
    ASSERT_TRUE(c.hello("c-1"));
    // This proof is right, yet the wait set off by the other client refuses it with "rate". The
    // back end records the attempt under the word badProof.
    EXPECT_EQ(c.json()["code"], "rate");
    EXPECT_TRUE(s.backend->saw("auth_failed badProof"));
  }
  // After the waiting period the right proof passes.
  EXPECT_TRUE(test_support::eventually([&] {
    // A proof covers the nonce of its own connection, so each try opens a new one.
    Client c(s.dir.socket());
    return c.authenticate("c-1");
  }));
  Client revoked(s.dir.socket());
  ASSERT_TRUE(revoked.hello("c-rev"));
  EXPECT_EQ(revoked.json()["code"], "revoked");
}

TEST(McpHandshake, RotationByMessageAndByThePendingKey) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.hello("c-rot"));
  auto rotate = c.json();
  // The client proved its current key, so it is given the new secret. It reports the secret as
  // stored before it reads "ready", and the back end hears that the rotation is confirmed.
  EXPECT_EQ(rotate.dump(), R"({"t":"rotate","secret":"new-secret"})");
  c.send_line(R"({"t":"rotate-stored"})");
  auto ready = c.json();
  EXPECT_EQ(ready["t"], "ready");
  EXPECT_EQ(ready["expiresInDays"], 0);
  EXPECT_EQ(ready["connectionId"].get<std::string>().size(), 14u);
  EXPECT_TRUE(s.backend->saw("rotate_confirmed c-rot"));

  Client p(s.dir.socket());
  // For this client kSecret is the pending key. The proof itself shows that the new secret was
  // stored, so "ready" comes without a "rotate" message.
  ASSERT_TRUE(p.hello("c-pend"));
  auto r = p.json();
  EXPECT_EQ(r["t"], "ready");
  EXPECT_EQ(r["expiresInDays"], 5);
  EXPECT_TRUE(s.backend->saw("rotate_confirmed c-pend"));
}

TEST(McpHandshake, MalformedHellosAndAClosedGate) {
  Served s;
  {
    Client c(s.dir.socket());
    ASSERT_TRUE(c.hello("c-1", 15));  // a 15-byte nonce: closed without a word
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(s.backend->saw("auth_failed hello"));
  }
  {
    Client c(s.dir.socket());
    ASSERT_TRUE(c.line());
    // Nothing was granted on this connection, so a "pair-stored" is out of order and ends it.
    c.send_line(R"({"t":"pair-stored"})");
    EXPECT_TRUE(c.closed());
  }
  // A Gate holding an empty optional is closed, unlike the default Gate{} that the fake back end
  // gives otherwise. Even a right proof then gets "disabled".
  s.backend->gate_value = backend::Gate{std::optional<std::string>{}};
  Client c(s.dir.socket());
  ASSERT_TRUE(c.hello("c-1"));
  EXPECT_EQ(c.json()["code"], "disabled");
  EXPECT_TRUE(s.backend->saw("auth_failed disabled"));
}

TEST(McpHandshake, AnUnexpectedProgramHearsNothing) {
  Served s;
  // With no expected digest this program matches none, so the client is turned away although it
  // has sent nothing.
  s.backend->hashes = {};
  Client c(s.dir.socket());
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(s.backend->saw("auth_failed exehash"));
}

// A program that ended before it could be inspected is not called another bridge.
TEST(McpHandshake, AProgramGoneBeforeItsInspectionIsNotABridgeMismatch) {
  // The user check passes, so the failure can come from the inspection alone.
  struct Gone : identity::PeerCheck {
    bool same_user(std::uint32_t) override { return true; }
    std::expected<backend::PeerInfo, std::string> inspect(std::uint32_t) override {
      return std::unexpected(std::string("no such process"));
    }
  };
  Served s([](listener::ListenerOptions& o) { o.peer_check = std::make_shared<Gone>(); });
  Client c(s.dir.socket());
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(s.backend->saw("auth_failed inspect"));
  EXPECT_FALSE(s.backend->saw("auth_failed exehash"));
}

constexpr const char* kPair = R"({"t":"pair","proto":1,"label":"codex","bridgeVersion":"1","claimed":{"kind":"codex"}})";

TEST(McpHandshake, PairingGrantedStoredAndReady) {
  Served s;
  Client c(s.dir.socket());
  // The "srv" line is read and dropped: a pairing request carries no proof, so it does not need
  // the nonce.
  ASSERT_TRUE(c.line());
  c.send_line(kPair);
  EXPECT_EQ(c.json().dump(), R"({"t":"pair-code","pairId":"p-1","code":"123456","validSec":1})");
  const std::int64_t expires = std::time(nullptr) + 30 * 86'400;
  // decide() waits until the server has asked for the result, so the grant cannot come too early.
  ASSERT_TRUE(s.backend->decide(backend::PairGranted{"c-9", orv_core::SecretString("sec"), expires}));
  auto granted = c.json();
  EXPECT_EQ(granted["t"], "pair-granted");
  EXPECT_EQ(granted["secret"], "sec");
  EXPECT_EQ(granted["expiresAt"], expires);
  c.send_line(R"({"t":"pair-stored"})");
  auto ready = c.json();
  EXPECT_EQ(ready["t"], "ready");
  // The days left are whole days. If the clock has moved on a second since `expires` was worked
  // out, 30 days less one second count as 29.
  EXPECT_TRUE(ready["expiresInDays"] == 29 || ready["expiresInDays"] == 30) << ready;
  EXPECT_TRUE(s.backend->saw("pair_stored p-1"));
  // The session opens under the id from the grant; the client never sent one.
  EXPECT_TRUE(s.backend->saw("opened c-9"));
}

TEST(McpHandshake, PairingGivenUpDeniedAndRefused) {
  // The short time-out lets the block without a "pair-stored" end quickly.
  Served s([](listener::ListenerOptions& o) { o.pair_timeout = 200ms; });
  {
    // Any line while the user decides gives the request up.
    Client c(s.dir.socket());
    ASSERT_TRUE(c.line());
    c.send_line(kPair);
    // Reading the code first makes sure that the pairing is under way before the next line gives
    // it up.
    ASSERT_TRUE(c.line());
    c.send_line("{}");
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(s.backend->saw("pair_aborted p-1"));
  }
  {
    // No "pair-stored" in time.
    Client c(s.dir.socket());
    ASSERT_TRUE(c.line());
    c.send_line(kPair);
    ASSERT_TRUE(c.line());
    ASSERT_TRUE(s.backend->decide(backend::PairGranted{"c-9", orv_core::SecretString("sec"), 0}));
    EXPECT_EQ(c.json()["t"], "pair-granted");
    EXPECT_TRUE(c.closed());
    // The block above left the same event, so saw() would pass on the old one. The count has to
    // reach two.
    EXPECT_TRUE(test_support::eventually([&] { return count(*s.backend, "pair_aborted p-1") == 2; }));
  }
  {
    Client c(s.dir.socket());
    ASSERT_TRUE(c.line());
    c.send_line(kPair);
    ASSERT_TRUE(c.line());
    ASSERT_TRUE(s.backend->decide(backend::PairDenial::TooManyWrong));
    EXPECT_EQ(c.json().dump(), R"({"t":"pair-denied","reason":"tooManyWrong"})");
    EXPECT_TRUE(c.closed());
  }
  // Now pair_request answers with a refusal at once, so no code is shown and no decision is
  // awaited.
  s.backend->pair_refusal = backend::PairRefusal::MaxClients;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.line());
  c.send_line(kPair);
  EXPECT_EQ(c.json().dump(), R"({"t":"pair-refused","reason":"maxClients"})");
  EXPECT_TRUE(c.closed());
}

TEST(McpHandshake, AnAnswerOverEightMiBEndsTheSession) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // The command "big" makes the fake back end answer with 9 MiB, which is over the limit. The
  // session ends instead of passing on a shortened answer.
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_command","arguments":{"server":"s1","command":"big"}}})");
  EXPECT_TRUE(c.closed(20s));
  EXPECT_TRUE(s.backend->saw("closed oversize"));
}

}  // namespace
