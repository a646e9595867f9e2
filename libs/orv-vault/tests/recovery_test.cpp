/*
 * Turns 16-byte secrets into printable recovery codes and parses them back. The tests fix the
 * checksum and the layout first, then feed the parser the variants a person might type, and last
 * the damaged codes it must refuse. Both parser tests start from a formatted code and strip or
 * alter it, so they rely on format_code being right.
 */
#include "orv_vault/recovery.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace orv_vault;

using Secret = std::array<std::uint8_t, 16>;

// The characters are copied into a string because the view ends with the temporary that
// format_code returns.
std::string code_of(const Secret& s) { return std::string(recovery::format_code(s).view()); }

TEST(Recovery, CheckValueIsCrc10Atm) {
  // These nine digits are the customary input for CRC check values; for CRC-10/ATM the result is
  // 0x199.
  const std::string check = "123456789";
  EXPECT_EQ(recovery::crc10(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            0x199);
  EXPECT_EQ(recovery::crc10({}), 0);
}

TEST(Recovery, CodesHaveTheirFixedShape) {
  const Secret zeros{};
  EXPECT_EQ(code_of(zeros), "VHRK-00000-00000-00000-00000-00000-000");
  Secret ones;
  ones.fill(0xFF);
  // 128 one bits: 25 "Z", then "W" (three ones, two zero bits), then the check.
  const auto code = code_of(ones);
  // 38 characters are the 4 of the prefix, 6 dashes and 28 symbols. 26 symbols of 5 bits hold the
  // 128 secret bits plus 2 of padding, and the last 2 hold the 10-bit check.
  ASSERT_EQ(code.size(), 38u);
  EXPECT_TRUE(code.starts_with("VHRK-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-W")) << code;
  EXPECT_EQ(recovery::id_of(ones), "ZZZZZ");

  const auto generated = recovery::generate();
  EXPECT_EQ(generated.code.size(), 38u);
  EXPECT_EQ(generated.secret.size(), 16u);
  const auto parsed = recovery::parse(generated.code.view());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->view(), generated.secret.view());
}

TEST(Recovery, TypedVariantsOfACodeParse) {
  Secret secret;
  // The cast wraps at 256, so the bytes are spread out: index 7 gives 270, stored as 14.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const auto code = code_of(secret);
  std::string plain = code.substr(5);
  std::erase(plain, '-');
  std::string lower = code;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = code;
  for (auto& c : spaced) if (c == '-') c = ' ';
  std::string dashed;  // en dashes and an underscore
  for (char c : code) dashed += c == '-' ? std::string("\xE2\x80\x93") : std::string(1, c);
  dashed += "_\xE3\x80\x80\n";  // ideographic space, line feed
  // O for 0, I and L for 1 (the alphabet has neither).
  std::string confusable = code;
  for (auto& c : confusable) {
    if (c == '0') c = 'O';
    else if (c == '1') c = 'l';
  }
  for (const auto& typed : {code, plain, lower, spaced, dashed, confusable, "vhrk" + plain}) {
    const auto parsed = recovery::parse(typed);
    ASSERT_TRUE(parsed) << typed;
    EXPECT_EQ(parsed->span().size(), 16u);
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), parsed->data())) << typed;
  }
}

TEST(Recovery, MalformedCodesDoNotParse) {
  const Secret secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto code = code_of(secret);
  std::string plain = code.substr(5);
  std::erase(plain, '-');

  std::string bad_check = plain;
  // The replacement is still a valid symbol, so only the check value can give the mistake away.
  bad_check.back() = bad_check.back() == '0' ? '1' : '0';
  std::string with_u = plain;
  with_u[3] = 'U';
  // The 26th character with one of its two padding bits set: the bytes, and
  // so the check value, stay the same.
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string padding = plain;
  // Symbol 26 holds the last 3 secret bits above 2 padding bits. The secret ends in 16, whose low
  // three bits are zero, so the symbol is "0" and becomes "1".
  padding[25] = kAlphabet[kAlphabet.find(padding[25]) | 1];
  std::string wrong_prefix = "VHRX" + plain;
  // The others break the prefix or the length (27 or 29 symbols where 28 are needed), or bring in
  // a character outside the alphabet or a byte that is not valid UTF-8.
  for (const auto& typed : {bad_check, with_u, padding, wrong_prefix, plain.substr(1), plain + "0",
                            std::string("VHRK"), std::string(), plain.substr(0, 27) + "\xC3\xA9",
                            plain + "\xff"}) {
    EXPECT_FALSE(recovery::parse(typed)) << typed;
  }
}

}  // namespace
