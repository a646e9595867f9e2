/*
 * Carries terminal output from a producer to a consumer in batches and slows the producer when the
 * consumer falls behind. on_data cuts bytes into batches that are complete when full or when their
 * interval has passed, and next_batch hands them out in order. Bytes count as unacknowledged until
 * on_ack; at the window the flow pauses, and it resumes at a lower threshold. One mutex guards the
 * state, and close lets the consumer drain what is left before it sees the end.
 */
#include "orv_ssh/flow.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace orv_ssh::flow {
namespace {

// Ends the process in every build, whereas assert disappears when NDEBUG is defined.
[[noreturn]] void die(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

// With a limit of 4 and an empty buffer, pushing "abcdefghij" returns "abcd" and "efgh" and keeps
// "ij" for later.
std::vector<Bytes> Batcher::push(std::string_view bytes, Clock::time_point now) {
  std::vector<Bytes> finished;
  while (!bytes.empty()) {
    // The interval runs from the first byte of each batch, so later bytes do not postpone its
    // delivery.
    if (buf_.empty()) started_ = now;
    const std::size_t room = max_bytes_ - buf_.size();
    const std::size_t n = std::min(room, bytes.size());
    buf_.append(bytes.data(), n);
    bytes.remove_prefix(n);
    if (buf_.size() >= max_bytes_) {
      finished.push_back(std::move(buf_));
      buf_ = Bytes();
      started_.reset();
    }
  }
  return finished;
}

std::optional<Bytes> Batcher::flush_if_due(Clock::time_point now) {
  if (!started_ || now < *started_ + interval_) return std::nullopt;
  started_.reset();
  if (buf_.empty()) return std::nullopt;
  return take();
}

std::optional<Clock::time_point> Batcher::deadline() const {
  if (!started_) return std::nullopt;
  return *started_ + interval_;
}

// Clearing the start time along with the buffer keeps an empty batch from having a deadline.
Bytes Batcher::take() {
  started_.reset();
  Bytes out = std::move(buf_);
  buf_ = Bytes();
  return out;
}

TerminalFlow::TerminalFlow(std::size_t max_bytes, std::uint64_t window, std::uint64_t resume,
                           Clock::duration interval)
    : state_{Batcher(max_bytes, interval), {}, window, resume} {
  // With a limit of 0, push would take no bytes and loop forever.
  if (max_bytes == 0) die("assertion failed: max_bytes > 0");
  // The gap between the two thresholds keeps the flow from switching at every small
  // acknowledgement.
  if (resume >= window) die("resume threshold must be below the window");
}

void TerminalFlow::on_data(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (state_.closed) return;
    const bool was_filling = state_.batcher.started().has_value();
    bool finished = false;
    for (Bytes& batch : state_.batcher.push(bytes, Clock::now())) {
      state_.pending.push_back(std::move(batch));
      finished = true;
    }
    // While detached nobody acknowledges, so counting would pause the producer for good.
    if (!state_.detached) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t n = bytes.size();
      // The sum stops at the maximum instead of wrapping to a small count that would hide the
      // backlog.
      state_.unacked = n > kMax - state_.unacked ? kMax : state_.unacked + n;
      if (state_.unacked >= state_.window) state_.paused = true;
    }
    // Bytes added to the batch being filled change nothing for the pump,
    // which already waits for that batch's deadline.
    if (!finished && was_filling && state_.batcher.started()) return;
    ready_signal_ = true;
  }
  data_ready_.notify_one();
}

void TerminalFlow::on_ack(std::uint64_t bytes) {
  std::unique_lock lock(mu_);
  // Acknowledging more than is outstanding gives zero, not a wrapped value. With window 100 and
  // resume 40, a flow paused at 100 stays paused at 50 and resumes at 40.
  state_.unacked -= std::min(bytes, state_.unacked);
  if (state_.paused && state_.unacked <= state_.resume) {
    state_.paused = false;
    wake_producers(lock);
  }
}

void TerminalFlow::set_detached(bool detached) {
  std::unique_lock lock(mu_);
  state_.detached = detached;
  if (detached) {
    state_.unacked = 0;
  } else {
    // On attaching, the count restarts from the bytes still queued here, since those will be
    // delivered and acknowledged.
    std::uint64_t queued = state_.batcher.buf().size();
    for (const Bytes& batch : state_.pending) queued += batch.size();
    state_.unacked = queued;
  }
  state_.paused = state_.unacked >= state_.window;
  wake_producers(lock);
}

bool TerminalFlow::is_detached() const {
  std::lock_guard lock(mu_);
  return state_.detached;
}

bool TerminalFlow::is_paused() const {
  std::lock_guard lock(mu_);
  return state_.paused;
}

void TerminalFlow::close() {
  std::unique_lock lock(mu_);
  state_.closed = true;
  ready_signal_ = true;
  wake_producers(lock);  // unlocks
  data_ready_.notify_one();
}

std::optional<Bytes> TerminalFlow::next_batch() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Full batches are older than the bytes still being filled, so they go first to keep the
    // order. After close the unfinished batch is returned without waiting, and only then does an
    // empty result mark the end.
    if (!state_.pending.empty()) {
      Bytes batch = std::move(state_.pending.front());
      state_.pending.pop_front();
      return batch;
    }
    if (std::optional<Bytes> due = state_.batcher.flush_if_due(Clock::now())) return due;
    if (state_.closed) {
      Bytes rest = state_.batcher.take();
      if (rest.empty()) return std::nullopt;
      return rest;
    }
    if (!ready_signal_) {
      if (const auto deadline = state_.batcher.deadline()) {
        data_ready_.wait_until(lock, *deadline, [&] { return ready_signal_; });
      } else {
        data_ready_.wait(lock, [&] { return ready_signal_; });
      }
    }
    // The signal is consumed before the loop checks the state again. One raised before the wait is
    // not lost, because the flag is tested under the lock.
    ready_signal_ = false;
  }
}

void TerminalFlow::take_queued(Bytes& into, std::size_t limit) {
  std::lock_guard lock(mu_);
  // Batches are taken whole, so the limit may be passed: 90 bytes with limit 100 and a 50-byte
  // batch give 140. The batch still being filled is left alone.
  while (into.size() < limit && !state_.pending.empty()) {
    into += state_.pending.front();
    state_.pending.pop_front();
  }
}

void TerminalFlow::readable() {
  std::unique_lock lock(mu_);
  resumed_.wait(lock, [&] { return !state_.paused || state_.closed; });
}

void TerminalFlow::when_readable(std::function<void()> wake) {
  std::unique_lock lock(mu_);
  if (state_.paused && !state_.closed) {
    wakers_.push_back(std::move(wake));
    return;
  }
  // The callback runs on the calling thread without the lock, so it may use this object again.
  lock.unlock();
  wake();
}

void TerminalFlow::wake_producers(std::unique_lock<std::mutex>& held) {
  std::vector<std::function<void()>> wakers;
  // Callbacks are moved out under the lock and run after it is released, each one once. While the
  // flow is still paused they stay registered. The lock is no longer held on return, so callers
  // must not touch the state afterwards.
  if (!state_.paused || state_.closed) wakers.swap(wakers_);
  held.unlock();
  resumed_.notify_all();
  for (auto& wake : wakers) wake();
}

}  // namespace orv_ssh::flow
