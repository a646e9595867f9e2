// Whether an administrator's allowed-port entry names a port. The port as
// entered and the entry are compared as texts (a leading "\\.\" of the port
// ignored) and by the device they lead to, by-id and by-path links resolved,
// so that no alias of a device passes or fails differently from the device.
#pragma once

#include <string_view>

namespace orv_serial::allowed {

bool names_port(std::string_view entry, std::string_view port);

}  // namespace orv_serial::allowed
