#include "../src/word_bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

namespace orv_guard::tokenize::detail {
namespace {

// The bits may_stop() gives a block, one byte at a time.
unsigned stops_by_byte(const std::array<char, 16>& block) {
  unsigned bits = 0;
  for (std::size_t k = 0; k < block.size(); ++k) bits |= (may_stop(static_cast<unsigned char>(block[k])) ? 1u : 0u) << k;
  return bits;
}

TEST(WordBytes, EveryByteThatIsNotPlainMayStopARunAndOnlyAFewPlainOnesDo) {
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    // Letters, digits, UTF-8 bytes and the punctuation words are made of run on.
    const bool rare = value < 0x20 || c == '!' || c == '#' || c == '%';
    EXPECT_EQ(may_stop(static_cast<unsigned char>(c)), !plain(c) || rare) << "byte " << value;
  }
}

TEST(WordBytes, EveryByteInEveryLaneIsToldAsByItself) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t lane = 0; lane < 16; ++lane) {
      std::array<char, 16> block;
      block.fill('a');
      block[lane] = static_cast<char>(value);
      EXPECT_EQ(stop_lanes(block.data()), stops_by_byte(block)) << "byte " << value << " lane " << lane;
    }
  }
}

TEST(WordBytes, RandomBlocksAreToldAsByteByByte) {
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::array<char, 16> block;
    for (char& c : block) c = static_cast<char>(random() % 256);
    ASSERT_EQ(stop_lanes(block.data()), stops_by_byte(block));
  }
}

constexpr Stops<3> kSome = {'$', '\\', '`'};

// Random texts of every length up to a few blocks, searched from every place
// (and past the end), against the byte at a time reading.
TEST(WordBytes, FirstStopIsTheFirstOfItsBytesFromWhereItStarts) {
  const std::string_view pieces = "ab$\\`c d\x01\xc3";
  std::mt19937 random(5);
  for (int round = 0; round < 4000; ++round) {
    std::string text(random() % 50, ' ');
    for (char& c : text) c = pieces[random() % pieces.size()];
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      std::size_t expected = from;
      while (expected < text.size() && !is_stop<kSome>(text[expected])) ++expected;
      ASSERT_EQ(first_stop<kSome>(text, from), expected) << text << " from " << from;
    }
  }
}

}  // namespace
}  // namespace orv_guard::tokenize::detail
