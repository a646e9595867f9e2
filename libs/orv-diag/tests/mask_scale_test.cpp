#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "orv_diag/mask.hpp"
#include "test_support/timing.hpp"

namespace {

using orv_diag::redact::Identities;

constexpr bool kTimed = test_support::kJudgeSpeed;

// A megabyte of log in which every line names other home folders and
// accounts: each one is learned, tagged and looked for in the whole text.
TEST(MaskScale, AMegabyteOfDistinctIdentitiesMasksInLinearTime) {
  std::string log;
  std::size_t lines = 0;
  while (log.size() < 1024 * 1024) {
    log += fmt::format("open /home/u{0} by op{0}@node{0}.lan; u{0} done\n", lines);
    ++lines;
  }
  Identities ids({"node7.lan"}, {});
  const auto start = std::chrono::steady_clock::now();
  ids.learn(log);
  const std::string masked = ids.mask(log);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Tags are numbered in the order the masking steps meet the names: the
  // user@host pairs line by line (the listed host among them), then the
  // learned home folder names where they stand alone.
  EXPECT_TRUE(masked.starts_with("open ~ by user-1@host-1; user-")) << masked.substr(0, 80);
  EXPECT_NE(masked.find("\nopen ~ by user-8@host-8; user-"), std::string::npos);
  EXPECT_EQ(masked.find("/home/"), std::string::npos);
  EXPECT_EQ(masked.find("node"), std::string::npos);
  EXPECT_EQ(masked.find(" u1 "), std::string::npos);
  EXPECT_EQ(masked.find(fmt::format(" u{} ", lines - 1)), std::string::npos);
  std::size_t count = 0;
  for (std::size_t at = masked.find(" done\n"); at != std::string::npos; at = masked.find(" done\n", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, lines);
  // Name after name over the whole text took minutes here.
  if (kTimed) {
    EXPECT_LT(elapsed, std::chrono::seconds(20));
  }
}

}  // namespace
