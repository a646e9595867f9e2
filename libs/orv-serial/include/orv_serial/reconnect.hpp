// Finding the port to open in a fresh port list: by USB identity when the
// configuration names one (an adapter often comes back under another name),
// else by the configured path; and the system path of a port name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv_serial/config.hpp"
#include "orv_serial/ports.hpp"

namespace orv_serial::reconnect {

enum class Platform { Windows, Linux };
inline constexpr Platform kThisPlatform = Platform::Linux;

// Windows opens COM10 and above as \\.\COMn; every other name, and every
// name on Linux, is used as it is.
std::string os_port_path(std::string_view name, Platform platform = kThisPlatform);

struct Target {
  std::string path;
  config::DeviceMatch device;
};

// Byte-exact comparison with the listed path's text form.
bool same_path(std::string_view path, const std::filesystem::path& listed);
bool is_listed(std::span<const ports::PortInfo> list, std::string_view path);
// The wanted path when it is one of the port's alternative paths, so a
// session configured by a stable link keeps opening that link.
std::string path_for(const ports::PortInfo& port, std::string_view wanted);
std::optional<std::string> resolve(std::span<const ports::PortInfo> list, const Target& target);

}  // namespace orv_serial::reconnect
