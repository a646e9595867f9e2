// A mutex that serves its waiters in the order they arrived (a ticket lock),
// for work where a later caller must not overtake an earlier one. Meets the
// Lockable requirements, so std::lock_guard and std::unique_lock work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orv_core {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock() {
    std::unique_lock guard(mu_);
    const std::uint64_t ticket = next_++;
    cv_.wait(guard, [&] { return serving_ == ticket; });
  }

  bool try_lock() {
    std::lock_guard guard(mu_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }

  void unlock() {
    {
      std::lock_guard guard(mu_);
      ++serving_;
    }
    cv_.notify_all();
  }

  // Callers waiting for the lock, not counting its holder.
  std::uint64_t waiting() const {
    std::lock_guard guard(mu_);
    return next_ - serving_ - (next_ != serving_ ? 1 : 0);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;     // the ticket the next caller takes
  std::uint64_t serving_ = 0;  // the ticket whose turn it is
};

}  // namespace orv_core
