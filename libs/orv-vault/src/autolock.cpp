/*
 * Decides whether a trigger should lock the vault and under which reason text, and keeps the stop
 * flag of at most one current watch, raising the old flag whenever another takes its place.
 */
#include "orv_vault/autolock.hpp"

#include <utility>

namespace orv_vault::autolock {

std::optional<std::string_view> decide(const types::VaultStatus& status,
                                       const std::optional<orv_core::Json>& auto_lock,
                                       Trigger trigger) {
  if (!status.unlocked || !status.master_password_enabled) return std::nullopt;
  const orv_core::Json* settings = auto_lock && auto_lock->is_object() ? &*auto_lock : nullptr;
  const auto flag = [settings](const char* key) -> const orv_core::Json* {
    if (settings == nullptr) return nullptr;
    const auto it = settings->find(key);
    return it == settings->end() ? nullptr : &*it;
  };
  if (trigger == Trigger::Minimize) {
    const auto* on = flag("onMinimize");
    if (on != nullptr && on->is_boolean() && on->get<bool>()) return "minimize";
    return std::nullopt;
  }
  // Minimising locks only on an explicit true, but this trigger locks unless the setting is an
  // explicit false: a text value such as "no" still gives "os-lock".
  const auto* on = flag("onOsLock");
  if (on != nullptr && on->is_boolean() && !on->get<bool>()) return std::nullopt;
  return "os-lock";
}

void WatchSlot::replace(std::shared_ptr<std::atomic<bool>> stop) {
  const std::lock_guard lock(mutex_);
  if (stop_) stop_->store(true);
  stop_ = std::move(stop);
}

void WatchSlot::stop() { replace(nullptr); }

}  // namespace orv_vault::autolock
