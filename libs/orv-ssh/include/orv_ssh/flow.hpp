// Terminal output flow control: raw output bytes are cut into batches by size
// and by age and queued for the output pump; bytes not yet acknowledged by the
// front end are counted, and at the window the flow pauses until
// acknowledgements bring the count down to the resume threshold. A detached
// session (no window) flows without counting.
//
// Producers: check `is_paused()` or wait in `readable()` (threads) or register
// with `when_readable()` (event loops). The pump: `next_batch()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_ssh::flow {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;  // raw bytes

// The constants both terminal kinds use.
inline constexpr std::size_t kMaxBatch = 32768;
inline constexpr std::uint64_t kWindow = 4194304;
inline constexpr std::uint64_t kResume = 2097152;
inline constexpr std::chrono::milliseconds kFlushInterval{4};

class Batcher {
 public:
  Batcher(std::size_t max_bytes, Clock::duration interval)
      : interval_(interval), max_bytes_(max_bytes) {}

  // The batches these bytes finished, oldest first.
  std::vector<Bytes> push(std::string_view bytes, Clock::time_point now);
  // The batch being filled when its time is up.
  std::optional<Bytes> flush_if_due(Clock::time_point now);
  // started + interval, or none while nothing is being filled.
  std::optional<Clock::time_point> deadline() const;

  const Bytes& buf() const { return buf_; }
  std::optional<Clock::time_point> started() const { return started_; }
  // Hands out whatever is being filled and forgets its start.
  Bytes take();

 private:
  Bytes buf_;
  Clock::duration interval_;
  std::optional<Clock::time_point> started_;
  std::size_t max_bytes_;
};

struct State {
  Batcher batcher;
  std::deque<Bytes> pending;
  std::uint64_t window;
  std::uint64_t resume;
  std::uint64_t unacked = 0;
  bool paused = false;
  bool closed = false;
  bool detached = false;
};

class TerminalFlow {
 public:
  // A maximum of 0, or a resume threshold not below the window, stops the
  // program: these are the callers' constants.
  TerminalFlow(std::size_t max_bytes, std::uint64_t window, std::uint64_t resume,
               Clock::duration interval);
  TerminalFlow(const TerminalFlow&) = delete;
  TerminalFlow& operator=(const TerminalFlow&) = delete;

  // Producer: received bytes; counted as unacknowledged at once (not while
  // detached). Never refused while paused; dropped after close.
  void on_data(std::string_view bytes);
  // Owner: acknowledged raw bytes.
  void on_ack(std::uint64_t bytes);
  void set_detached(bool detached);
  void reset() { set_detached(false); }
  bool is_detached() const;
  bool is_paused() const;
  void close();

  // Pump: the next batch (a full one at once, a partial one when it is
  // `interval` old, what is left at once after close); none when closed and
  // drained. Blocks the calling thread.
  std::optional<Bytes> next_batch();
  // Pump: appends the full batches already queued to `into`, without
  // waiting, while it holds less than `limit`.
  void take_queued(Bytes& into, std::size_t limit);

  // Blocks until the flow is not paused or is closed.
  void readable();
  // Calls `wake` (outside any lock) once the flow is readable: at once when it
  // is, else from the call that resumes, detaches or closes it.
  void when_readable(std::function<void()> wake);

  // The state lock, held.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }
  // Valid while the lock from lock() is held.
  const State& state() const { return state_; }

 private:
  void wake_producers(std::unique_lock<std::mutex>& held);

  mutable std::mutex mu_;
  State state_;
  std::condition_variable data_ready_;
  bool ready_signal_ = false;  // one stored wake-up for the consumer
  std::condition_variable resumed_;
  std::vector<std::function<void()>> wakers_;
};

}  // namespace orv_ssh::flow
