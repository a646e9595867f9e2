// The "diagnostics" section: a diagnostic log level the administrator fixes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orv_policy/common.hpp"

namespace orv_policy::diagnostics {

struct DiagnosticsPolicy {
  std::optional<std::string> level;  // "info", "debug" or "trace"

  // "diagnostics.level" when a level is set.
  std::vector<std::string> locked() const;
  Json to_value() const;
  bool operator==(const DiagnosticsPolicy&) const = default;
};

DiagnosticsPolicy parse_diagnostics(const Json& section, Warnings& warnings);

}  // namespace orv_policy::diagnostics
