// The system's side of sleep prevention: a logind "sleep:idle" block
// inhibitor. logind keeps it while we hold the file descriptor it hands out and
// drops it when that descriptor is closed.
#pragma once

#include <chrono>
#include <expected>
#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace orv_power::logind {

// Limit of each exchange with logind: connecting to the bus, then each call.
inline constexpr std::chrono::milliseconds kCallTimeout{2000};

// Where logind is reached: the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket) unless a bus address is given.
struct Endpoint {
  std::string bus_address{};
  std::chrono::milliseconds call_timeout = kCallTimeout;
};

class Held;

// Takes an inhibitor naming "Varnhelm" and `reason` on a new thread
// "orv-power" and returns once logind has answered. Errors are texts: the
// thread could not be created, or logind is unavailable or refused.
std::expected<Held, std::string> inhibit(std::string_view reason, const Endpoint& endpoint = {});

// A held inhibitor. The thread "orv-power" keeps its descriptor until the
// guard is released; release (destruction, or assigning over it) wakes the
// thread and returns only after the descriptor is closed.
class Held {
 public:
  Held(Held&& other) noexcept = default;
  Held& operator=(Held&& other) noexcept;
  ~Held();

 private:
  friend std::expected<Held, std::string> inhibit(std::string_view, const Endpoint&);
  Held(std::promise<void> stop, std::thread thread) noexcept;
  void release() noexcept;

  std::promise<void> stop_;  // dropping it wakes the thread
  std::thread thread_;
};

}  // namespace orv_power::logind
