// Keeps the computer awake while remote work runs: the terminal service
// reports its live sessions, the file browser its queued or running
// transfers, the settings the mode. Each change of inhibition is audited
// ("power.inhibit") and each change of status goes to every window as
// "power:state"; "power:get" answers the same status.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_power/logind.hpp"

namespace orv_api::power {

using orv_core::Json;

enum class Mode : std::uint8_t { WhileConnected, WhileTransferring, Off };

// "whileConnected", "whileTransferring" or "off".
std::string_view mode_name(Mode mode);
// The settings' "session"."preventSleep": "off" and "whileTransferring" by
// name, anything else whileConnected.
Mode mode_of_setting(std::string_view value);

// A held inhibition; dropping it lets the system sleep again.
class Inhibition {
 public:
  virtual ~Inhibition() = default;
};
using Acquire = std::function<std::expected<std::unique_ptr<Inhibition>, std::string>()>;

// The logind inhibitor, taken with "be.api.power.reason" in the language
// current at the time of each acquisition.
Acquire system_acquire(orv_power::logind::Endpoint endpoint = {});

class PowerGuard {
 public:
  PowerGuard(std::shared_ptr<EventSink> sink, std::shared_ptr<orv_core::audit::Audit> audit,
             Acquire acquire);
  PowerGuard(const PowerGuard&) = delete;
  PowerGuard& operator=(const PowerGuard&) = delete;

  void set_sessions(std::uint64_t count);
  void set_transfers(std::uint64_t count);
  void set_mode(Mode mode);

  // {"on", "sessions", "transfers", "mode"}
  Json status() const;
  // Releases a held inhibition; nothing is audited or emitted. A later update
  // that wants one acquires again.
  void shutdown();

 private:
  struct State {
    Json last_status;
    std::uint64_t sessions = 0;
    std::uint64_t transfers = 0;
    std::unique_ptr<Inhibition> held;
    bool failed = false;
    Mode mode = Mode::WhileConnected;
  };

  void update(const std::function<void(State&)>& assign);
  static Json status_of(const State& state);

  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<orv_core::audit::Audit> audit_;
  Acquire acquire_;
  mutable std::mutex mu_;
  State state_;
};

// "power:get"; nothing for other channels.
std::optional<Reply> call(const PowerGuard& guard, std::string_view channel, const Args& args);

}  // namespace orv_api::power
