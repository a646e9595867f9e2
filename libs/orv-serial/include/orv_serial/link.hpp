// One open handle on a serial port, kept with the port name it was opened by
// (errors name the port by it, never by the system path). A session holds
// three on one port: control, reader and writer. The interface is the seam
// between the engine and the device; `open` is the terminal-device one.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_serial/config.hpp"
#include "orv_serial/error.hpp"

namespace orv_serial::link {

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  virtual const std::string& name() const = 0;
  virtual std::expected<void, SerialError> reconfigure(const SerialSettings& settings) = 0;
  // Zero becomes 1 ms.
  virtual std::expected<void, std::error_code> set_read_timeout(std::chrono::milliseconds limit) = 0;
  virtual std::expected<void, std::error_code> set_write_timeout(std::chrono::milliseconds limit) = 0;
  virtual std::expected<void, std::error_code> set_dtr(bool on) = 0;
  virtual std::expected<void, std::error_code> set_rts(bool on) = 0;
  // Holds the break state for `length` on the calling thread.
  virtual std::expected<void, std::error_code> send_break(std::chrono::milliseconds length) = 0;
  // A second handle on the same port with the same name.
  virtual std::expected<std::unique_ptr<SerialLink>, std::error_code> try_clone() const = 0;
  // At least one byte, or timed_out after the read time-out; zero only when
  // the device has gone.
  virtual std::expected<std::size_t, std::error_code> read(std::span<char> buffer) = 0;
  // timed_out when nothing could be written within the write time-out.
  virtual std::expected<std::size_t, std::error_code> write(std::span<const char> bytes) = 0;
};

using LinkPtr = std::unique_ptr<SerialLink>;

// Opens the system path of `name` (reconnect::os_port_path) without becoming
// its controlling terminal and without blocking, refuses anything but a
// terminal character device (notSerial), takes it exclusively and applies
// raw line settings; rates other than the standard ones go through BOTHER.
// DTR and RTS are left lowered unless RTS/CTS flow control drives RTS.
std::expected<LinkPtr, SerialError> open(std::string_view name, const SerialSettings& settings);

// How a session opens links; tests put a fake device behind it.
using Opener = std::function<std::expected<LinkPtr, SerialError>(std::string_view name,
                                                                 const SerialSettings& settings)>;

}  // namespace orv_serial::link
