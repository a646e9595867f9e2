// The network runtime's jobs, timers and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orv_api/runtime.hpp"
#include "test_support/wait.hpp"

namespace {

using orv_api::Runtime;
using test_support::eventually;
using namespace std::chrono_literals;

TEST(RuntimeTest, PeriodicJobsRunUntilTheyDecline) {
  auto rt = Runtime::start(2, "orv-test").value();
  std::atomic<int> ticks{0};
  // The returned value decides whether the job runs again: the increments give 1 and 2, which are
  // below 3, then 3 answers false and ends it.
  rt->every(2ms, [&] { return ++ticks < 3; });
  EXPECT_TRUE(eventually([&] { return ticks == 3; }));
  // Ten more periods pass here, so a job still on the schedule would push the count beyond 3.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, 3);
}

TEST(RuntimeTest, OneShotJobsRunOnceAfterTheirDelay) {
  auto rt = Runtime::start(2, "orv-test").value();
  std::atomic<int> runs{0};
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> waited{};
  rt->after(15ms, [&] {
    // The delay is stored before the counter moves, so once the test sees a run it also sees the
    // measured time.
    waited = std::chrono::steady_clock::now() - start;
    ++runs;
  });
  EXPECT_TRUE(eventually([&] { return runs == 1; }));
  EXPECT_GE(waited.load(), 15ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 1);
}

TEST(RuntimeTest, ShutdownCancelsPendingTimersAndIgnoresLaterJobs) {
  auto rt = Runtime::start(4, "orv-test").value();
  std::atomic<int> runs{0};
  rt->after(1h, [&] { ++runs; });
  rt->every(1h, [&] {
    ++runs;
    return true;
  });
  const auto start = std::chrono::steady_clock::now();
  rt->shutdown(2s);
  // The bound lies below the 2s grace: waiting out the grace for the hour-long timers would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(rt->running());
  rt->post([&] { ++runs; });
  rt->after(1ms, [&] { ++runs; });
  rt->shutdown(2s);  // again: nothing to do
  EXPECT_EQ(runs, 0);
}

TEST(RuntimeTest, ShutdownLetsQueuedJobsFinishWithinTheGrace) {
  // A single worker makes the five 2ms jobs queue behind one another, so most are still waiting
  // when shutdown begins.
  auto rt = Runtime::start(1, "orv-test").value();
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    rt->post([&] {
      std::this_thread::sleep_for(2ms);
      ++done;
    });
  }
  rt->shutdown(2s);
  EXPECT_EQ(done, 5);
}

}  // namespace
