/*
 * Checks base64 in three forms: padded standard, url-safe without padding, and standard without
 * padding. Each decoder must accept just the one spelling an encoder would give for the bytes, so
 * wrong alphabet, wrong padding, impossible length and nonzero leftover bits are refused.
 */
#include "orv_core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, StandardAndUrlSafeForms) {
  // The first three bytes split into the six-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ.
  const std::vector<std::uint8_t> data{0xfb, 0xff, 0xbf, 0x01};
  EXPECT_EQ(orv_core::base64::encode(data), "+/+/AQ==");
  EXPECT_EQ(orv_core::base64::encode_url(data), "-_-_AQ");
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice, and so each tail length.
  for (std::size_t n = 0; n <= 6; ++n) {
    const auto in = bytes_of(std::string("foobar").substr(0, n));
    const auto text = orv_core::base64::encode_url(in);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = orv_core::base64::decode_url(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->view(), std::string("foobar").substr(0, n));
  }
  // A 32-byte secret is 43 characters.
  EXPECT_EQ(orv_core::base64::encode_url(std::vector<std::uint8_t>(32, 7)).size(), 43u);
}

TEST(Base64, UrlSafeDecoderTakesOnlyCanonicalText) {
  // "AR" would decode to the same byte as "AQ", but R is 17, so its low four bits, which belong to
  // no byte, are not zero.
  for (const char* bad : {"AQ==", "AQ=", "+/8", "A", "AR", "Zm9vYg=", "Zm9vYh", "a b"}) {
    EXPECT_FALSE(orv_core::base64::decode_url(bad)) << bad;
  }
  EXPECT_TRUE(orv_core::base64::decode_url(""));
  EXPECT_TRUE(orv_core::base64::decode_url("Zm9vYg"));
}

TEST(Base64, StandardDecoderTakesOnlyCanonicalText) {
  for (const char* bad : {"AAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAB==", "-_8=", "AQ="}) {
    EXPECT_FALSE(orv_core::base64::decode(bad)) << bad;
  }
  auto zeros = orv_core::base64::decode("AAAAAAAAAAAAAAAAAAAAAA==");
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->size(), 16u);
}

TEST(Base64, UnpaddedStandardDecoderTakesOnlyCanonicalText) {
  for (const char* bad : {"AQ==", "AQ=", "-_8", "A", "AR", "Zm9vYh", "a b"}) {
    EXPECT_FALSE(orv_core::base64::decode_unpadded(bad)) << bad;
  }
  EXPECT_TRUE(orv_core::base64::decode_unpadded(""));
  auto back = orv_core::base64::decode_unpadded("+/+/AQ");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), std::string("\xfb\xff\xbf\x01"));
}

}  // namespace
