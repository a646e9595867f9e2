// Parsing the answer of the remote OS probe
// (env LC_ALL=C sh -c 'uname -srm; head -n 5 /etc/os-release 2>/dev/null').
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orv_ssh::probe {

// Each text at most 64 characters, without control characters.
struct OsInfo {
  std::string sys;      // kernel name
  std::string name;     // NAME, else PRETTY_NAME, else the kernel name ("Darwin" shown as "macOS")
  std::string version;  // VERSION_ID or ""
  std::string kernel;   // kernel release
  std::string arch;     // machine type

  bool operator==(const OsInfo&) const = default;
};

// How one probe is recorded.
struct NotRecognised {};  // the command failed or its output did not parse
struct CutShort {};       // "timeout" or "output too large"
using ProbeOutcome = std::variant<OsInfo, NotRecognised, CutShort>;

std::optional<OsInfo> parse_probe(std::string_view output);

// An os-release value: trimmed, one pair of matching quotes removed, cleaned.
std::string unquote(std::string_view value);

}  // namespace orv_ssh::probe
