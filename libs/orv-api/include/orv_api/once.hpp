// A slot filled at most once after construction: the first value wins and
// stays for the slot's life. Reading never blocks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace orv_api {

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // False, and `value` dropped, when the slot was filled before.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_ = std::make_unique<T>(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value, or nullptr while the slot is empty.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? value_.get() : nullptr;
  }

 private:
  std::mutex mu_;
  std::atomic<bool> ready_{false};
  std::unique_ptr<T> value_;
};

}  // namespace orv_api
