/*
 * Tests a password-sealed backup container: a four-byte magic, a little-endian header length, a
 * JSON header with the key derivation costs, salt and nonce, and then gzip data sealed with
 * AES-256-GCM under an argon2id key. Sealing packs the text, derives the key and encrypts; opening
 * checks lengths and header before it undoes those steps. The fixture turns each result into a
 * short text, so a wrong password, a newer version, damage and excess size can be told apart.
 * Containers are exchanged with a separate oracle, and derived keys are compared with the argon2
 * tool.
 */
#include "orv_store/portability/crypto.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "testing.hpp"

namespace orv_store::portability::crypto {
namespace {

using namespace portability::testing;
using Kind = PortError::Kind;

// Memory in KiB, passes and lanes, each at the lowest value that is accepted; the bounds are
// pinned in ReadsOnlyHeadersItAccepts.
constexpr KdfCosts kCheap = {8192, 1, 1};
// With salt and nonce fixed, sealing the same text gives the same bytes, which the comparison with
// seal_with_key relies on.
const std::array<std::uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::array<std::uint8_t, 12> kNonce = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

class Container : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  static std::vector<std::uint8_t> sealed(std::string_view plain, std::string_view password = "pw",
                                          KdfCosts costs = kCheap) {
    auto out = encrypt_with(bytes(plain), password, costs, kSalt, kNonce);
    EXPECT_TRUE(out.has_value());
    // The failed expectation does not stop the test, so an empty container is returned instead of
    // reading a missing result.
    return out ? *out : std::vector<std::uint8_t>();
  }

  // The outcome of opening: the text, or the error's kind name.
  static std::string opened(std::span<const std::uint8_t> container, std::string_view password = "pw") {
    auto plain = decrypt(container, password);
    if (plain) return "ok:" + std::string(plain->view());
    switch (plain.error().kind()) {
      case Kind::Decrypt: return "Decrypt";
      case Kind::NewerVersion: return "NewerVersion";
      case Kind::TooLarge: return "TooLarge";
      case Kind::Damaged: return "Damaged";
      default: return "other: " + plain.error().display();
    }
  }
};

TEST_F(Container, IsRecognisedByItsMagic) {
  EXPECT_TRUE(is_container(bytes("ORBK")));
  EXPECT_TRUE(is_container(bytes("ORBK anything")));
  EXPECT_FALSE(is_container(bytes("ORB")));
  EXPECT_FALSE(is_container(bytes("ORBX")));
  EXPECT_FALSE(is_container(bytes("{\"format\"")));
}

TEST_F(Container, WritesTheHeaderCompactlyInItsOrder) {
  const auto c = sealed("hello");
  // Bytes 4 to 7 hold the header length, lowest byte first; the header starts at byte 8.
  const std::size_t h = c[4] | c[5] << 8 | c[6] << 16 | c[7] << 24;
  ASSERT_GT(c.size(), 8 + h);
  // Last, the length of what follows the header: the sealed text and its tag.
  std::string header = header_text(kCheap, kSalt, kNonce);
  // The recorded length goes in just before the closing brace. It counts everything after the
  // header, so it is the file size less 8 and less the header.
  header.insert(header.size() - 1, R"(,"length":)" + std::to_string(c.size() - 8 - h));
  EXPECT_EQ(text(std::span(c).first(4)), "ORBK");
  EXPECT_EQ(h, header.size());
  EXPECT_EQ(text(std::span(c).subspan(8, header.size())), header);
  EXPECT_EQ(opened(c), "ok:hello");
  // A password that differs in case alone gives another key, and the failure does not say more
  // than Decrypt.
  EXPECT_EQ(opened(c, "PW"), "Decrypt");
  EXPECT_EQ(opened(c, ""), "Decrypt");
}

TEST_F(Container, SealsAFreshSaltAndNonceEachTime) {
  const auto a = encrypt(bytes("same text"), "pw", kCheap);
  const auto b = encrypt(bytes("same text"), "pw", kCheap);
  ASSERT_TRUE(a && b);
  // The same text and password must not give the same file, since reusing a nonce under one key
  // breaks GCM.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(opened(*a), "ok:same text");
  EXPECT_EQ(opened(*b), "ok:same text");
}

TEST_F(Container, OpensWhatTheOracleSealsAndTheOtherWayRound) {
  const std::string plain = R"({"format":"varnhelm-backup","text":"한국어 é"})";
  // Two spellings of one password: é as the single U+00E9, or e followed by the combining U+0301.
  // They open each other's files because the password is normalised before the key is derived.
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  // Covers one to eight lanes. The salt sizes apply to the oracle's files; encrypt chooses its own
  // salt.
  const struct {
    std::uint32_t p;
    int salt;
  } cases[] = {{1, 8}, {2, 16}, {3, 64}, {4, 16}, {5, 8}, {6, 16}, {7, 64}, {8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " salt " << c.salt);
    // The oracle seals with one form of the password, we open with the other.
    const auto theirs = oracle({"seal", composed, "8192", "1", std::to_string(c.p), std::to_string(c.salt)}, plain);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(opened(bytes(*theirs), decomposed), "ok:" + plain);

    auto ours = encrypt(bytes(plain), decomposed, {8192, 1, c.p});
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(oracle({"open", composed}, text(*ours)), plain);
  }
}

// Compressed, this is several of the sealer's windows, so that the stream is
// sealed and unpacked by parts.
TEST_F(Container, SealsALargeTextByPartsAndWithAKeyDerivedApart) {
  std::string plain;
  std::uint32_t x = 12345;
  while (plain.size() < 600000) {
    // A fixed generator that wraps at 32 bits, so the text is the same on each run. It yields
    // characters from "!" to "z" with little repetition, which keeps the compressed data large.
    x = x * 1103515245 + 12345;
    plain.push_back(static_cast<char>('!' + (x >> 16) % 90));
  }
  const auto ours = sealed(plain);
  EXPECT_EQ(oracle({"open", "pw"}, text(ours)), plain);
  EXPECT_EQ(opened(ours), "ok:" + plain);

  const auto key = derive_key("pw", kSalt, kCheap);
  ASSERT_TRUE(key.has_value());
  const auto with_key = seal_with_key(bytes(plain), key->span(), kCheap, kSalt, kNonce);
  ASSERT_TRUE(with_key.has_value());
  // Deriving the key apart and sealing with it must give the same bytes as sealing with the
  // password, so a caller can derive once and use the key again.
  EXPECT_EQ(*with_key, ours);
  const auto back = open_with_key(ours, key->span());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->view(), plain);
  const auto other = derive_key("PW", kSalt, kCheap);
  // A wrong key is reported just as a wrong password is.
  EXPECT_EQ(open_with_key(ours, other->span()).error().kind(), Kind::Decrypt);
  // AES-256 needs 32 key bytes; half of them is refused.
  EXPECT_EQ(seal_with_key(bytes(plain), std::span(key->span()).first(16), kCheap, kSalt, kNonce).has_value(), false);
}

TEST_F(Container, DerivesTheReferenceToolsKey) {
  test_support::ScratchDir dir;
  const auto out = dir / "key";
  // The tool reads the password from its input and takes the cost in KiB.
  ASSERT_TRUE(test_support::run({"sh", "-c", "printf %s 'caf\xC3\xA9' | argon2 0123456789abcdef -id -t 2 -k 8192 -p 3 -l 32 -r"},
                                &out));
  // The tool ends its hex text with a line break, which would spoil the comparison.
  std::string expected = test_support::read_file(out);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
  // The decomposed form gives the same key: the password is normalised first.
  const auto key = derive_key("cafe\xCC\x81", bytes("0123456789abcdef"), {8192, 2, 3});
  ASSERT_TRUE(key.has_value());
  // Two lower-case digits per byte, as the tool prints them: 32 bytes make 64 characters.
  std::string hex;
  for (const auto b : key->span()) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(hex, expected);
}

// The header cases are sealed around a header of their own, so that a
// refusal is the header's and not the tag's.
TEST_F(Container, ReadsOnlyHeadersItAccepts) {
  const auto packed = gzip("payload");
  // The salt, nonce and costs passed here are the ones used for sealing, apart from what the
  // header text claims. A test can therefore state one thing in the header and seal with another.
  const auto with = [&](const std::string& header, std::span<const std::uint8_t> salt = kSalt,
                        std::span<const std::uint8_t> nonce = kNonce, KdfCosts costs = kCheap) {
    return opened(seal_raw(header, packed, "pw", salt, nonce, costs));
  };
  const std::string salt = orv_core::base64::encode(kSalt);
  const std::string nonce = orv_core::base64::encode(kNonce);
  const std::string kdf = R"("kdf":{"alg":"argon2id","m":8192,"t":1,"p":1,"salt":")" + salt + R"("})";
  const std::string rest = R"("cipher":"aes-256-gcm","nonce":")" + nonce + R"(")";
  const auto header = [&](std::string first) { return "{" + first + "," + kdf + "," + rest + "}"; };
  // Members may come in any order, unknown ones are ignored, and an array with the values in fixed
  // order is accepted too. A repeated or missing member is refused. 4294967295 is the largest
  // 32-bit number and reads as a newer version; one more does not fit and is merely unreadable, as
  // are 1.0 and "1". White space may follow the header value, anything else may not.
  const struct {
    std::string header;
    std::string outcome;
  } cases[] = {
      {header(R"("formatVersion":1)"), "ok:payload"},
      {"{" + rest + "," + kdf + R"(,"formatVersion":1})", "ok:payload"},
      {header(R"("formatVersion":1,"extra":[1,{}])"), "ok:payload"},
      {R"([1,["argon2id",8192,1,1,")" + salt + R"("],"aes-256-gcm",")" + nonce + R"("])", "ok:payload"},
      {header(R"("formatVersion":1)") + "  \n", "ok:payload"},
      {header(R"("formatVersion":1,"formatVersion":1)"), "Decrypt"},
      {header(R"("formatVersion":2)"), "NewerVersion"},
      {header(R"("formatVersion":4294967295)"), "NewerVersion"},
      {header(R"("formatVersion":4294967296)"), "Decrypt"},
      {header(R"("formatVersion":0)"), "Decrypt"},
      {header(R"("formatVersion":1.0)"), "Decrypt"},
      {header(R"("formatVersion":"1")"), "Decrypt"},
      {"{" + kdf + "," + rest + "}", "Decrypt"},
      {R"([1,["argon2id",8192,1,1,")" + salt + R"("],"aes-256-gcm"])", "Decrypt"},
      {R"([1,["argon2id",8192,1,1,")" + salt + R"("],"aes-256-gcm",")" + nonce + R"(",5])", "Decrypt"},
      {R"({"formatVersion":1,"kdf":{"alg":"argon2i","m":8192,"t":1,"p":1,"salt":")" + salt + R"("},)" + rest + "}",
       "Decrypt"},
      {R"({"formatVersion":1,)" + kdf + R"(,"cipher":"AES-256-GCM","nonce":")" + nonce + R"("})", "Decrypt"},
      {header(R"("formatVersion":1)") + "x", "Decrypt"},
      {header(R"("formatVersion":1)") + "{}", "Decrypt"},
      {"[]", "Decrypt"},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.header), c.outcome) << c.header;

  // Costs: each bound is accepted and one past it refused.
  const struct {
    KdfCosts costs;
    bool ok;
  } costs[] = {
      {{8191, 1, 1}, false}, {{262145, 1, 1}, false}, {{8192, 0, 1}, false}, {{8192, 11, 1}, false},
      {{8192, 1, 0}, false}, {{8192, 1, 9}, false},   {{8192, 10, 8}, true}, {{262144, 1, 1}, true},
  };
  // Where the costs are refused, the file is sealed with kCheap while its header states the bad
  // ones, so the refusal comes from reading the header.
  for (const auto& c : costs) {
    SCOPED_TRACE(::testing::Message() << c.costs.m << " " << c.costs.t << " " << c.costs.p);
    EXPECT_EQ(encrypt_with(bytes("x"), "pw", c.costs, kSalt, kNonce).has_value(), c.ok);
    if (!c.ok) {
      const auto refused = encrypt_with(bytes("x"), "pw", c.costs, kSalt, kNonce);
      EXPECT_EQ(refused.error().kind(), Kind::Decrypt);
    }
    // Opening refuses out-of-bounds costs before deriving anything.
    EXPECT_EQ(with(header_text(c.costs, kSalt, kNonce), kSalt, kNonce, c.ok ? c.costs : kCheap),
              c.ok ? "ok:payload" : "Decrypt");
  }

  // Salts and nonces by decoded length, and the padding rule.
  const std::vector<std::uint8_t> s7(7, 7), s8(8, 8), s64(64, 6), s65(65, 5), n11(11, 1), n13(13, 3);
  // A salt must decode to 8 to 64 bytes and a nonce to exactly 12. Where the header's salt has a
  // bad length, kSalt is used for sealing.
  EXPECT_EQ(with(header_text(kCheap, s7, kNonce), kSalt), "Decrypt");
  EXPECT_EQ(with(header_text(kCheap, s8, kNonce), s8), "ok:payload");
  EXPECT_EQ(with(header_text(kCheap, s64, kNonce), s64), "ok:payload");
  EXPECT_EQ(with(header_text(kCheap, s65, kNonce), kSalt), "Decrypt");
  EXPECT_EQ(with(header_text(kCheap, kSalt, n11)), "Decrypt");
  EXPECT_EQ(with(header_text(kCheap, kSalt, n13)), "Decrypt");
  std::string unpadded = header_text(kCheap, kSalt, kNonce);
  // 16 bytes encode to 24 characters ending in "==". Without those two the salt is refused,
  // although its bytes could still be worked out.
  unpadded.replace(unpadded.find(salt), salt.size(), salt.substr(0, salt.size() - 2));
  EXPECT_EQ(with(unpadded), "Decrypt");
}

TEST_F(Container, RefusesBadLengthsBeforeReadingTheHeader) {
  const auto c = sealed("hello");
  const auto h = c[4] | c[5] << 8;
  // Builds a file of the given size that starts like a good one, fills any rest with spaces and
  // overwrites the length field, lowest byte first.
  const auto with_length = [&](std::uint32_t n, std::size_t total) {
    std::vector<std::uint8_t> out(total, ' ');
    std::copy(c.begin(), c.begin() + std::min(c.size(), total), out.begin());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return opened(out);
  };
  EXPECT_EQ(with_length(0, 100), "Decrypt");
  // 4096 is the longest header accepted. The file is large enough to hold 4097 bytes, so the limit
  // itself causes the refusal.
  EXPECT_EQ(with_length(4097, 5000), "Decrypt");
  // Adding 8 to this length would wrap in 32 bits and seem to fit the file.
  EXPECT_EQ(with_length(0xFFFFFFFF, 100), "Decrypt");
  // Cut off: shorter than the header and a tag, or than the length the header records.
  EXPECT_EQ(opened(std::span(c).first(8 + h + 23)), "Damaged");
  EXPECT_EQ(opened(std::span(c).first(8 + h + 24)), "Damaged");
  auto longer = c;
  // A single byte too many also disagrees with the recorded length.
  longer.push_back(0);
  EXPECT_EQ(opened(longer), "Damaged");
  // The magic is right but the length field is cut short, so there is no header to judge damage
  // by.
  EXPECT_EQ(opened(bytes("ORBK\x01")), "Decrypt");
  EXPECT_EQ(opened(bytes("ORBX\x01\x00\x00\x00{}")), "Decrypt");

  // A header of exactly 4096 bytes is read (white space after the value).
  std::string header = header_text(kCheap, kSalt, kNonce);
  header.resize(4096, ' ');
  EXPECT_EQ(opened(seal_raw(header, gzip("big header"), "pw", kSalt, kNonce, kCheap)), "ok:big header");
}

TEST_F(Container, EveryChangedOrMissingByteFails) {
  const auto c = sealed("x");
  const auto h = static_cast<std::size_t>(c[4] | c[5] << 8);
  const std::string header = text(std::span(c).subspan(8, h));
  // The first ":1," in the header follows formatVersion, which is written first; adding 1 steps
  // over the colon.
  const std::size_t digit = 8 + header.find(":1,") + 1;  // formatVersion's value
  const std::size_t length_at = 8 + header.find(R"("length":)");
  for (std::size_t i = 4; i < c.size(); ++i) {
    auto changed = c;
    // Flipping the lowest bit turns the digit "1" (0x31) into "0" (0x30).
    changed[i] ^= 0x01;
    // The version digit becomes '0' here: not a newer version. A changed header
    // length or recorded length may no longer match the file's: damage.
    const bool lengths = i < 8 || (i >= length_at && i < 8 + h);
    const std::string outcome = opened(changed);
    if (lengths) {
      // Which of the two comes out depends on whether the changed number still agrees with the
      // file size, so both are allowed.
      EXPECT_TRUE(outcome == "Decrypt" || outcome == "Damaged") << i << " " << outcome;
    } else {
      EXPECT_EQ(outcome, "Decrypt") << i;
    }
  }
  for (char d = '2'; d <= '9'; ++d) {
    auto changed = c;
    changed[digit] = static_cast<std::uint8_t>(d);
    // The version number alone decides here: a later format is named as such and not reported as a
    // wrong password.
    EXPECT_EQ(opened(changed), "NewerVersion") << d;
  }
  // Under 8 bytes the magic and length field are incomplete, which reads as no container. From 8
  // on the header length is known and the file is visibly too short for it.
  for (std::size_t n = 0; n < c.size(); ++n) EXPECT_EQ(opened(std::span(c).first(n)), n < 8 ? "Decrypt" : "Damaged") << n;
}

TEST_F(Container, UnpacksUpToItsLimit) {
  const std::size_t limit = kMaxUnpacked;
  const auto exact = gzip_zeros(limit);
  auto all = gunzip_limited(exact, limit);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), limit);
  all->clear();
  // One byte over the limit is refused, while exactly the limit was accepted above. Zeros pack
  // very tightly, so a small input can unpack to far more than its own size.
  const auto over = gzip_zeros(limit + 1);
  auto refused = gunzip_limited(over, limit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::TooLarge);
  // The same through a sealed file.
  EXPECT_EQ(opened(seal_raw(header_text(kCheap, kSalt, kNonce), over, "pw", kSalt, kNonce, kCheap)), "TooLarge");

  const auto small = gzip("abc");
  EXPECT_EQ(gunzip_limited(small, 3)->view(), "abc");
  EXPECT_EQ(gunzip_limited(small, 2).error().kind(), Kind::TooLarge);
  // A gzip member cut at any point is refused; no partial text is handed back.
  for (std::size_t n = 0; n < small.size(); ++n) {
    EXPECT_EQ(gunzip_limited(std::span(small).first(n), 10).error().kind(), Kind::Decrypt) << n;
  }
  EXPECT_EQ(gunzip_limited(bytes("not gzip"), 10).error().kind(), Kind::Decrypt);
  // Bytes after the member make the stated length any number: the buffer
  // still follows the data, and the limit still holds.
  const std::string long_text(100000, 'z');
  // Gzip ends with the unpacked size in its last four bytes. With four bytes appended, a reader of
  // the file's end sees 0, 16843009 or 4294967295 in place of 100000, so that number cannot be
  // used as the true size.
  for (const int b : {0x00, 0x01, 0xFF}) {
    auto trailed = gzip(long_text);
    trailed.insert(trailed.end(), 4, static_cast<std::uint8_t>(b));
    SCOPED_TRACE(b);
    const auto unpacked = gunzip_limited(trailed, long_text.size());
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(unpacked->view(), long_text);
    // The limit applies to the bytes actually produced, whatever size the end of the data states.
    EXPECT_EQ(gunzip_limited(trailed, long_text.size() - 1).error().kind(), Kind::TooLarge);
  }
  // Damage inside a sealed payload is a decryption failure too.
  EXPECT_EQ(opened(seal_raw(header_text(kCheap, kSalt, kNonce), bytes("plain"), "pw", kSalt, kNonce, kCheap)),
            "Decrypt");
}

TEST_F(Container, RefusesOversizedInput) {
  std::vector<std::uint8_t> big(kMaxContainer + 1, 0);
  // The first eight bytes come from a good container, so the magic and header length cannot be
  // what causes the refusal.
  std::copy_n(sealed("x").begin(), 8, big.begin());
  EXPECT_EQ(opened(big), "TooLarge");
}

}  // namespace
}  // namespace orv_store::portability::crypto
