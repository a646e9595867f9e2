/*
 * Tests a thread pool that grows while its jobs block and shrinks when idle, and named lanes on
 * top of it that run their jobs in order. Timing is checked by polling for a state, not by fixed
 * sleeps.
 */
#include "orv_core/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support/wait.hpp"

namespace {

using test_support::eventually;

TEST(Pool, GrowsForBlockedJobsAndLetsIdleThreadsGo) {
  orv_core::BlockingPool pool("t", 512, std::chrono::milliseconds(30));
  std::atomic<int> waiting{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < 30; ++i) {
    pool.spawn([&] {
      ++waiting;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  // The jobs wait for go, so all 30 can be counted only if each has its own thread.
  ASSERT_TRUE(eventually([&] { return waiting == 30; }));
  EXPECT_EQ(pool.threads(), 30u);
  go = true;
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

TEST(Pool, AThrowingJobIsReportedAndTheLaneGoesOn) {
  // Declared before the pool so that they outlive it; the mutex is needed because reports are
  // written from a pool thread.
  std::mutex mu;
  std::vector<std::string> reports;
  orv_core::BlockingPool pool("t", 4, std::chrono::milliseconds(30),
                              [&](std::string_view what, std::string_view error) {
                                std::lock_guard lock(mu);
                                reports.push_back(std::string(what) + ": " + std::string(error));
                              });
  orv_core::Lanes lanes(pool);
  std::atomic<int> after{0};
  lanes.run("a", [] { throw std::runtime_error("boom"); });
  lanes.run("a", [&] { ++after; });
  // The second job shares the lane with the throwing one, so its running shows the lane survived.
  ASSERT_TRUE(eventually([&] { return after == 1; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(reports, std::vector<std::string>{"job failed: boom"});
  pool.shutdown(std::chrono::seconds(2));
}

}  // namespace
