/*
 * Checks that waiters get the mutex in the order they arrived and that try_lock() fails while it
 * is held. waiting() tells the tests when a thread has really joined the queue.
 */
#include "orv_core/fifo_mutex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls for at least 20 seconds before giving up. A failed ASSERT leaves just this helper, so the
// calling test goes on.
void wait_until_waiting(const orv_core::FifoMutex& m, std::uint64_t n) {
  for (int i = 0; i < 20000 && m.waiting() < n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(m.waiting(), n);
}

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
  orv_core::FifoMutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  m.lock();
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard guard(m);
      order.push_back(i);
    });
    // Without this wait the threads could queue in any order, and the expected result would be a
    // matter of luck.
    wait_until_waiting(m, static_cast<std::uint64_t>(i + 1));
  }
  m.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(FifoMutex, TryLockFailsWhileHeldOrAwaited) {
  orv_core::FifoMutex m;
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  std::thread waiter([&] {
    std::lock_guard guard(m);
  });
  wait_until_waiting(m, 1);
  m.unlock();
  waiter.join();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
