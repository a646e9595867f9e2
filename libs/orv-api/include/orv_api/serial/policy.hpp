// The administrator's rules for serial terminals as the serial service asks
// for them. The policy file and its reader come later; until then the program
// runs with rules that allow everything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_api::serial {

// The rule that refused ("allow", "allowedPorts", "maxBaud") and its text,
// rendered in the current language.
struct SerialRefusal {
  std::string_view rule;
  std::string message;
};

struct SerialPolicy {
  std::optional<bool> allow;                              // refuses only when false
  std::optional<std::vector<std::string>> allowed_ports;  // limits when present
  std::optional<std::uint32_t> max_baud;
  bool force_text_log = false;
  bool force_timestamps = false;

  // Serial off, then the port list, then the baud rate; the first wins.
  std::optional<SerialRefusal> refusal(std::string_view port, std::uint32_t baud) const;
};

// The effective serial rules of the loaded policy, read afresh on each call.
using SerialRules = std::function<SerialPolicy()>;

}  // namespace orv_api::serial
