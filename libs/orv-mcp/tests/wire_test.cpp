/*
 * Checks the format of the handshake between bridge and program, and the key proof that goes with
 * it. Lines of the program are compared byte for byte, while lines of the bridge go through a
 * table of accepted and refused forms. The proof tests follow one path: a secret gives a client
 * key, that gives the stored key, and a proof made from the secret over the authenticated message
 * is checked against the stored key. Names of sockets and pipes, base64, comparison and the days
 * until expiry are tested on their own.
 */
#include "orv_mcp/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_mcp/pairing.hpp"

namespace {

using namespace orv_mcp;
using wire::BridgeMsg;

// The encoded message is a temporary, so its bytes are copied into a string before it is gone. The
// line end is part of them.
std::string line_of(const wire::AppMsg& m) { return std::string(wire::encode(m).view()); }

TEST(McpWire, SocketAndPipeNames) {
  const std::string a = wire::socket_name(1000);
  // rfind() from position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(a.rfind("varnhelm-mcp-", 0), 0u);
  // The prefix has 13 characters, and the hash adds 16 hex digits, which stand for 8 bytes.
  ASSERT_EQ(a.size(), 13u + 16u);
  for (char c : a.substr(13)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  // The name follows from the uid alone: the same uid gives the same name again, and a
  // neighbouring one gives another.
  EXPECT_EQ(a, wire::socket_name(1000));
  EXPECT_NE(a, wire::socket_name(1001));
  // SHA-256("0") begins 5feceb66ffc86f38.
  EXPECT_EQ(wire::name_hash("0"), "5feceb66ffc86f38");
  const std::string pipe = wire::pipe_name("S-1-5-21-1000-2000-3000-1001");
  EXPECT_EQ(pipe.rfind("\\\\.\\pipe\\varnhelm-mcp-", 0), 0u);
  // The pipe prefix has 9 characters, and "varnhelm-mcp-" adds 13 to make the 22.
  EXPECT_EQ(pipe.size(), 22u + 16u);
  // The SID is hashed as it is written, so a lower-case "s" leads to a different pipe.
  EXPECT_NE(pipe, wire::pipe_name("s-1-5-21-1000-2000-3000-1001"));
}

TEST(McpWire, ProgramLinesAreCompactWithTheTagFirst) {
  EXPECT_EQ(line_of(wire::app::Srv{1, "AAAAAAAAAAAAAAAAAAAAAA==", "1.0.6"}),
            "{\"t\":\"srv\",\"proto\":1,\"nonce\":\"AAAAAAAAAAAAAAAAAAAAAA==\",\"appVersion\":\"1.0.6\"}\n");
  // The secret holds a quote and a backslash, and both must be escaped or the line would not be
  // valid JSON. A negative expiry is written as it is.
  EXPECT_EQ(line_of(wire::app::PairGranted{"c-1", orv_core::SecretString("s\"e\\c"), -5}),
            "{\"t\":\"pair-granted\",\"clientId\":\"c-1\",\"secret\":\"s\\\"e\\\\c\",\"expiresAt\":-5}\n");
  EXPECT_EQ(line_of(wire::app::Rotate{orv_core::SecretString("abc")}), "{\"t\":\"rotate\",\"secret\":\"abc\"}\n");
  EXPECT_EQ(line_of(wire::app::Ready{"k-0123456789ab", 0}),
            "{\"t\":\"ready\",\"connectionId\":\"k-0123456789ab\",\"expiresInDays\":0}\n");
  // The message text comes with the code, so the caller supplies only the code.
  EXPECT_EQ(line_of(wire::error_msg(wire::ErrorCode::Rate)),
            "{\"t\":\"error\",\"code\":\"rate\",\"message\":\"Too many failed attempts. Wait a moment and retry.\"}\n");
  EXPECT_EQ(line_of(wire::app::PairCode{"p-1", "123456", 300}),
            "{\"t\":\"pair-code\",\"pairId\":\"p-1\",\"code\":\"123456\",\"validSec\":300}\n");
  EXPECT_EQ(line_of(wire::app::PairDenied{"tooManyWrong"}), "{\"t\":\"pair-denied\",\"reason\":\"tooManyWrong\"}\n");
}

TEST(McpWire, BridgeLines) {
  struct Case {
    const char* line;
    // Says only whether the line parses. Protocol 2 is true here because the version is judged
    // later, where it can still be answered with "proto".
    bool ok;
  } cases[] = {
      {R"({"proto":1,"t":"pair","label":"x","bridgeVersion":"1","claimed":{}})", true},
      {R"({"t":"pair","proto":1,"label":"x","bridgeVersion":"1","claimed":{"kind":"codex","extra":1}})", true},
      {R"({"t":"pair","proto":1,"label":"x","bridgeVersion":"1","claimed":{"kind":"a","kind":"b"}})", false},
      {R"({"t":"pair","proto":1,"label":"x","bridgeVersion":"1","claimed":{"kind":1}})", false},
      {R"({"t":"pair","proto":1,"label":"x","bridgeVersion":"1","claimed":[]})", false},
      {R"({"t":"pair","proto":1,"label":"x","bridgeVersion":"1"})", false},
      {R"({"t":"pair","proto":1,"label":"x","bridgeVersion":"1","claimed":{},"extra":1})", false},
      {R"({"t":"pair","t":"pair","proto":1,"label":"x","bridgeVersion":"1","claimed":{}})", false},
      {R"({"t":"pair","proto":1.0,"label":"x","bridgeVersion":"1","claimed":{}})", false},
      {R"({"t":"pair","proto":-1,"label":"x","bridgeVersion":"1","claimed":{}})", false},
      {R"({"t":"pair","proto":4294967296,"label":"x","bridgeVersion":"1","claimed":{}})", false},
      {R"({"t":"pair","proto":4294967295,"label":"x","bridgeVersion":"1","claimed":{}})", true},
      {R"({"t":"pair","proto":2,"label":"x","bridgeVersion":"1","claimed":{}})", true},
      {R"({"t":"pair","proto":1,"label":7,"bridgeVersion":"1","claimed":{}})", false},
      {R"({"t":"hello","proto":1,"label":"l","clientId":"c","nonce":"n","proof":"p","bridgeVersion":"1","claimed":{}})",
       true},
      {R"({"t":"hello","proto":1,"label":"l","clientId":"c","nonce":"n","bridgeVersion":"1","claimed":{}})", false},
      {R"({"t":"hello","proto":1,"label":"l","clientId":"c","nonce":"n","proof":"p","bridgeVersion":"1","claimed":{},"extra":0})",
       false},
      {R"({"t":"pair-stored"})", true},
      {R"( {"t":"rotate-stored"} )", true},
      {R"({"t":"pair-stored","ok":true})", false},
      {R"({"t":"ready"})", false},
      {R"({"t":7})", false},
      {R"({})", false},
      {R"({"t":"pair-stored"} x)", false},
      {R"({"t":"pair-stored"}{"t":"pair-stored"})", false},
      {R"(["pair",1,"x","1",["codex","n","v"]])", true},
      {R"(["pair",1,"x","1",["a","b","c","d"]])", false},
      {R"(["pair",1,"x","1"])", false},
      {R"(["pair-stored"])", true},
      {"", false},
      {"[]", false},
  };
  // Members may come in a different order, but unknown ones are refused except inside "claimed",
  // and duplicates are refused in both places. "proto" must be an integer that fits 32 bits
  // without a sign: 4294967295 passes, while 4294967296, -1 and 1.0 do not. The array form gives
  // the values by position, with at most three for "claimed". Blanks around the object are fine, a
  // second value behind it is not.
  for (const auto& c : cases) EXPECT_EQ(wire::parse_bridge(c.line).has_value(), c.ok) << c.line;

  auto pair = wire::parse_bridge(R"({"proto":1,"t":"pair","label":"x","bridgeVersion":"1","claimed":{}})");
  ASSERT_TRUE(pair);
  const auto& p = std::get<wire::bridge::Pair>(*pair);
  // Claimed fields that were not sent become empty strings, so the reader needs no separate case
  // for absent ones.
  EXPECT_EQ(p.claimed, (backend::Claimed{"", "", ""}));
  auto arr = wire::parse_bridge(R"(["pair",1,"x","1",["codex"]])");
  ASSERT_TRUE(arr);
  // The short array fills the fields from the front and leaves the rest empty.
  EXPECT_EQ(std::get<wire::bridge::Pair>(*arr).claimed, (backend::Claimed{"codex", "", ""}));
}

TEST(McpWire, AuthenticatedMessageIsTheSixtyOneByteVector) {
  const std::vector<std::uint8_t> server(16, 0x00);
  const std::vector<std::uint8_t> client(16, 0x01);
  // Each part stands behind its length in four bytes, high byte first: 6 bytes for "v1", 8 for the
  // protocol number, 7 for "abc" and 20 for each nonce, 61 in all. The lengths keep two different
  // sets of parts from running together into the same bytes.
  std::vector<std::uint8_t> want{0, 0, 0, 2, 'v', '1', 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 16};
  want.insert(want.end(), 16, 0x00);
  want.insert(want.end(), {0, 0, 0, 16});
  want.insert(want.end(), 16, 0x01);
  ASSERT_EQ(want.size(), 61u);
  EXPECT_EQ(wire::auth_msg(1, "abc", server, client), want);
  // An empty id is four zero bytes and nothing more.
  EXPECT_EQ(wire::auth_msg(1, "", server, client).size(), 58u);
  EXPECT_EQ(wire::kKeyLabel.size(), 26u);
}

TEST(McpWire, ProofPassesOnlyItsOwnKey) {
  const std::vector<std::uint8_t> current(32, 0x11), pending(32, 0x22);
  // The checking side needs only this derived key, while make_proof() below starts from the secret
  // itself.
  const auto stored = wire::stored_key_of(wire::client_key_of(current));
  const auto stored_pending = wire::stored_key_of(wire::client_key_of(pending));
  const auto msg = wire::auth_msg(1, "c-1", std::vector<std::uint8_t>(16, 3), std::vector<std::uint8_t>(16, 4));
  auto proof = wire::make_proof(current, msg);
  EXPECT_TRUE(wire::verify_proof(stored, proof, msg));
  // During a change of secrets two keys can be in question, and a proof must match just the one it
  // was made with.
  EXPECT_FALSE(wire::verify_proof(stored_pending, proof, msg));
  EXPECT_TRUE(wire::verify_proof(stored_pending, wire::make_proof(pending, msg), msg));
  const auto other_msg = wire::auth_msg(1, "c-2", std::vector<std::uint8_t>(16, 3), std::vector<std::uint8_t>(16, 4));
  // The client id is part of the message, so a proof made for c-1 does not pass for c-2.
  EXPECT_FALSE(wire::verify_proof(stored, proof, other_msg));
  std::vector<std::uint8_t> bad(proof.begin(), proof.end());
  // A single flipped bit in the middle is enough to spoil the proof.
  bad[7] ^= 0x10;
  EXPECT_FALSE(wire::verify_proof(stored, bad, msg));
  // A shortened proof and one with a zero byte added must both fail, although each agrees with the
  // real one as far as the shorter of the two reaches.
  std::vector<std::uint8_t> short_proof(proof.begin(), proof.begin() + 31);
  EXPECT_FALSE(wire::verify_proof(stored, short_proof, msg));
  std::vector<std::uint8_t> long_proof(proof.begin(), proof.end());
  long_proof.push_back(0);
  EXPECT_FALSE(wire::verify_proof(stored, long_proof, msg));
}

TEST(McpWire, NoncesAndComparison) {
  EXPECT_NE(wire::new_nonce(), wire::new_nonce());
  // 16 zero bytes give 22 letters and two padding signs.
  EXPECT_EQ(wire::b64(wire::Nonce{}), "AAAAAAAAAAAAAAAAAAAAAA==");
  EXPECT_FALSE(wire::unb64("AAAAAAAAAAAAAAAAAAAAAA"));
  // The last letter before the padding carries four unused bits, and "B" sets one of them.
  // Refusing it leaves a single valid spelling for each value.
  EXPECT_FALSE(wire::unb64("AAAAAAAAAAAAAAAAAAAAAB=="));
  const std::vector<std::uint8_t> a{1, 2, 3}, prefix{1, 2};
  // The two agree as far as the shorter one goes, so the difference in length has to count.
  EXPECT_FALSE(wire::ct_eq(a, prefix));
  EXPECT_TRUE(wire::ct_eq(std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{}));
  EXPECT_TRUE(wire::ct_eq(a, a));
}

TEST(McpPairing, DaysLeft) {
  const std::int64_t now_ms = 1'700'000'000'000;
  const std::int64_t now = now_ms / 1000;
  // A date in the past gives 0; a negative number of days would not fit the unsigned result.
  EXPECT_EQ(pairing::expires_in_days(now - 10, now_ms), 0u);
  EXPECT_EQ(pairing::expires_in_days(now + 86'399, now_ms), 0u);
  EXPECT_EQ(pairing::expires_in_days(now + 86'400, now_ms), 1u);
  // 77,760 seconds are 0.9 of a day, and 29.9 days are rounded down to 29.
  EXPECT_EQ(pairing::expires_in_days(now + 29 * 86'400 + 77'760, now_ms), 29u);
  const auto thirty = pairing::expires_in_days(std::time(nullptr) + 30 * 86'400);
  // This form reads the clock itself. If a second passes after std::time(), slightly less than 30
  // days remain and the result is 29.
  EXPECT_TRUE(thirty == 29 || thirty == 30) << thirty;
}

}  // namespace
