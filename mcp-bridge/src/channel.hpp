// The line channel between the standard-input reader and the main thread:
// the reader waits while 8 MiB of lines are queued, so an AI tool that
// writes faster than the program reads cannot fill our memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "relay.hpp"

namespace vmcp {

class LineChannel {
 public:
  static constexpr std::size_t kMaxQueued = 8388608;

  explicit LineChannel(std::size_t max_queued = kMaxQueued) : max_(max_queued) {}

  // Blocks while the queue is full (a line is always let in when the queue
  // is empty, whatever its size).
  void send(relay::Line line) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queued_ == 0 || queued_ + line.bytes.size() <= max_; });
    queued_ += line.bytes.size();
    lines_.push_back(std::move(line));
    ready_.notify_one();
  }

  // The next line, or nothing once `limit` has passed.
  std::optional<relay::Line> receive(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mu_);
    if (!ready_.wait_for(lock, limit, [&] { return !lines_.empty(); })) return std::nullopt;
    relay::Line line = std::move(lines_.front());
    lines_.pop_front();
    queued_ -= line.bytes.size();
    room_.notify_one();
    return line;
  }

  std::size_t queued() {
    std::lock_guard lock(mu_);
    return queued_;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<relay::Line> lines_;
  std::size_t queued_ = 0;
  std::size_t max_;
};

}  // namespace vmcp
