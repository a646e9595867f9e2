#include "orv_ssh/ledger.hpp"

#include <gtest/gtest.h>

namespace orv_ssh::ledger {
namespace {

TEST(AckLedger, ReleasesBatchesWhenAllTheirUnitsAreAcknowledged) {
  AckLedger ledger;
  ledger.sent(16, 20);
  ledger.sent(4, 4);
  EXPECT_EQ(ledger.acked(10), 0u);
  EXPECT_EQ(ledger.carry(), 10u);
  EXPECT_EQ(ledger.acked(6), 20u);
  EXPECT_EQ(ledger.entries(), 1u);
  // Units beyond every entry wait in the carry for later batches.
  EXPECT_EQ(ledger.acked(10), 4u);
  EXPECT_EQ(ledger.carry(), 6u);
  ledger.sent(5, 7);
  ledger.sent(5, 9);
  EXPECT_EQ(ledger.acked(0), 7u);
  EXPECT_EQ(ledger.acked(4), 9u);
  ledger.sent(1, 1);
  ledger.clear();
  EXPECT_EQ(ledger.entries(), 0u);
  EXPECT_EQ(ledger.carry(), 0u);
  EXPECT_EQ(ledger.acked(~0ull), 0u);
  EXPECT_EQ(ledger.acked(~0ull), 0u);  // the carry saturates
  EXPECT_EQ(ledger.carry(), ~0ull);
}

TEST(AckLedger, CountsUtf16Units) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("한글"), 2u);
  EXPECT_EQ(utf16_units("a\U0001F600b"), 4u);  // above the BMP: a surrogate pair
  // Long texts are counted eight bytes at a time: every offset of the
  // multi-byte sequences against those eight-byte steps.
  for (std::size_t lead = 0; lead < 9; ++lead) {
    const std::string text = std::string(lead, 'a') + "\U0001F600한é" + std::string(9, 'b') + "\U0001F600";
    EXPECT_EQ(utf16_units(text), lead + 2 + 1 + 1 + 9 + 2) << lead;
  }
}

}  // namespace
}  // namespace orv_ssh::ledger
