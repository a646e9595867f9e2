// How often a window's page may be reloaded after its browser process failed:
// three repairable failures within 60 seconds reload it, the fourth asks the
// user instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orv_webview {

using Clock = std::chrono::steady_clock;

// The recent repairable failures of one window, oldest first.
class CrashLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kReloads = 3;

  // Forgets failures more than kWindow before `now` (one from the future
  // counts as new), records one at `now`, and returns how many are held.
  std::size_t record(Clock::time_point now);
  void reset();

 private:
  std::deque<Clock::time_point> times_;
};

// One limiter per window label, created on first use; any thread.
class CrashLimiters {
 public:
  std::size_t record(std::string_view label, Clock::time_point now);
  // After the user chose to reopen the window's page.
  void reset(std::string_view label);
  // When the window is destroyed.
  void remove(std::string_view label);

 private:
  std::mutex mutex_;
  std::map<std::string, CrashLimiter, std::less<>> by_label_;
};

}  // namespace orv_webview
