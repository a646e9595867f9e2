/*
 * Applies the policy for local shells: whether they may be opened at all, and which ones. The
 * parser reads the nested terminal.local object, refusal answers for one shell, and the other
 * methods turn the settings into JSON.
 */
#include "orv_policy/localshell.hpp"

#include <algorithm>

#include "orv_i18n/message.hpp"

namespace orv_policy::localshell {

std::optional<Refusal> LocalShellPolicy::refusal(std::string_view shell) const {
  if (!enabled.value_or(true))
    return Refusal{"enabled", orv_i18n::Msg("be.policy.refusal.shellOff").render()};
  // A missing or empty list allows any shell; otherwise one matching glob pattern is enough. The
  // switch above is tested first, so a disabled policy is reported as off even if the shell is
  // also missing from the list.
  if (allowed_shells && !allowed_shells->empty() &&
      std::none_of(allowed_shells->begin(), allowed_shells->end(),
                   [&](const std::string& p) { return glob_match(p, shell); })) {
    return Refusal{"allowedShells", orv_i18n::Msg("be.policy.refusal.shellNotAllowed").render()};
  }
  return std::nullopt;
}

LocalShellPolicyInfo LocalShellPolicy::info() const {
  // Filled by position, with the list before the switch, unlike the order in the JSON below.
  return {allowed_shells.value_or(std::vector<std::string>{}), enabled.value_or(true)};
}

Json LocalShellPolicyInfo::to_json() const {
  Json out = Json::object();
  out["enabled"] = enabled;
  out["allowedShells"] = allowed_shells;
  return out;
}

Json LocalShellPolicy::to_value() const {
  Json out = Json::object();
  if (enabled) out["enabled"] = *enabled;
  if (allowed_shells) out["allowedShells"] = *allowed_shells;
  return out;
}

LocalShellPolicy parse_local(const Json& value, Warnings& warnings) {
  LocalShellPolicy out;
  // A value of the wrong type gives one warning and a policy with nothing set, which refusal()
  // treats as no restriction.
  if (!value.is_object()) {
    warn(warnings, "be.policy.warn.notObject", "terminal.local");
    return out;
  }
  for (const auto& [key, item] : value.items()) {
    const std::string path = "terminal.local." + key;
    if (key == "enabled") {
      if (item.is_boolean()) {
        out.enabled = item.get<bool>();
      } else {
        warn(warnings, "be.policy.warn.mustBeBool", path);
      }
    } else if (key == "allowedShells") {
      if (auto list = text_list(item)) {
        out.allowed_shells = std::move(*list);
      } else {
        warn(warnings, "be.policy.warn.mustBeTextList", path);
      }
    } else {
      warn(warnings, "be.policy.warn.unknown", path);
    }
  }
  return out;
}

}  // namespace orv_policy::localshell
