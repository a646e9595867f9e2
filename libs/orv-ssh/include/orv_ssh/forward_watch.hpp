// Watched cells: one value, one writing side, any number of readers that read
// the latest value or wait for it to change. Dropping the writing side wakes
// every waiting reader as closed. Waits work from blocking threads (wait) and
// from event loops (on_change, which never blocks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace orv_ssh::forward {

enum class WatchWake : std::uint8_t {
  Changed,  // the value changed since the version the reader had seen
  Closed,   // the writing side is gone
  Stopped,  // the stop token or the deadline came first
};

namespace detail {

template <class T>
struct WatchState {
  mutable std::mutex mu;
  std::condition_variable cv;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters;

  explicit WatchState(T v) : value(std::move(v)) {}

  // Runs the waiters registered so far, outside the lock; each runs once.
  void wake(std::unique_lock<std::mutex>& lock) {
    auto fired = std::move(waiters);
    waiters.clear();
    lock.unlock();
    cv.notify_all();
    for (auto& w : fired) w.second();
  }
};

}  // namespace detail

// Unregisters an on_change callback when released. The callback may already
// be running on another thread meanwhile: it must touch only what it owns.
class WatchSubscription {
 public:
  WatchSubscription() = default;
  explicit WatchSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  WatchSubscription(WatchSubscription&& o) noexcept : cancel_(std::exchange(o.cancel_, {})) {}
  WatchSubscription& operator=(WatchSubscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, {});
    }
    return *this;
  }
  WatchSubscription(const WatchSubscription&) = delete;
  WatchSubscription& operator=(const WatchSubscription&) = delete;
  ~WatchSubscription() { reset(); }
  void reset() {
    if (cancel_) std::exchange(cancel_, {})();
  }

 private:
  std::function<void()> cancel_;
};

template <class T>
class WatchReader {
 public:
  WatchReader() = default;  // a reader of nothing: always closed
  explicit WatchReader(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }

  T get() const {
    if (!s_) return T{};
    std::lock_guard lock(s_->mu);
    return s_->value;
  }
  // Rises by one with every write.
  std::uint64_t version() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mu);
    return s_->version;
  }
  bool closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }

  // Blocks until the version differs from `seen`, the writer is gone, the
  // token is stopped or the deadline passes. A change wins over closing.
  WatchWake wait(std::uint64_t seen, std::stop_token stop = {},
                 std::optional<std::chrono::steady_clock::time_point> deadline = {}) const {
    if (!s_) return WatchWake::Closed;
    std::unique_lock lock(s_->mu);
    std::stop_callback wake_on_stop(stop, [s = s_.get()] {
      std::lock_guard l(s->mu);
      s->cv.notify_all();
    });
    auto ready = [&] { return s_->version != seen || s_->closed || stop.stop_requested(); };
    if (deadline) {
      s_->cv.wait_until(lock, *deadline, ready);
    } else {
      s_->cv.wait(lock, ready);
    }
    if (s_->version != seen) return WatchWake::Changed;
    if (s_->closed) return WatchWake::Closed;
    return WatchWake::Stopped;
  }

  // Waits until `pred(value)` holds; the value then, or none when the writer
  // went first, the token was stopped or the deadline passed.
  template <class Pred>
  std::optional<T> wait_until(Pred pred, std::stop_token stop = {},
                              std::optional<std::chrono::steady_clock::time_point> deadline = {}) const {
    for (;;) {
      std::uint64_t seen = 0;
      if (!s_) return std::nullopt;
      {
        std::lock_guard lock(s_->mu);
        if (pred(s_->value)) return s_->value;
        if (s_->closed) return std::nullopt;
        seen = s_->version;
      }
      if (wait(seen, stop, deadline) == WatchWake::Stopped) return std::nullopt;
    }
  }

  // Calls `fn` once, on the writing thread, after the version differs from
  // `seen` or the writer is gone; at once, on this thread, when that is
  // already so. Never blocks.
  WatchSubscription on_change(std::uint64_t seen, std::function<void()> fn) const {
    if (!s_) {
      fn();
      return {};
    }
    std::unique_lock lock(s_->mu);
    if (s_->version != seen || s_->closed) {
      lock.unlock();
      fn();
      return {};
    }
    const std::uint64_t id = s_->next_id++;
    s_->waiters.emplace_back(id, std::move(fn));
    return WatchSubscription([w = std::weak_ptr<detail::WatchState<T>>(s_), id] {
      if (auto s = w.lock()) {
        std::lock_guard l(s->mu);
        std::erase_if(s->waiters, [id](const auto& e) { return e.first == id; });
      }
    });
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
class WatchWriter {
 public:
  explicit WatchWriter(T initial)
      : s_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchWriter(WatchWriter&&) noexcept = default;
  WatchWriter& operator=(WatchWriter&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  WatchWriter(const WatchWriter&) = delete;
  WatchWriter& operator=(const WatchWriter&) = delete;
  ~WatchWriter() { close(); }

  void set(T v) {
    if (!s_) return;
    std::unique_lock lock(s_->mu);
    s_->value = std::move(v);
    ++s_->version;
    s_->wake(lock);
  }
  T get() const {
    std::lock_guard lock(s_->mu);
    return s_->value;
  }
  WatchReader<T> reader() const { return WatchReader<T>(s_); }
  // Whether any reader still holds the cell.
  bool has_readers() const { return s_ && s_.use_count() > 1; }

 private:
  void close() {
    if (!s_) return;
    std::unique_lock lock(s_->mu);
    s_->closed = true;
    s_->wake(lock);
  }
  std::shared_ptr<detail::WatchState<T>> s_;
};

// Stop signals: false while running; true, or a gone writer, means stop.
using StopWriter = WatchWriter<bool>;
using StopReader = WatchReader<bool>;

inline bool stop_requested(const StopReader& r) {
  if (!r.valid()) return true;
  return r.closed() || r.get();
}

// A stop token that is stopped once the signal stops, for blocking calls that
// take a token. Stop signals are only ever written true, so the first change
// is the stop.
class StopBridge {
 public:
  explicit StopBridge(const StopReader& r)
      : sub_(r.on_change(r.version(), [src = source_] () mutable { src.request_stop(); })) {
    if (stop_requested(r)) source_.request_stop();
  }
  StopBridge(const StopBridge&) = delete;
  StopBridge& operator=(const StopBridge&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  WatchSubscription sub_;
};

}  // namespace orv_ssh::forward
