/*
 * Reads the diagnostics section of a policy into an optional level and writes it back as JSON,
 * turning unusable entries into warnings instead of failing the parse.
 */
#include "orv_policy/diagnostics.hpp"

#include "orv_core/utf8.hpp"
#include "orv_store/text.hpp"

namespace orv_policy::diagnostics {

std::vector<std::string> DiagnosticsPolicy::locked() const {
  if (!level) return {};
  return {"diagnostics.level"};
}

Json DiagnosticsPolicy::to_value() const {
  Json out = Json::object();
  if (level) out["level"] = *level;
  return out;
}

DiagnosticsPolicy parse_diagnostics(const Json& section, Warnings& warnings) {
  DiagnosticsPolicy out;
  for (const auto& [key, value] : section.items()) {
    if (key != "level") {
      warn(warnings, "be.policy.warn.unknown", "diagnostics." + key);
      continue;
    }
    // A value that is not text becomes an empty view, which matches none of the three levels and
    // ends in the badValue warning. Matching is case-sensitive: " debug " is kept as "debug",
    // "Debug" is refused.
    const std::string_view level =
        value.is_string() ? orv_core::utf8::trim_white_space(value.get_ref<const std::string&>()) : "";
    if (level == "info" || level == "debug" || level == "trace") {
      out.level = std::string(level);
    } else {
      warn(warnings, "be.policy.warn.badValue", "diagnostics.level");
    }
  }
  return out;
}

}  // namespace orv_policy::diagnostics
