// The quick tests of a program name that let the analysis pass over most
// programs without their full lookup: each lets through every name that
// lookup knows.
#include "../src/fed_texts.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace orv_guard::detail {
namespace {

TEST(NameFilters, EveryOtherInterpreterPassesWithOrWithoutAVersion) {
  for (const std::string_view name : kOtherInterpreters) {
    for (const std::string_view version : {"", "3", "5.4", "-1.9", "3.0.1"}) {
      const std::string program = std::string(name) + std::string(version);
      EXPECT_TRUE(other_interpreter(program).has_value()) << program;
      EXPECT_TRUE(may_be_other_interpreter(program)) << program;
    }
  }
}

TEST(NameFilters, NoRandomNameAnInterpreterLookupKnowsIsPassedOver) {
  // Letters the names are made of, and the bytes of a version.
  static constexpr std::string_view kBytes = "abcdeghijlmnoprstuwxyzRS.-0123456789";
  std::mt19937 random(7);
  int known = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string program;
    const std::size_t size = 1 + random() % 11;
    for (std::size_t k = 0; k < size; ++k) program.push_back(kBytes[random() % kBytes.size()]);
    // Half the words begin as a listed name does, so that some are known.
    if (round % 2 == 0) program.insert(0, kOtherInterpreters[random() % kOtherInterpreters.size()]);
    if (!other_interpreter(program)) continue;
    ++known;
    ASSERT_TRUE(may_be_other_interpreter(program)) << program;
  }
  EXPECT_GT(known, 0);
}

}  // namespace
}  // namespace orv_guard::detail
