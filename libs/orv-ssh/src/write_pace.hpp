// How much of a channel's window the next write may take.
//
// OpenSSH's sshd reads its socket as fast as data comes and keeps what its
// command has not taken yet in one buffer: with a whole 2 MiB window waiting
// there, each byte passes through memory rather than cache, and the server,
// the bottleneck of a fast link, takes half as long again. A server is
// therefore given no more than it can take in soon, learned from the sizes of
// its window adjusts, unless the channel's own round trip and rate need more
// in flight to keep the path busy: a far server, or one behind a relay, keeps
// its whole window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace orv_ssh::session::detail {

class WritePace {
 public:
  using Clock = std::chrono::steady_clock;

  // What a server may hold beyond what it has handed back as window, at
  // least.
  static constexpr std::size_t kAhead = 512 * 1024;
  // How much more than rate × round trip a hold leaves in flight: room for
  // the rate to grow each round trip, so a hold on a far path lifts within a
  // few of them.
  static constexpr double kHeadroom = 1.5;
  // The least span a rate is measured over: a loop that looked late at its
  // start counts adjusts that came before it, and a short span makes much of
  // that.
  static constexpr std::chrono::milliseconds kRateSpan{10};
  // A hold that long without an adjust: the server waits for more of its
  // window to be spent before it adds to it, and gets the whole window from
  // then on.
  static constexpr std::chrono::milliseconds kHoldLimit{50};

  // A write of `n` bytes handed over at `now`.
  void sent(std::size_t n, Clock::time_point now);
  // The window after a write, or at the start of a round: `expected` is what
  // it would be had no adjust come since the last note, and `waited` tells
  // whether input was waiting meanwhile (the loop then looks as each batch of
  // adjusts comes in, so their sum shows the server's step; after a pause in
  // the input it shows only how long the pause was).
  void note(std::size_t window, std::size_t expected, bool waited, Clock::time_point now);
  // Whether allowance() may hold anything back: not before the rate is
  // known, or a far path would be held while it is measured.
  bool may_hold() const { return paced_ && step_ > 0 && rate_ > 0; }
  // What the next write may take of `window`, the last one noted.
  std::size_t allowance(std::size_t window, Clock::time_point now);
  // When a hold under way lapses.
  std::optional<Clock::time_point> hold_deadline() const;

 private:
  // What a hold leaves in flight at most.
  std::size_t ahead() const;

  // Bytes [begin, end) of the stream, all handed over by `at`.
  struct Send {
    std::uint64_t begin;
    std::uint64_t end;
    Clock::time_point at;
  };
  // Enough to time every adjust of a 2 MiB window at OpenSSH's step; past
  // that, writes join the last record, which then times them late, never
  // early.
  static constexpr std::size_t kSends = 256;

  std::size_t granted_ = 0;  // the largest window seen: the server's whole grant
  std::size_t step_ = 0;     // the least window growth seen between two looks
  std::uint64_t sent_ = 0;   // bytes handed over
  std::uint64_t taken_ = 0;  // bytes the server has handed back as window
  std::deque<Send> sends_;   // not yet wholly handed back
  // From a write's hand-over to the adjust for its bytes, the least seen:
  // it leaves out the queueing a hold removes.
  std::optional<Clock::duration> least_round_trip_;
  double rate_ = 0;  // bytes per second handed back, the most seen
  // Where the span the rate is measured over began.
  std::optional<Clock::time_point> span_at_;
  std::uint64_t span_taken_ = 0;
  bool paced_ = true;
  std::optional<Clock::time_point> held_since_;  // reset by every adjust
};

}  // namespace orv_ssh::session::detail
