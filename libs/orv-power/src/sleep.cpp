/*
 * Requests a logind inhibitor with the fixed reason kSleepReason and wraps it in a SleepInhibitor,
 * passing errors on unchanged.
 */
#include "orv_power/sleep.hpp"

namespace orv_power {

std::expected<SleepInhibitor, std::string> inhibit_sleep(const logind::Endpoint& endpoint) {
  auto held = logind::inhibit(kSleepReason, endpoint);
  if (!held) return std::unexpected(held.error());
  return SleepInhibitor(std::move(*held));
}

}  // namespace orv_power
