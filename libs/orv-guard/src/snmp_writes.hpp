// SNMP writes that make a device restart: snmpset of the objects network
// equipment reloads by (Cisco's tsMsgSend set to reload), and of the
// standard reset objects of the MIBs devices share (a cable device's
// docsDevResetNow, a printer's prtGeneralReset). Each is the device's own
// reload command, sent to it as ssh would send it.
#pragma once

#include <string>
#include <vector>

namespace orv_guard::detail {

// The device commands snmpset's words (after its name) stand for: "reload"
// for each write that restarts the device; empty for any other.
std::vector<std::string> snmp_device_commands(const std::vector<std::string>& args);

}  // namespace orv_guard::detail
