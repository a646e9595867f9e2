// Audit events as RFC 5424 syslog messages:
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID - MSG
// PRI is facility * 8 + severity (debug 7, info 6, warn 4, error 3), the
// time stamp is the event's "ts", MSGID its event name, and MSG the event's
// day-file line unchanged, so that a receiver's copy can be checked against
// the local log. Over TCP and TLS each message is framed by octet counting
// (RFC 6587): its length in decimal, a space, the message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_syslog::message {

inline constexpr std::string_view kAppName = "varnhelm";

// The severity of an audit level text; unknown levels count as info.
int severity(std::string_view level);

// Printable ASCII (33 to 126) cut to `max` characters, or "-" when nothing
// is left.
std::string header_field(std::string_view text, std::size_t max);

std::string format(const orv_core::Json& event, std::string_view line, std::uint8_t facility,
                   const std::optional<std::string>& host_name, long pid);

// "<length> <message>".
std::string octet_counted(std::string_view message);

}  // namespace orv_syslog::message
