#include "orv_diag/build_id.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace orv_diag {
namespace {

TEST(BuildIdTest, CompiledIdentityComesFromTheBuild) {
  const BuildId id = compiled_build_id();
  EXPECT_TRUE(id.commit == "unknown" || std::regex_match(id.commit, std::regex("[0-9a-f]{7,40}"))) << id.commit;
  EXPECT_TRUE(std::regex_match(id.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << id.time;
  EXPECT_FALSE(id.channel.empty());
  // The package is built as configured by default: it must not call itself a development build.
  EXPECT_NE(id.channel, "dev");
  EXPECT_TRUE(std::regex_match(std::string(program_version()), std::regex(R"(\d+\.\d+\.\d+)")));
  EXPECT_EQ(target_os(), "linux");
}

TEST(BuildIdTest, DefaultsAndJson) {
  EXPECT_EQ(BuildId{}.to_json().dump(), R"({"commit":"unknown","time":"unknown","channel":"dev"})");
  const BuildId id{"abc1234", "2025-03-07T05:05:09Z", "stable"};
  EXPECT_EQ(id.to_json().dump(), R"({"commit":"abc1234","time":"2025-03-07T05:05:09Z","channel":"stable"})");
}

}  // namespace
}  // namespace orv_diag
