/*
 * Counts recent failures per window label; CrashLimiter has no lock of its own, so CrashLimiters
 * holds its mutex around each use.
 */
#include "orv_webview/limiter.hpp"

namespace orv_webview {

// A failure exactly 60 s old is kept, one of 61 s is dropped.
std::size_t CrashLimiter::record(Clock::time_point now) {
  while (!times_.empty() && times_.front() < now && now - times_.front() > kWindow) times_.pop_front();
  times_.push_back(now);
  return times_.size();
}

void CrashLimiter::reset() { times_.clear(); }

namespace {

// The reference points into the map, so the caller must hold the mutex until it is done with it.
CrashLimiter& limiter_of(std::map<std::string, CrashLimiter, std::less<>>& map, std::string_view label) {
  auto it = map.find(label);
  if (it == map.end()) it = map.emplace(std::string(label), CrashLimiter{}).first;
  return it->second;
}

}  // namespace

std::size_t CrashLimiters::record(std::string_view label, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return limiter_of(by_label_, label).record(now);
}

void CrashLimiters::reset(std::string_view label) {
  std::lock_guard lock(mutex_);
  limiter_of(by_label_, label).reset();
}

void CrashLimiters::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (const auto it = by_label_.find(label); it != by_label_.end()) by_label_.erase(it);
}

}  // namespace orv_webview
