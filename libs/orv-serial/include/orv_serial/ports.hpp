// The machine's serial ports with their USB identity, in natural order by
// name (ttyS2 before ttyS10). Listing keeps no state and may be slow.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orv_serial::ports {

struct UsbInfo {
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  bool operator==(const UsbInfo&) const = default;
};

enum class PortKind : std::uint8_t { Usb, Builtin, Other };
std::string_view kind_text(PortKind kind);  // "usb", "builtin", "other"

struct PortInfo {
  std::string name;
  std::filesystem::path path;
  std::vector<std::filesystem::path> by_id;  // /dev/serial/by-id links to it
  std::optional<std::string> driver;
  std::optional<std::string> friendly_name;
  std::optional<UsbInfo> usb;
  PortKind kind = PortKind::Builtin;
  bool operator==(const PortInfo&) const = default;
};

std::expected<std::vector<PortInfo>, std::error_code> list_ports();

// Whether `a` sorts before `b` with digit runs compared as numbers.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace orv_serial::ports

// The parsers of the Windows device database, kept so that its identities
// read the same everywhere.
namespace orv_serial::winlist {

struct UsbId {
  std::uint16_t vid;
  std::uint16_t pid;
};
// "USB\VID_0403&PID_6001&REV_0600" (any letter case) -> 0x0403, 0x6001.
std::optional<UsbId> parse_usb(std::string_view hardware_id);
// The instance id's last component unless it is empty or made up ("&").
std::optional<std::string> serial_from_instance(std::string_view instance_id);
// Listed names are longer than two characters and begin with "COM".
bool is_com_name(std::string_view name);
// The number after the leading "COM"s; names without one sort last.
std::uint32_t sort_key(std::string_view name);

}  // namespace orv_serial::winlist
