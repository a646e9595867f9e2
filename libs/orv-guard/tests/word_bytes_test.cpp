#include "../src/word_bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace orv_guard::tokenize::detail {
namespace {

// The bits the table gives a block, one byte at a time.
unsigned not_plain_by_table(const std::array<char, 16>& block) {
  unsigned bits = 0;
  for (std::size_t k = 0; k < block.size(); ++k) bits |= (plain(block[k]) ? 0u : 1u) << k;
  return bits;
}

TEST(WordBytes, EveryByteInEveryLaneIsToldAsTheTableTellsIt) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t lane = 0; lane < 16; ++lane) {
      std::array<char, 16> block;
      block.fill('a');
      block[lane] = static_cast<char>(value);
      EXPECT_EQ(not_plain_lanes(block.data()), not_plain_by_table(block)) << "byte " << value << " lane " << lane;
    }
  }
}

TEST(WordBytes, RandomBlocksAreToldAsTheTableTellsThem) {
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::array<char, 16> block;
    for (char& c : block) c = static_cast<char>(random() % 256);
    ASSERT_EQ(not_plain_lanes(block.data()), not_plain_by_table(block));
  }
}

}  // namespace
}  // namespace orv_guard::tokenize::detail
