/*
 * Decides which listed port a session should open, given a wanted path and an optional USB
 * identity. resolve tries the identity first and the path second, and at_path and path_for let a
 * by-id link stand for the port it leads to. Nothing here keeps state or opens a device; the
 * caller supplies a fresh list each time.
 */
#include "orv_serial/reconnect.hpp"

#include <charconv>
#include <cstdint>

#include "orv_i18n/message.hpp"

namespace orv_serial::reconnect {
namespace {

bool ascii_ieq(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

// "com" in any letter case, an optional "+", and a 32-bit decimal number.
std::optional<std::uint32_t> com_number(std::string_view name) {
  if (name.size() < 4 || !ascii_ieq(name[0], 'c') || !ascii_ieq(name[1], 'o') || !ascii_ieq(name[2], 'm')) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(3);
  // from_chars accepts no plus sign, so it is removed by hand: "COM+7" gives 7, while "COM7x"
  // fails because parsing stops before the end.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

// A criterion that is not set matches anything, but a port without USB details never matches.
bool matches(const ports::PortInfo& port, const config::DeviceMatch& device) {
  if (!port.usb) return false;
  if (device.vid && port.usb->vid != *device.vid) return false;
  if (device.pid && port.usb->pid != *device.pid) return false;
  if (device.serial_number &&
      (!port.usb->serial_number || *port.usb->serial_number != *device.serial_number)) {
    return false;
  }
  return true;
}

bool at_path(const ports::PortInfo& port, std::string_view path) {
  if (same_path(path, port.path)) return true;
  for (const auto& alt : port.by_id) {
    if (same_path(path, alt)) return true;
  }
  return false;
}

}  // namespace

std::string os_port_path(std::string_view name, Platform platform) {
  if (platform == Platform::Windows && !name.starts_with('\\')) {
    // Windows reaches ports from COM10 up only through the device prefix: "COM12" becomes
    // "\\.\COM12" and "COM3" stays as it is.
    if (auto n = com_number(name); n && *n >= 10) return "\\\\.\\" + std::string(name);
  }
  return std::string(name);
}

// Compares text, not files: two spellings of one device are equal only if the list carries both.
bool same_path(std::string_view path, const std::filesystem::path& listed) {
  return orv_i18n::param_text(listed) == path;
}

bool is_listed(std::span<const ports::PortInfo> list, std::string_view path) {
  for (const auto& port : list) {
    if (at_path(port, path)) return true;
  }
  return false;
}

// Keeps the caller's by-id link when it leads to this port, since that name survives a change of
// the device's number.
std::string path_for(const ports::PortInfo& port, std::string_view wanted) {
  for (const auto& alt : port.by_id) {
    if (same_path(wanted, alt)) return std::string(wanted);
  }
  return orv_i18n::param_text(port.path);
}

std::optional<std::string> resolve(std::span<const ports::PortInfo> list, const Target& target) {
  if (target.device.any()) {
    const ports::PortInfo* first = nullptr;
    for (const auto& port : list) {
      if (!matches(port, target.device)) continue;
      if (at_path(port, target.path)) return path_for(port, target.path);
      // The search goes on after the first match, because a later one may sit at the wanted path,
      // which wins among identical devices.
      if (first == nullptr) first = &port;
    }
    if (first != nullptr) return path_for(*first, target.path);
    // A device known by its serial number is never replaced by whatever
    // now sits at its old path.
    if (target.device.serial_number) return std::nullopt;
  }
  // Reached with no identity given, or with one lacking a serial number that matched nothing; the
  // path alone then decides.
  for (const auto& port : list) {
    if (at_path(port, target.path)) return path_for(port, target.path);
  }
  return std::nullopt;
}

}  // namespace orv_serial::reconnect
