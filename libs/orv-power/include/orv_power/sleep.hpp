// Keeps the computer from going to sleep while long work runs. The display may
// still turn off and the screen may still lock.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "orv_power/logind.hpp"

namespace orv_power {

// While it lives the system is kept from sleeping; dropping it ends the
// prevention and waits for its thread.
class SleepInhibitor {
 public:
  explicit SleepInhibitor(logind::Held held) noexcept : held_(std::move(held)) {}

 private:
  logind::Held held_;
};

// The reason logind shows for inhibit_sleep().
inline constexpr std::string_view kSleepReason = "Long-running work in progress";

std::expected<SleepInhibitor, std::string> inhibit_sleep(const logind::Endpoint& endpoint = {});

}  // namespace orv_power
