#include "snmp_writes.hpp"

#include <array>
#include <string_view>

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

// A restarting object: its numeric identifier (instance included), its
// name as the MIB gives it, and the values written to restart the device
// (any value when empty).
struct ResetObject {
  std::string_view oid;
  std::string_view name;
  std::array<std::string_view, 3> values;
};
constexpr std::array kResetObjects = {
    // OLD-CISCO-TS-MIB: 2 is reload.
    ResetObject{"1.3.6.1.4.1.9.2.9.9.0", "tsMsgSend.0", {"2", "reload", ""}},
    // DOCS-CABLE-DEVICE-MIB: true(1) resets the device.
    ResetObject{"1.3.6.1.2.1.69.1.1.3.0", "docsDevResetNow.0", {"1", "true", ""}},
    // Printer-MIB, device 1: a power cycle, or a reset to stored or factory settings.
    ResetObject{"1.3.6.1.2.1.43.5.1.1.3.1", "prtGeneralReset.1", {"4", "5", "6"}},
};

// The object's numeric form without a leading "." or "iso", or its name
// without its module ("OLD-CISCO-TS-MIB::").
std::string_view object_of(std::string_view word) {
  if (const std::size_t module = word.find("::"); module != std::string_view::npos) word.remove_prefix(module + 2);
  if (word.starts_with('.')) word.remove_prefix(1);
  return word;
}

bool restarts(const ResetObject& object, std::string_view value) {
  for (const std::string_view v : object.values) {
    if (!v.empty() && v == value) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> snmp_device_commands(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // Each write is an object, a type letter and a value; options come before.
  for (std::size_t k = 0; k + 2 < args.size(); ++k) {
    std::string_view object = object_of(args[k]);
    std::string numeric;
    if (object.starts_with("iso.")) {
      numeric = "1" + std::string(object.substr(3));
      object = numeric;
    }
    for (const ResetObject& reset : kResetObjects) {
      if ((object == reset.oid || object == reset.name) && restarts(reset, args[k + 2])) out.emplace_back("reload");
    }
  }
  return out;
}

}  // namespace orv_guard::detail
