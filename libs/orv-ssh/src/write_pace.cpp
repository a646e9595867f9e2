#include "write_pace.hpp"

#include <algorithm>

namespace orv_ssh::session::detail {

void WritePace::sent(std::size_t n, Clock::time_point now) {
  if (n == 0) return;
  if (sends_.size() < kSends) {
    sends_.push_back({sent_, sent_ + n, now});
  } else {
    sends_.back().end += n;  // keeps the earlier time: a sample may run long, never short
  }
  sent_ += n;
}

void WritePace::note(std::size_t window, std::size_t expected, bool waited, Clock::time_point now) {
  if (granted_ == 0) {
    granted_ = window;  // the first grant, not an adjust
    return;
  }
  granted_ = std::max(granted_, window);
  if (window <= expected) return;
  // The least seen: a loop that looked late (a busy machine) sees several
  // adjusts at once, and that sum would lift the hold for good.
  if (waited) step_ = step_ == 0 ? window - expected : std::min(step_, window - expected);
  held_since_.reset();

  taken_ = sent_ + window - std::min<std::uint64_t>(sent_ + window, granted_);
  // The write that held the last byte handed back times this adjust.
  std::optional<Send> timed;
  while (!sends_.empty() && sends_.front().begin < taken_) {
    timed = sends_.front();
    if (sends_.front().end > taken_) break;
    sends_.pop_front();
  }
  if (timed && now > timed->at) {
    const auto took = now - timed->at;
    least_round_trip_ = least_round_trip_ ? std::min(*least_round_trip_, took) : took;
  }
  if (!span_at_) {
    span_at_ = now;
    span_taken_ = taken_;
    return;
  }
  const auto span = now - *span_at_;
  if (span < kRateSpan || !least_round_trip_ || span < *least_round_trip_) return;
  rate_ = std::max(rate_, static_cast<double>(taken_ - span_taken_) / std::chrono::duration<double>(span).count());
  span_at_ = now;
  span_taken_ = taken_;
}

std::size_t WritePace::ahead() const {
  const double in_flight = least_round_trip_ ? rate_ * std::chrono::duration<double>(*least_round_trip_).count() : 0;
  // Twice the server's step, should that be larger: it always has enough in
  // hand to send its next adjust.
  return std::max({kAhead, 2 * step_, static_cast<std::size_t>(kHeadroom * in_flight)});
}

std::size_t WritePace::allowance(std::size_t window, Clock::time_point now) {
  if (!may_hold() || window == 0) return window;
  const std::size_t most = ahead();
  const std::size_t out = granted_ - std::min(granted_, window);
  if (out < most) return std::min(window, most - out);
  if (!held_since_) held_since_ = now;
  if (now - *held_since_ < kHoldLimit) return 0;
  paced_ = false;
  held_since_.reset();
  return window;
}

std::optional<WritePace::Clock::time_point> WritePace::hold_deadline() const {
  if (!paced_ || !held_since_) return std::nullopt;
  return *held_since_ + kHoldLimit;
}

}  // namespace orv_ssh::session::detail
