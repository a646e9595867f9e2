/*
 * Checks a port and baud rate against the policy and returns the first rule broken, with its
 * message, or nullopt when none is.
 */
#include "orv_api/serial/policy.hpp"

#include <algorithm>

#include "orv_i18n/message.hpp"
#include "orv_serial/allowed.hpp"

namespace orv_api::serial {

std::optional<SerialRefusal> SerialPolicy::refusal(std::string_view port, std::uint32_t baud) const {
  if (allow == false) return SerialRefusal{"allow", orv_i18n::Msg("be.policy.refusal.serialOff").render()};
  // An unset list lets every port through, while an empty one refuses every port because no entry
  // can match.
  if (allowed_ports) {
    const bool named = std::any_of(allowed_ports->begin(), allowed_ports->end(),
                                   [&](const std::string& entry) { return orv_serial::allowed::names_port(entry, port); });
    if (!named) {
      return SerialRefusal{"allowedPorts",
                           orv_i18n::Msg("be.policy.refusal.serialPort").arg("name", std::string(port)).render()};
    }
  }
  // The limit is inclusive: with 115200 set, 115200 passes and 115201 is refused.
  if (max_baud && baud > *max_baud) {
    return SerialRefusal{"maxBaud", orv_i18n::Msg("be.policy.refusal.maxBaud").arg("max", *max_baud).render()};
  }
  return std::nullopt;
}

}  // namespace orv_api::serial
