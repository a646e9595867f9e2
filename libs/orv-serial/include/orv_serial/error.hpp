// Why a serial port could not be opened or configured. The kind decides
// whether a session tries again; the JSON form {"code", "message"} (plus
// "group" for a permission failure: the group that may use the device)
// travels to the service and the front end unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_core/json.hpp"

namespace orv_serial::error {

enum class Kind : std::uint8_t { NotFound, PermissionDenied, Busy, InvalidSettings, NotASerialPort, Io };

struct SerialError {
  Kind kind = Kind::Io;
  // The port name, or for InvalidSettings the detail text ("COM3: ...").
  std::string subject;
  std::error_code io;                // Io: the system's error
  std::optional<std::string> group;  // PermissionDenied: the device file's group

  static SerialError not_found(std::string_view port);
  static SerialError not_serial(std::string_view port);
  static SerialError from_io(std::error_code io);

  // ENOENT/ENXIO/ENODEV not found, EACCES/EPERM permission (with `group`),
  // EBUSY busy, ENOTTY not a serial port, EINVAL settings, else io.
  static SerialError from_open(std::string_view port, std::error_code io,
                               std::optional<std::string> group = std::nullopt);
  // EINVAL and unsupported operations mean the settings were refused.
  static SerialError from_configure(std::string_view context, std::error_code io);

  // "notFound", "permission", "busy", "settings", "notSerial", "io".
  std::string_view code() const;
  // Rendered in the current language; Io shows the system's text.
  std::string display() const;
  orv_core::Json to_json() const;
};

}  // namespace orv_serial::error

namespace orv_serial {
using error::SerialError;
}
