// The session-lock watch: notices when the user's session becomes locked
// (logind's LockedHint) and calls back. It polls, so a lock and unlock within
// one poll interval can go unnoticed.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "orv_power/logind.hpp"

namespace orv_power::session {

// Reported on each change from unlocked to locked; unlocking reports nothing.
enum class LockEvent { Locked };

// Runs on the watch thread, possibly once more after the watcher is dropped.
using Callback = std::function<void(LockEvent)>;

inline constexpr std::chrono::milliseconds kPollInterval{2000};

struct WatchOptions {
  logind::Endpoint endpoint{};
  std::chrono::milliseconds poll_interval = kPollInterval;
};

// Handle of a running watch. Dropping it sets the shared stop flag and returns
// at once; the thread ends after at most one more poll.
class SessionWatcher {
 public:
  explicit SessionWatcher(std::shared_ptr<std::atomic<bool>> stop) noexcept
      : stop_(std::move(stop)) {}
  SessionWatcher(SessionWatcher&& other) noexcept = default;
  SessionWatcher& operator=(SessionWatcher&& other) noexcept;
  ~SessionWatcher();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Starts the watch on the thread "orv-session-lock". The session is ours by
// pid (GetSessionByPID), else logind's "auto" session; its state when the
// watch starts is remembered, not reported. Errors are texts: logind or the
// session is unavailable, or the thread could not be created.
std::expected<SessionWatcher, std::string> watch_session(Callback on_event,
                                                          const WatchOptions& options = {});

// Finds the session and starts the (detached) watch thread, which polls until
// `stop` is set and then releases the flag and the callback.
std::expected<void, std::string> start(std::shared_ptr<std::atomic<bool>> stop,
                                       std::shared_ptr<const Callback> on_event,
                                       const WatchOptions& options = {});

}  // namespace orv_power::session
