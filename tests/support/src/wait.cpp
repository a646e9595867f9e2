/*
 * Polls a condition every 2 ms until it holds or the limit passes.
 */
#include "test_support/wait.hpp"

#include <thread>

namespace test_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // A last look, for a condition met during the final sleep.
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
