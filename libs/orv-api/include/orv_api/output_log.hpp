// The record of a terminal session's output batches, so that a view that was
// closed, reloaded, moved or crashed can attach again and receive what it has
// not seen. The view acknowledges what it rendered, by sequence number or by
// UTF-16 units; acknowledged output is kept up to 1 MiB, and no further back
// than the terminal could still show (see `history_starts` and `keep_lines`); once the view has
// stopped acknowledging for the stall time-out (the session counts as
// detached) the whole log is held to 1 MiB, keeping at least the newest batch.
//
// Owned by its session and used under the session's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_api::output_log {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kCapBytes = 1024 * 1024;

struct Batch {
  std::string text;  // UTF-8, as sent to the view
  std::uint64_t seq = 0;

  bool operator==(const Batch&) const = default;
};

struct Replay {
  std::vector<Batch> batches;  // oldest first
  bool gap = false;            // output the view asked for is gone, or it asked for all
};

// UTF-16 code units of a UTF-8 text (two for a character above U+FFFF).
std::uint64_t utf16_units(std::string_view text);

class OutputLog {
 public:
  OutputLog(std::chrono::nanoseconds stall_timeout, Clock::time_point now);

  // The batch's sequence number (1 for the first).
  std::uint64_t push(std::string text);
  // The next batch pushed begins where all earlier output has scrolled past
  // the terminal's history (its pump left those lines out): what came before
  // it is of no use to a replay, and goes once acknowledged.
  void history_starts();
  // A replay needs no more than the last `lines` lines (the terminal's
  // history and screens): acknowledged batches with that many lines after
  // them go, whatever the sizes of the batches they came in. 0: no such bound.
  void keep_lines(std::uint64_t lines);
  // By sequence number when given, else by units. False only for a sequence
  // acknowledgement of output the view received as replay (up to the attach
  // mark): such units must not release live flow-control credit.
  bool ack(std::optional<std::uint64_t> seq, std::uint64_t units, Clock::time_point now);
  Replay attach(std::optional<std::uint64_t> from, Clock::time_point now);
  // True exactly when this call marks the log stalled.
  bool tick(Clock::time_point now, bool held_back);
  void trim();
  std::string last_text() const;

  bool stalled() const { return stalled_; }
  std::size_t total_bytes() const { return total_bytes_; }
  std::size_t acked_count() const { return acked_count_; }
  // Text bytes not yet acknowledged: what a pump's flow window counts.
  std::size_t unacked_bytes() const { return total_bytes_ - acked_bytes_; }
  std::uint64_t next_seq() const { return next_seq_; }
  const std::deque<Batch>& batches() const { return batches_; }

 private:
  void ack_front();
  void drop_front();

  std::deque<Batch> batches_;
  std::deque<std::uint64_t> lines_;  // line feeds of each batch
  std::uint64_t total_lines_ = 0;
  std::uint64_t keep_lines_ = 0;
  std::chrono::nanoseconds stall_timeout_;
  Clock::time_point last_ack_;
  std::optional<Clock::time_point> stall_start_;
  std::uint64_t next_seq_ = 1;
  std::size_t total_bytes_ = 0;
  std::size_t acked_count_ = 0;
  std::size_t acked_bytes_ = 0;
  std::uint64_t attach_mark_ = 0;
  std::uint64_t credit_ = 0;
  std::uint64_t history_from_ = 0;  // acknowledged batches before it go
  bool stalled_ = false;
};

}  // namespace orv_api::output_log
