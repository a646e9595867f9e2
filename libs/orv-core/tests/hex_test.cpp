/*
 * Checks that bytes, given as numbers or as characters, become two lower-case hex digits each,
 * with leading zeros and zero bytes kept.
 */
#include "orv_core/hex.hpp"

#include <gtest/gtest.h>

#include <array>

namespace orv_core::hex {
namespace {

TEST(Hex, TwoLowerCaseDigitsAByteInOrder) {
  constexpr std::array<std::uint8_t, 5> bytes{0x00, 0x0f, 0xa0, 0x7e, 0xff};
  EXPECT_EQ(encode(bytes), "000fa07eff");
  EXPECT_EQ(encode({}), "");
  EXPECT_EQ(encode_chars(std::string_view("\x00\x0f\xa0\x7e\xff", 5)), "000fa07eff");
}

}  // namespace
}  // namespace orv_core::hex
