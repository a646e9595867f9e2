/*
 * Checks the vault's crypto layer from the encoding up: strict base64, sealing and opening with
 * associated data, scrypt and Argon2id derivation, and the bare AES-GCM calls. Published vectors
 * fix the exact output where the nonce or salt can be given; elsewhere a round trip is paired with
 * wrong keys, changed bytes and out-of-range costs that must be refused. Error texts are compared
 * word for word, so both the wording and the order of the checks are part of what is tested.
 */
#include "orv_vault/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_vault/base64.hpp"

namespace {

using namespace orv_vault;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Crypto : public testing::Test {
 protected:
  // The expected messages are English, so the language is set before each test and does not depend
  // on the machine or on an earlier test.
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(Crypto, Base64AcceptsOnlyCanonicalText) {
  // In "QR==" the R stands for 17, binary 010001. The first two bits finish the byte "A" and the
  // other four should be zero, but a 1 is left over, so the symbol is refused at offset 1 with its
  // ASCII code, 82. Without this rule "QQ==" and "QR==" would both decode to "A". A misplaced "="
  // is reported in the same way, as symbol 61.
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nothing: rejected
    std::string message = {};
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/8=", "\xfb\xff"},
      {"QQ", std::nullopt, "Invalid padding."},
      {"QQ=", std::nullopt, "Invalid padding."},
      {"QUJD=", std::nullopt, "Invalid padding."},
      {"Q", std::nullopt, "Invalid input length."},
      {"QR==", std::nullopt, "Invalid last symbol 82, offset 1."},  // bits after the data
      {"QUJ.", std::nullopt, "Invalid symbol 46, offset 3."},
      {"Q===", std::nullopt, "Invalid symbol 61, offset 1."},
      {"QQ==QQ==", std::nullopt, "Invalid symbol 61, offset 2."},
      {"QU JD", std::nullopt, "Invalid symbol 32, offset 2."},
      {"QUJD-_==", std::nullopt, "Invalid symbol 45, offset 4."},  // URL alphabet
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
      EXPECT_EQ(decoded->view(), *c.bytes) << c.text;
      // Encoding the expected bytes must give back the same text, which shows that the accepted
      // form is the one the encoder writes.
      EXPECT_EQ(base64::encode(bytes(*c.bytes)), c.text);
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.message) << c.text;
    }
  }
}

TEST_F(Crypto, SealedValuesOpenOnlyWithTheirKeyAndAssociatedData) {
  const auto key = crypto::random_key();
  const auto other = crypto::random_key();
  EXPECT_NE(key.view(), other.view());

  const auto a = crypto::seal(key.span(), "hunter2", "acct:secret");
  const auto b = crypto::seal(key.span(), "hunter2", "acct:secret");
  EXPECT_NE(a, b);  // a fresh nonce every time
  // The sealed size is the plaintext's 7 bytes plus a fixed overhead: the 12-byte nonce and the
  // 16-byte tag, 28 in all.
  EXPECT_EQ(base64::decode(a)->size(), 7 + crypto::kOverhead);
  EXPECT_EQ(crypto::open(key.span(), a, "acct:secret")->view(), "hunter2");
  EXPECT_EQ(crypto::open(key.span(), b, "acct:secret")->view(), "hunter2");

  // Wrong associated data, a wrong key and a changed byte all give this one message, since GCM
  // reports a tag that does not match and cannot tell why.
  const std::string kAuth = "Unsupported state or unable to authenticate data";
  EXPECT_EQ(crypto::open(key.span(), a, "acct:privateKey").error().display(), kAuth);
  EXPECT_EQ(crypto::open(other.span(), a, "acct:secret").error().display(), kAuth);
  auto tampered = *base64::decode(a);
  // The tag comes last, so this flips a bit of the tag and leaves the ciphertext as it was.
  tampered.data()[tampered.size() - 1] ^= 1;
  EXPECT_EQ(crypto::decrypt(key.span(), tampered.span(), "acct:secret").error().display(), kAuth);

  // One byte less than nonce and tag together take, so it is refused for its length and not as a
  // failed authentication.
  const auto short_data = std::vector<std::uint8_t>(27, 0);
  EXPECT_EQ(crypto::decrypt(key.span(), short_data, "").error().display(), "bad ciphertext");
  EXPECT_TRUE(crypto::open(key.span(), "QUJD=", "").error().display().starts_with("bad base64: "));

  const auto empty = crypto::seal(key.span(), "", "x");
  EXPECT_EQ(empty.size(), 40u);  // 28 bytes
  EXPECT_EQ(crypto::open(key.span(), empty, "x")->view(), "");
}

TEST_F(Crypto, OpenedTextHasInvalidUtf8Replaced) {
  const auto key = crypto::random_key();
  // The byte ff can't start a character, and e2 82 is a three-byte sequence cut short by the "!".
  // Each of the two becomes one U+FFFD, while open_bytes returns the bytes untouched.
  const auto sealed = crypto::seal(key.span(), std::string_view("ok\xff\xe2\x82!"), "x");
  EXPECT_EQ(crypto::open(key.span(), sealed, "x")->view(), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(crypto::open_bytes(key.span(), sealed, "x")->view(), "ok\xff\xe2\x82!");
}

TEST_F(Crypto, DerivationChecksSaltAndCostsInOrder) {
  const std::string salt = base64::encode(std::vector<std::uint8_t>(16, 7));
  // The salt is checked first: the "QQ" row also has a bad N and r, yet reports its padding. Next,
  // N must be a power of two above 1, and r and p must not be zero. For memory, N = 524288 with r
  // = 8 would take 512 MiB, and the row with r = 4294967295 about 1 TiB, which also shows that the
  // product does not wrap round. The last two rows sit exactly on a limit: log2(65536) is 16 * 1,
  // and 2 * 536870912 is 2^30.
  struct Case {
    types::KdfParams params;
    std::string message;
  } cases[] = {
      {{"not base64!", 1024, 8, 1}, "bad kdf salt: Invalid symbol 32, offset 3."},
      {{"QQ", 3, 0, 1}, "bad kdf salt: Invalid padding."},
      {{salt, 3, 8, 1}, "The vault's key derivation settings are not valid."},
      {{salt, 1, 8, 1}, "The vault's key derivation settings are not valid."},
      {{salt, 0, 8, 1}, "The vault's key derivation settings are not valid."},
      {{salt, 1024, 0, 1}, "The vault's key derivation settings are not valid."},
      {{salt, 1024, 8, 0}, "The vault's key derivation settings are not valid."},
      {{salt, 524288, 8, 1}, "The vault's key derivation settings need too much memory."},
      {{salt, 2, 4294967295u, 1}, "The vault's key derivation settings need too much memory."},
      {{salt, 65536, 1, 1},
       "The vault's key derivation settings are not valid: log2(N) must be below 16 * r"},
      {{salt, 2, 2, 536870912u},
       "The vault's key derivation settings are not valid: r * p must be below 2^30"},
  };
  for (const auto& c : cases) {
    auto key = crypto::derive_key_raw(bytes("secret"), c.params);
    ASSERT_FALSE(key) << c.params.N << " " << c.params.r << " " << c.params.p;
    EXPECT_EQ(key.error().kind(), error::Kind::Message);
    EXPECT_EQ(key.error().display(), c.message);
  }
  // Small valid costs are accepted.
  EXPECT_TRUE(crypto::derive_key_raw(bytes("x"), {salt, 2, 8, 1}));
}

TEST_F(Crypto, PasswordsAreNormalisedBeforeDerivation) {
  const types::KdfParams params{base64::encode(std::vector<std::uint8_t>(16, 1)), 1024, 8, 1};
  const std::string composed = "caf\xC3\xA9 \xEA\xB0\x80";          // "café 가"
  const std::string decomposed = "cafe\xCC\x81 \xE1\x84\x80\xE1\x85\xA1";  // e + U+0301, jamo
  // The e with its combining accent becomes one character, and the two jamo join into one
  // syllable.
  EXPECT_EQ(crypto::nfc(decomposed).view(), composed);
  const auto a = crypto::derive_key(composed, params);
  const auto b = crypto::derive_key(decomposed, params);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->view(), b->view());
  EXPECT_EQ(a->size(), 32u);
  // The raw variant takes the bytes as they come, so the decomposed spelling gives another key.
  // Callers with a typed password need derive_key, or the same password entered on another system
  // might not open the vault.
  const auto raw = crypto::derive_key_raw(bytes(decomposed), params);
  EXPECT_NE(raw->view(), a->view());
}

// Reads two digits per byte. The input should have an even length, as an odd last digit is dropped
// without an error.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The published AES-256-GCM vector with associated data (GCM test case 16).
TEST_F(Crypto, GcmWithAGivenNonceKeepsTheTagLast) {
  const auto key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto nonce = hex("cafebabefacedbaddecaf888");
  const auto aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto plain = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b39");
  // The first 60 bytes are the ciphertext, as long as the plaintext, and the last 16 are the tag.
  const auto expected = hex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");
  std::vector<std::uint8_t> out = {0xAA};  // appended after what is there
  ASSERT_TRUE(crypto::gcm_seal(key, nonce, aad, plain, out));
  // One byte already there plus 76 sealed bytes makes 77; the comparison below skips that first
  // byte.
  ASSERT_EQ(out.size(), 1 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1));

  const std::span<const std::uint8_t> sealed(expected);
  auto opened = crypto::gcm_open(key, nonce, aad, sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->data(), opened->data() + opened->size()));

  // Steps of 7 reach both parts: offsets 0 to 56 fall in the ciphertext, 63 and 70 in the tag.
  for (std::size_t i = 0; i < expected.size(); i += 7) {
    auto bad = expected;
    bad[i] ^= 1;
    EXPECT_FALSE(crypto::gcm_open(key, nonce, aad, bad)) << i;
  }
  auto other_aad = aad;
  other_aad.back() ^= 1;
  EXPECT_FALSE(crypto::gcm_open(key, nonce, other_aad, sealed));
  // Fifteen bytes can't hold a tag, and an 11-byte nonce is one short. Both must come back as
  // failures, when sealing as well as when opening.
  EXPECT_FALSE(crypto::gcm_open(key, nonce, aad, sealed.first(15)));
  EXPECT_FALSE(crypto::gcm_open(key, std::span(nonce).first(11), aad, sealed));
  EXPECT_FALSE(crypto::gcm_seal(key, std::span(nonce).first(11), aad, plain, out));
  // An empty plaintext seals to its tag alone.
  std::vector<std::uint8_t> tag_only;
  ASSERT_TRUE(crypto::gcm_seal(key, nonce, aad, {}, tag_only));
  EXPECT_EQ(tag_only.size(), crypto::kTagLen);
  auto empty = crypto::gcm_open(key, nonce, aad, tag_only);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The raw key of `echo -n password | argon2 somesaltsomesalt -id -t 2 -m 10 -p 2 -l 32 -r`.
TEST_F(Crypto, Argon2idIsCheckedAndMatchesTheReferenceTool) {
  const auto salt = bytes("somesaltsomesalt");
  // The tool's -m 10 means 2^10 KiB, hence 1024 here.
  auto key = crypto::argon2id_raw(bytes("password"), salt, {1024, 2, 2});
  ASSERT_TRUE(key);
  const auto expected = hex("136523b6b0d30a0231e267e9a90f46c0bcef69bb90b9509cc22b2a0516d223ee");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key->data(), key->data() + key->size()));

  // Salts of 8 and 64 bytes pass, while 7 and 65 are refused. Argon2 needs 8 KiB for each lane, so
  // 64 KiB is just enough for 8 lanes, and 9 would need 72. Zero lanes or zero passes are refused
  // too.
  const std::string salt64(64, 's'), salt65(65, 's');
  const struct {
    std::string salt;
    crypto::ArgonCosts costs;
    bool ok;
  } cases[] = {
      {"12345678", {8, 1, 1}, true},   {"1234567", {8, 1, 1}, false}, {salt64, {8, 1, 1}, true},
      {salt65, {8, 1, 1}, false},      {"12345678", {64, 1, 8}, true}, {"12345678", {64, 1, 9}, false},
      {"12345678", {64, 1, 0}, false}, {"12345678", {8, 0, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::argon2id_raw(bytes("x"), bytes(c.salt), c.costs).has_value(), c.ok)
        << c.salt.size() << " " << c.costs.m << " " << c.costs.t << " " << c.costs.p;
  }
}

}  // namespace
