/*
 * Decides whether and at what level failed and slow IPC calls reach the log. A failed call is
 * sorted into expected refusals, logged at Debug, and other failures, logged at Warn. Both log
 * functions keep their memory in function-local statics, so the throttling per channel is shared
 * by the whole process, and the classes behind them take their own mutex.
 */
#include "orv_api/diag.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "orv_diag/log.hpp"

namespace orv_api::diag {

namespace {

constexpr std::string_view kTarget = "ipc";
constexpr std::chrono::seconds kSlow{10};
constexpr std::chrono::seconds kQuiet{60};

constexpr std::array<std::string_view, 7> kExpectedDetails{
    "vault_locked",   "extpm_locked",      "session_limit",          "policy_locked",
    "permission_denied", "key_passphrase_wrong", "key_passphrase_required"};

// Matched as substrings of the lower-cased message key, so "auth" is also found inside a longer
// word.
constexpr std::array<std::string_view, 6> kExpectedWords{"cancel", "auth",   "passphrase",
                                                         "locked", "policy", "limit"};

}  // namespace

bool is_expected_error(const ApiError& error) {
  if (error.code == "bad_args") return true;
  if (error.methods) return true;
  if (error.detail &&
      std::find(kExpectedDetails.begin(), kExpectedDetails.end(), *error.detail) !=
          kExpectedDetails.end()) {
    return true;
  }
  if (!error.message_key) return false;
  std::string key(*error.message_key);
  // Lowers ASCII letters only, independent of the locale: a key ending in "policyLocked" becomes
  // "policylocked" and matches "locked".
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return std::any_of(kExpectedWords.begin(), kExpectedWords.end(),
                     [&](std::string_view w) { return key.find(w) != std::string::npos; });
}

bool NotImplementedChannels::first(std::string_view channel) {
  std::lock_guard lock(mu_);
  return seen_.emplace(channel).second;
}

void log_ipc_error(std::string_view channel, const ApiError& error) {
  // A page that polls a channel this build lacks would repeat the line forever.
  static NotImplementedChannels missing;
  // The code is compared first, so other errors do not use up the channel's single
  // "not_implemented" line.
  if (error.code == "not_implemented" && !missing.first(channel)) return;
  const bool expected = is_expected_error(error);
  const auto level = expected ? orv_diag::EventLevel::Debug : orv_diag::EventLevel::Warn;
  if (!orv_diag::enabled(level, kTarget)) return;
  const std::string message =
      std::string(expected ? "ipc call refused: " : "ipc call failed: ") + error.message;
  orv_diag::event(level, kTarget, message,
                  {{"channel", channel},
                   {"kind", error.code},
                   {"code", error.error_code.value_or("")},
                   {"detail", error.detail.value_or("")},
                   {"key", error.message_key.value_or("")}});
}

bool SlowCalls::due(std::string_view channel, std::chrono::nanoseconds elapsed,
                    Clock::time_point now) {
  if (elapsed < kSlow) return false;
  std::lock_guard lock(mu_);
  auto it = last_.find(std::string(channel));
  if (it != last_.end()) {
    // After a line at 0 s, a slow call at 59 s stays silent and one at 60 s is logged. A silent
    // call leaves the stored time alone, so a channel that is slow all the time still gets its
    // line every minute.
    if (it->second > now || now - it->second < kQuiet) return false;
    it->second = now;
    return true;
  }
  last_.emplace(std::string(channel), now);
  return true;
}

void log_slow_call(std::string_view channel, std::chrono::nanoseconds elapsed) {
  static SlowCalls table;
  // Spares the ordinary fast call the clock reading.
  if (elapsed < kSlow) return;
  if (!table.due(channel, elapsed, SlowCalls::Clock::now())) return;
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  orv_diag::warn(kTarget, "slow ipc call", {{"channel", channel}, {"took_ms", ms}});
}

}  // namespace orv_api::diag
