/*
 * Pins bcrypt_pbkdf to fixed results by comparing the derived key in hex, then probes the limits
 * of its parameters.
 */
#include "bcrypt_pbkdf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_ssh::kdf {
namespace {

using namespace std::string_literals;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  // A view into the string's own storage, so the string must outlive its use. The length comes
  // from size(), which keeps NUL bytes in a salt.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(const orv_vault::SecretBytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b.span()) {
    // High nibble first: 0x5b becomes "5b".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The first case is the widely published vector; the others cover key
// lengths that do not fill whole blocks, NUL bytes, a long passphrase,
// binary salts and a single round.
TEST(BcryptPbkdf, KnownVectors) {
  struct Case {
    std::string passphrase;
    std::string salt;
    unsigned rounds;
    std::size_t length;
    const char* expected;
  };
  // Holds the bytes 0 to 15. The first is NUL, so a plain literal converted to std::string would
  // give an empty salt.
  std::string counting;
  for (int i = 0; i < 16; ++i) counting += static_cast<char>(i);
  // The s suffix keeps the trailing NUL: "password\0"s has 9 characters, while a plain literal
  // would be cut to 8.
  const Case cases[] = {
      {"password", "salt", 4, 32, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
      {"password", "salt", 16, 48,
       "c339d704ec235f27690d3f12167c05a55bf86d572f270adbf9fe04c379da5f8c7942a939245dbb39ebe26fc2bd19b88b"},
      {"password\0"s, "salt\0"s, 8, 65,
       "31d68fb16864321a12bfc22ca36a6d22773b560ef9487d75036c3916abf2f85bce513aa4d04b0bbf07ff19657e6aa351"
       "1416c8cc366153e6a026f69f6962233455"},
      {std::string(200, 'x'), counting, 1, 33,
       "2c2381a778d365f0b368cd1e98368f266205c4cb32987f0c721108394f48113ae5"},
      {"\xed\x95\x9c\xea\xb8\x80", std::string(16, '\xff'), 2, 1, "39"},
  };
  for (const Case& c : cases) {
    auto key = bcrypt_pbkdf(c.passphrase, bytes_of(c.salt), c.rounds, c.length);
    ASSERT_TRUE(key.has_value()) << c.expected;
    EXPECT_EQ(hex(*key), c.expected);
  }
}

TEST(BcryptPbkdf, RefusesDegenerateParameters) {
  const std::string salt = "salt";
  EXPECT_FALSE(bcrypt_pbkdf("", bytes_of(salt), 16, 32).has_value());
  EXPECT_FALSE(bcrypt_pbkdf("pw", {}, 16, 32).has_value());
  EXPECT_FALSE(bcrypt_pbkdf("pw", bytes_of(salt), 0, 32).has_value());
  EXPECT_FALSE(bcrypt_pbkdf("pw", bytes_of(salt), 1, 0).has_value());
  // 1024 bytes is the longest key accepted: 1025 is refused, and the next line gets all 1024.
  EXPECT_FALSE(bcrypt_pbkdf("pw", bytes_of(salt), 1, 1025).has_value());
  EXPECT_EQ(bcrypt_pbkdf("pw", bytes_of(salt), 1, 1024).value().size(), 1024u);
}

}  // namespace
}  // namespace orv_ssh::kdf
