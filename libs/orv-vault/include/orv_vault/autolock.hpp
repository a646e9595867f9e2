// The automatic lock of a vault with a master password: when the session is
// locked and when a window is minimised, as the settings' "vault"."autoLock"
// object says. (The idle lock is timed by the front end.)
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_vault/types.hpp"

namespace orv_vault::autolock {

enum class Trigger { OsLock, Minimize };

// The lock reason ("os-lock", "minimize"), or nothing when this trigger does
// not lock. `auto_lock` is the "autoLock" object, nothing when the settings
// could not be read or have none: then the session lock still locks and a
// minimised window does not. An open vault without master password is never
// locked.
std::optional<std::string_view> decide(const types::VaultStatus& status,
                                       const std::optional<orv_core::Json>& auto_lock,
                                       Trigger trigger);

// The stop flag of the running session-lock watch: a new watch stops the one
// before it.
class WatchSlot {
 public:
  void replace(std::shared_ptr<std::atomic<bool>> stop);
  void stop();

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace orv_vault::autolock
