// Without logind both services say so, promptly, and leave no thread behind.
#include <gtest/gtest.h>

#include <chrono>

#include "logind_mock.hpp"
#include "orv_power/session.hpp"
#include "orv_power/sleep.hpp"

namespace {

using namespace std::chrono_literals;
using orv_power::logind::Endpoint;
using orv_power::testing::eventually;
using orv_power::testing::threads_named;

// Tries both services on one endpoint; `within` limits them together, including the wait for the
// inhibitor's thread to go. A failed ASSERT returns from this helper only, not from the calling
// test.
void expect_unavailable(const Endpoint& endpoint, std::chrono::milliseconds within) {
  const auto started = std::chrono::steady_clock::now();
  auto inhibitor = orv_power::inhibit_sleep(endpoint);
  ASSERT_FALSE(inhibitor.has_value());
  EXPECT_TRUE(inhibitor.error().starts_with("Sleep prevention is unavailable: "))
      << inhibitor.error();
  EXPECT_TRUE(eventually([] { return threads_named("orv-power") == 0; }));

  // The poll interval can stay at its default, since the lookup fails before a polling thread is
  // started.
  auto watcher = orv_power::session::watch_session([](orv_power::session::LockEvent) {},
                                                    {.endpoint = endpoint});
  ASSERT_FALSE(watcher.has_value());
  EXPECT_TRUE(watcher.error().starts_with("Session lock watch is unavailable: "))
      << watcher.error();
  // Measured before the last thread check, so that wait does not count against the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, within);
  EXPECT_TRUE(eventually([] { return threads_named("orv-session-loc") == 0; }));
}

TEST(WithoutLogind, BusWithoutTheService) {
  // The daemon answers, but nobody owns the logind name on it, so calls fail with an error reply
  // instead of running into the timeout.
  orv_power::testing::PrivateBus bus;
  expect_unavailable({.bus_address = bus.address()}, 2s);
}

TEST(WithoutLogind, NoBus) {
  // No socket exists at this path, so connecting itself fails.
  expect_unavailable({.bus_address = "unix:path=/nonexistent/orv-power/bus"}, 2s);
}

TEST(WithoutLogind, BusThatNeverAnswersTimesOut) {
  // Two attempts of 200 ms come to about 400 ms, which leaves some 1100 ms of the limit for a slow
  // machine.
  orv_power::testing::SilentSocket silent;
  // Two attempts (sleep prevention, then the watch), each cut off at its limit.
  expect_unavailable({.bus_address = silent.address(), .call_timeout = 200ms}, 1500ms);
}

TEST(WithoutLogind, SystemBusAddressFromTheEnvironment) {
  orv_power::testing::PrivateBus bus;
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1), 0);
  auto inhibitor = orv_power::inhibit_sleep();
  // Cleared before the assertions: a failing ASSERT returns at once and would leave the variable
  // set for later tests.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_FALSE(inhibitor.has_value());
  // Reached the private bus, which has no logind.
  EXPECT_NE(inhibitor.error().find("org.freedesktop.login1"), std::string::npos)
      << inhibitor.error();
}

}  // namespace
