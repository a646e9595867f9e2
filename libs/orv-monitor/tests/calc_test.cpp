/*
 * Tests Calc::fast by feeding it script output made up by hand. A Calc remembers its last good
 * reading, so most tests make several calls on one object, and the order of those calls is part of
 * the test. Covered are the shares and rates between readings, counters that go back, unreadable
 * values, and errors.
 */
#include "orv_monitor/calc.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv_i18n/message.hpp"

namespace orv_monitor::calc {
namespace {

// The fast script's output with the given counters.
std::string output(std::string stat, std::string uptime = "100.5 50.0",
                   std::string net = "  eth0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n") {
  // The 4 after the stat line is the core count, and the uptime forms the second line of @@load.
  // The heading lines in @@net have no colon, so they yield no interface.
  return "@@stat\n" + stat +
         "\n4\n@@mem\nMemTotal: 1000 kB\nMemAvailable: 600 kB\n@@load\n0.50 0.25 0.10 1/100 42\n" +
         uptime + "\n@@net\nInter-| Receive\n face |bytes\n" + net;
}

class MonitorCalc : public ::testing::Test {
 protected:
  // The Failures test compares a rendered message, which depends on the language set.
  void SetUp() override { orv_i18n::set_language("en"); }
  Calc calc;
};

TEST_F(MonitorCalc, FirstCallHasNoRatesSecondHasThem) {
  auto first = calc.fast(output("cpu 100 0 100 800 0 0 0 0"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->cpu.percent);
  EXPECT_FALSE(first->cpu.iowait);
  EXPECT_FALSE(first->cpu.steal);
  EXPECT_FALSE(first->net);
  EXPECT_EQ(first->cpu.cores, 4u);
  EXPECT_EQ(first->cpu.load, (std::array<double, 3>{0.5, 0.25, 0.1}));
  EXPECT_EQ(first->mem.available_kb, 600u);
  EXPECT_EQ(first->uptime_sec, 100u);

  // Total grew by 200, idle by 150: 25 % busy; network over 2 s of uptime.
  auto second = calc.fast(output("cpu 130 0 120 950 0 0 0 0", "102.5 51",
                                 "  eth0: 3000 1 0 0 0 0 0 0 2500 1 0 0 0 0 0 0\n"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cpu.percent, 25.0);
  EXPECT_EQ(second->cpu.iowait, 0.0);
  EXPECT_FALSE(second->cpu.steal);
  ASSERT_TRUE(second->net);
  // Received bytes grew by 2000 and sent bytes by 500; over 2 seconds that is 1000 and 250 per
  // second.
  EXPECT_EQ(*second->net, (std::vector<types::NetRate>{{"eth0", 1000, 250}}));
  EXPECT_EQ(second->uptime_sec, 102u);
}

TEST_F(MonitorCalc, PercentagesRoundToOneDecimal) {
  const struct {
    const char* after;
    double percent;
  } cases[] = {
      {"cpu 1 0 0 2 0 0 0 0", 33.3},  // 1 busy of 3
      {"cpu 2 0 0 1 0 0 0 0", 66.7},  // 2 of 3
      {"cpu 1 0 0 15 0 0 0 0", 6.3},  // 1 of 16: 6.25 rounds away from zero
  };
  for (const auto& c : cases) {
    // Each case needs its own object, or it would be compared with the case before it.
    Calc fresh;
    ASSERT_TRUE(fresh.fast(output("cpu 0 0 0 0 0 0 0 0")));
    auto r = fresh.fast(output(c.after));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cpu.percent, c.percent) << c.after;
  }
  // An idle counter that went back counts as no idle time.
  Calc back;
  ASSERT_TRUE(back.fast(output("cpu 0 0 0 500 0 0 0 0")));
  // The total still grew, from 500 to 700, and with idle growth taken as 0 all 200 count as busy.
  EXPECT_EQ(back.fast(output("cpu 600 0 0 100 0 0 0 0"))->cpu.percent, 100.0);
}

TEST_F(MonitorCalc, IowaitAndSteal) {
  ASSERT_TRUE(calc.fast(output("cpu 0 0 0 0 0 0 0 5")));
  auto r = calc.fast(output("cpu 50 0 0 100 30 0 0 25"));  // total +200
  ASSERT_TRUE(r);
  // The total went from 5 to 205. I/O wait grew by 30 of 200, which is 15 %, and steal by 20 of
  // 200, which is 10 %.
  EXPECT_EQ(r->cpu.iowait, 15.0);
  EXPECT_EQ(r->cpu.steal, 10.0);
  // A steal counter reading 0 gives no steal share, whatever came before.
  r = calc.fast(output("cpu 100 0 0 200 30 0 0 0"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->cpu.steal);
  EXPECT_TRUE(r->cpu.percent);
}

TEST_F(MonitorCalc, CountersThatDidNotGrowGiveNoShareButAreStored) {
  ASSERT_TRUE(calc.fast(output("cpu 100 0 0 100 0 0 0 0")));
  auto same = calc.fast(output("cpu 50 0 0 50 0 0 0 0"));  // reset: went back
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->cpu.percent);
  EXPECT_FALSE(same->cpu.iowait);
  EXPECT_FALSE(same->cpu.steal);
  // Compared with the stored reset reading, not the older one.
  EXPECT_EQ(calc.fast(output("cpu 100 0 0 100 0 0 0 0"))->cpu.percent, 50.0);
}

TEST_F(MonitorCalc, RebootAndUnreadableUptime) {
  ASSERT_TRUE(calc.fast(output("cpu 1 0 0 1", "500 1")));
  // Uptime falls from 500 to 10, so no interval can be formed and there are no rates. The reading
  // is stored all the same: the next call, 2 seconds later, has rates again, and they are 0
  // because its counters are equal.
  auto reboot = calc.fast(output("cpu 2 0 0 2", "10 1"));
  ASSERT_TRUE(reboot);
  EXPECT_FALSE(reboot->net);
  auto after =
      calc.fast(output("cpu 3 0 0 3", "12 1", "  eth0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n"));
  ASSERT_TRUE(after);
  ASSERT_TRUE(after->net);
  EXPECT_EQ(*after->net, (std::vector<types::NetRate>{{"eth0", 0, 0}}));

  // One line in @@load: load kept, uptime unreadable, stored list untouched.
  auto one = calc.fast(
      "@@stat\ncpu 4 0 0 4\n@@mem\nMemTotal: 1\n@@load\n1 2 3\n@@net\n  eth0: 5000 0 0 0 0 0 0 0 "
      "5000\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cpu.load, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(one->uptime_sec, 0u);
  EXPECT_FALSE(one->net);
  auto next =
      calc.fast(output("cpu 5 0 0 5", "14 1", "  eth0: 3000 1 0 0 0 0 0 0 4000 1 0 0 0 0 0 0\n"));
  ASSERT_TRUE(next);
  // Both counters grew by 2000 since the 12 s reading. Had the 5000 from the call without an
  // uptime been stored, they would have gone back and given 0.
  EXPECT_EQ(*next->net,
            (std::vector<types::NetRate>{{"eth0", 1000, 1000}}));  // against the 12 s reading
}

TEST_F(MonitorCalc, NonFiniteOrNegativeLoadAndUptimeAreUnreadable) {
  auto r = calc.fast("@@stat\ncpu 1 0 0 1\n@@mem\nMemTotal: 1\n@@load\ninf 1 -2\nnan 1\n@@net\n");
  ASSERT_TRUE(r);
  // One unreadable figure discards the whole load, so the valid 1 is not kept either.
  EXPECT_EQ(r->cpu.load, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(r->uptime_sec, 0u);
  EXPECT_FALSE(r->net);
  auto big = calc.fast(output("cpu 2 0 0 2", "1e300 1"));
  ASSERT_TRUE(big);
  // An uptime too large for 64 bits is held at the maximum instead of overflowing.
  EXPECT_EQ(big->uptime_sec, UINT64_MAX);
}

TEST_F(MonitorCalc, Failures) {
  const std::string bad = orv_i18n::Msg("be.monitor.badValues").render();
  EXPECT_EQ(bad, "Can't parse the values that were read");
  // Two kinds of failure are told apart: sections that are missing or blank give an error without
  // a message, while sections with content that can't be used give the "bad values" text.
  const struct {
    const char* name;
    std::string out;
    std::optional<std::string> message;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"no markers", "cpu 1 2 3 4\n", std::nullopt},
      {"only net", "@@net\n  eth0: 1 1 1 1 1 1 1 1 1\n", std::nullopt},
      {"blank stat and mem", "@@stat\n  \n@@mem\n\n", std::nullopt},
      {"garbage stat", "@@stat\nnot numbers\n@@mem\nMemTotal: 1\n", bad},
      {"garbage mem", "@@stat\ncpu 1 1 1 1\n@@mem\nMemFree: 1\n", bad},
      {"zero MemTotal", "@@stat\ncpu 1 1 1 1\n@@mem\nMemTotal: 0 kB\n", bad},
  };
  for (const auto& c : cases) {
    auto r = calc.fast(c.out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // Failed calls leave the stored reading: the next good round compares
  // against the last good one.
  ASSERT_TRUE(calc.fast(output("cpu 0 0 0 0")));
  // This round has no @@mem section and fails. Had its counters been stored, their total of 100
  // would equal that of the next call, which would then have no percentage.
  ASSERT_FALSE(calc.fast("@@stat\ncpu 90 0 0 10\n"));
  EXPECT_EQ(calc.fast(output("cpu 50 0 0 50"))->cpu.percent, 50.0);
}

}  // namespace
}  // namespace orv_monitor::calc
