// Ends the timer thread's wait when its manager goes, so the thread neither
// outlives the manager by a whole period nor keeps it alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "orv_extpm/manager.hpp"

namespace orv_extpm::manager {

struct ExtPmManager::TimerStop {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;

  void stop() {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    cv.notify_all();
  }
  // False when the manager went before the period was over.
  bool wait(std::chrono::nanoseconds period) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, period, [&] { return stopped; });
  }
};

}  // namespace orv_extpm::manager
