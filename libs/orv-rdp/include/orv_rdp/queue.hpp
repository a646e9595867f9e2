// The bounded queues at the two ends of an RDP session loop: viewer input
// batches in (the loop waits on its descriptor), viewer messages out (the
// loop waits for room; that is its only back-pressure). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace orv_rdp::session {

template <class T>
class Bounded {
 public:
  explicit Bounded(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  virtual ~Bounded() = default;
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

  // Waits for room; false once closed.
  bool push(T v) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(v));
    ready_.notify_one();
    signal();
    return true;
  }
  // False when full or closed.
  bool try_push(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    ready_.notify_one();
    signal();
    return true;
  }
  // Nothing when empty; closed() tells whether more can come.
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    return take();
  }
  // Waits up to `limit` for an item.
  std::optional<T> pop_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); });
    return take();
  }
  // Items already queued can still be taken.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    room_.notify_all();
    ready_.notify_all();
    signal();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  bool drained() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 protected:
  // Called under the lock after every push and on close.
  virtual void signal() {}

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace orv_rdp::session
