/*
 * Tests the two steps a log chain is built from: computing the value of a text, and sealing a line
 * with that value as its last member. Values are compared with known answers. Splitting must give
 * back what sealing joined, and must refuse lines that end in any other shape.
 */
#include "orv_log/chain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv_log {
namespace {

// The span doesn't own its bytes, so the string has to outlive it.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Chain, ValuesMatchKnownAnswersInAnyOrder) {
  // Published HMAC-SHA-256 and SHA-256 answers. The contexts are kept from
  // line to line, so the cases run in turn and again in reverse: a value must
  // not depend on the message or key hashed before it.
  struct Case {
    chain::Mode mode;
    std::string key;
    std::string data;
    const char* hex;
  };
  // One HMAC case stands twice to use the same key again straight away. The 131-byte key is longer
  // than SHA-256's 64-byte block, which HMAC handles by hashing the key first.
  const std::vector<Case> cases = {
      {chain::Mode::Hmac, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {chain::Mode::Hmac, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {chain::Mode::Hmac, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {chain::Mode::Sha256, "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {chain::Mode::Sha256, "", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {chain::Mode::Hmac, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // With six cases, the second round starts at index 5 and ends at 0.
      const auto& c = cases[round == 0 ? i : cases.size() - 1 - i];
      EXPECT_EQ(chain::value(c.data, c.mode, bytes(c.key)), c.hex) << c.data << " round " << round;
    }
  }
}

TEST(Chain, SplitTakesOnlyAWellFormedHashMember) {
  const std::string hash(64, 'a');
  const std::string sealed = chain::seal(R"({"a":1})", hash);
  // Sealing puts the member in before the closing brace, so the line stays one JSON object.
  EXPECT_EQ(sealed, R"({"a":1,"hash":")" + hash + "\"}");
  auto parts = chain::split(sealed);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->first, R"({"a":1})");
  EXPECT_EQ(parts->second, hash);
  // In turn: no hash, upper-case digits, 63 digits, a space after the comma, no object before the
  // hash, and an empty line.
  const std::vector<std::string> bad_lines = {
      R"({"a":1})",
      R"({"a":1,"hash":")" + std::string(64, 'A') + "\"}",
      R"({"a":1,"hash":")" + std::string(63, 'a') + "\"}",
      R"({"a":1, "hash":")" + hash + "\"}",
      "\"hash\":\"" + hash + "\"}",
      std::string(),
  };
  for (const auto& bad : bad_lines) {
    EXPECT_FALSE(chain::split(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orv_log
