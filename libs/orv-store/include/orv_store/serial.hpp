// The serial-port section of a catalogue entry and the serial defaults of the
// application settings. Members that are missing, of the wrong type or out of
// range are left out (the readers apply defaults); a section without a usable
// port is refused as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::serial {

using orv_core::Json;

// The settings' serial section: the common line settings, "timestampFormat",
// then every unknown member in input order.
using SerialDefaults = Json;

// The entry's "serial" member cleaned, or nothing when it is no object or has
// no usable "port".
std::optional<Json> sanitize_serial_settings(const Json* value);

// The settings' "serial" member cleaned, or nothing when it is no object.
std::optional<SerialDefaults> sanitize_serial_defaults(const Json* value);

// Appends the acceptable common line settings of `input` to `out`, in order:
// baud, dataBits, parity, stopBits, flow, breakMs, rxNewline, enterSends,
// reconnect, timestamps.
void common(const Json& input, Json& out);

// The member as an integer when it is a whole number within [lo, hi].
std::optional<std::int64_t> int_in(const Json& obj, std::string_view key, std::int64_t lo,
                                   std::int64_t hi);

}  // namespace orv_store::serial
