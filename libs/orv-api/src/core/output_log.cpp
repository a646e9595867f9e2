/*
 * Keeps output in numbered batches so that a reader can acknowledge it and, on attaching again,
 * replay what is still held. Acknowledged batches form the front of batches_, counted by
 * acked_count_, and lines_ runs parallel to batches_. Changes to these end in trim, which decides
 * what to forget, and tick marks the log stalled when output stays held back without an
 * acknowledgement.
 */
#include "orv_api/output_log.hpp"

#include <algorithm>
#include <limits>

namespace orv_api::output_log {

// Needs valid UTF-8. A two-byte é counts 1, a four-byte emoji 2, as in a UTF-16 string.
std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // one per character start
    if (c >= 0xF0) ++units;           // a surrogate pair
  }
  return units;
}

OutputLog::OutputLog(std::chrono::nanoseconds stall_timeout, Clock::time_point now)
    : stall_timeout_(stall_timeout), last_ack_(now) {}

std::uint64_t OutputLog::push(std::string text) {
  const std::uint64_t seq = next_seq_++;
  total_bytes_ += text.size();
  const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  lines_.push_back(lines);
  total_lines_ += lines;
  batches_.push_back(Batch{std::move(text), seq});
  trim();
  return seq;
}

void OutputLog::history_starts() {
  history_from_ = next_seq_;
  trim();
}

void OutputLog::keep_lines(std::uint64_t lines) {
  keep_lines_ = lines;
  trim();
}

void OutputLog::ack_front() {
  acked_bytes_ += batches_[acked_count_].text.size();
  ++acked_count_;
}

void OutputLog::drop_front() {
  const std::size_t len = batches_.front().text.size();
  total_bytes_ -= len;
  if (acked_count_ > 0) {
    --acked_count_;
    acked_bytes_ -= len;
  }
  batches_.pop_front();
  total_lines_ -= lines_.front();
  lines_.pop_front();
}

// With seq, held batches up to it are acknowledged, and the result is false for a number from
// before the last attach. Without seq, units add to a credit that pays for whole batches: credit 5
// against batches of 3 and 4 units acknowledges the first and keeps 2.
bool OutputLog::ack(std::optional<std::uint64_t> seq, std::uint64_t units, Clock::time_point now) {
  last_ack_ = now;
  stall_start_.reset();
  if (seq) {
    const std::uint64_t upto = std::min(*seq, next_seq_ - 1);
    while (acked_count_ < batches_.size() && batches_[acked_count_].seq <= upto) ack_front();
    trim();
    return *seq > attach_mark_;
  }
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - credit_;
  credit_ += std::min(units, room);
  while (acked_count_ < batches_.size()) {
    const std::uint64_t need = utf16_units(batches_[acked_count_].text);
    if (credit_ < need) break;
    credit_ -= need;
    ack_front();
    trim();
  }
  return true;
}

Replay OutputLog::attach(std::optional<std::uint64_t> from, Clock::time_point now) {
  Replay replay;
  if (!from) {
    replay.gap = true;
  } else if (!batches_.empty()) {
    replay.gap = *from < batches_.front().seq;
  } else {
    replay.gap = *from < next_seq_;
  }
  // Copies come before acknowledging and trimming, which may drop these batches.
  for (const Batch& b : batches_) {
    if (!from || b.seq >= *from) replay.batches.push_back(b);
  }
  stalled_ = false;
  attach_mark_ = next_seq_ - 1;
  while (acked_count_ < batches_.size()) ack_front();
  trim();
  credit_ = 0;
  last_ack_ = now;
  stall_start_.reset();
  return replay;
}

// Drops acknowledged batches while they exceed the cap, predate the history start or are not
// needed for keep_lines_: keeping 100 of 130 lines, a front batch of 20 goes, since 110 remain.
// While stalled, unacknowledged batches can go too, but the newest stays.
void OutputLog::trim() {
  while (acked_count_ > 0 && (acked_bytes_ > kCapBytes || batches_.front().seq < history_from_ ||
                              (keep_lines_ != 0 && total_lines_ - lines_.front() >= keep_lines_))) {
    drop_front();
  }
  if (stalled_ && total_bytes_ > kCapBytes) {
    while (total_bytes_ > kCapBytes && batches_.size() > 1) drop_front();
  }
}

// Returns true once, on entering the stalled state; attach clears it. The time runs from the later
// of the stall start and the last acknowledgement.
bool OutputLog::tick(Clock::time_point now, bool held_back) {
  if (stalled_) return false;
  if (!held_back) {
    stall_start_.reset();
    return false;
  }
  if (!stall_start_) stall_start_ = now;
  const Clock::time_point reference = std::max(*stall_start_, last_ack_);
  const auto elapsed = reference > now ? Clock::duration::zero() : now - reference;
  if (elapsed < stall_timeout_) return false;
  stalled_ = true;
  trim();
  return true;
}

std::string OutputLog::last_text() const {
  return batches_.empty() ? std::string() : batches_.back().text;
}

}  // namespace orv_api::output_log
