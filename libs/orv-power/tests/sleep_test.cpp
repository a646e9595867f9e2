/*
 * Checks that a sleep inhibitor lasts exactly as long as the guard that holds it. Each test looks
 * from two sides: the list the mock reports, and the number of pipe descriptors open in this
 * process, since a held inhibitor is one. Releases are waited for with eventually, because the
 * mock learns of a closed descriptor only after the fact.
 */
#include "orv_power/sleep.hpp"

#include <gtest/gtest.h>

#include "logind_mock.hpp"

namespace {

using orv_power::testing::eventually;
using orv_power::testing::Inhibitor;
using orv_power::testing::logind_mock;
using orv_power::testing::open_pipes;
using orv_power::testing::threads_named;

class SleepPrevention : public ::testing::Test {
 protected:
  void SetUp() override { logind_mock().reset(); }
  std::vector<Inhibitor> inhibitors() { return logind_mock().inhibitors(); }
};

TEST_F(SleepPrevention, InhibitorHeldUntilGuardDropped) {
  const auto endpoint = logind_mock().endpoint();
  // Other pipes may be open in the test process, so later counts are compared with this starting
  // value.
  const int pipes = open_pipes();
  {
    auto first = orv_power::inhibit_sleep(endpoint);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(inhibitors(), (std::vector<Inhibitor>{{"sleep:idle", "Varnhelm",
                                                     std::string(orv_power::kSleepReason),
                                                     "block"}}));
    EXPECT_TRUE(eventually([] { return threads_named("orv-power") == 1; }));

    {
      // Goes to logind::inhibit directly to choose another reason, which tells the two inhibitors
      // apart once one is released.
      auto second = orv_power::logind::inhibit("copying files", endpoint);
      ASSERT_TRUE(second.has_value()) << second.error();
      EXPECT_EQ(inhibitors().size(), 2u);
      EXPECT_TRUE(eventually([&] { return open_pipes() == pipes + 2; }));
    }
    // Each guard releases only its own inhibitor. The count is waited for: the
    // bus library may still hold a received message's copy of a descriptor for
    // a moment on its own thread.
    EXPECT_TRUE(eventually([&] { return open_pipes() == pipes + 1; }));
    EXPECT_TRUE(eventually([&] { return inhibitors().size() == 1; }));
    EXPECT_EQ(std::get<2>(inhibitors().at(0)), orv_power::kSleepReason);
  }
  EXPECT_TRUE(eventually([&] { return open_pipes() == pipes; }));
  EXPECT_TRUE(eventually([&] { return inhibitors().empty(); }));
  EXPECT_TRUE(eventually([] { return threads_named("orv-power") == 0; }));
}

TEST_F(SleepPrevention, AssigningOverAGuardReleasesTheOldOne) {
  const auto endpoint = logind_mock().endpoint();
  const int pipes = open_pipes();
  {
    auto kept = orv_power::logind::inhibit("old", endpoint);
    auto replacement = orv_power::logind::inhibit("new", endpoint);
    ASSERT_TRUE(kept.has_value() && replacement.has_value());
    *kept = std::move(*replacement);
    // Two descriptors were open before the assignment. One left means that the old inhibitor was
    // closed and the new one changed hands without being duplicated.
    EXPECT_TRUE(eventually([&] { return open_pipes() == pipes + 1; }));
    // An assertion rather than an expectation, because at(0) below throws on an empty list.
    ASSERT_TRUE(eventually([&] { return inhibitors().size() == 1; }));
    EXPECT_EQ(std::get<2>(inhibitors().at(0)), "new");
  }
  // Both guards are destroyed by now, the moved-from one included, and the count must return
  // exactly to the starting value.
  EXPECT_TRUE(eventually([&] { return open_pipes() == pipes; }));
  EXPECT_TRUE(eventually([&] { return inhibitors().empty(); }));
}

}  // namespace
