// The "terminal.local" section: whether local shells may start, and which.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_policy/common.hpp"

namespace orv_policy::localshell {

struct LocalShellPolicyInfo {
  std::vector<std::string> allowed_shells;
  bool enabled = true;

  Json to_json() const;
};

struct LocalShellPolicy {
  std::optional<std::vector<std::string>> allowed_shells;  // shell-id patterns
  std::optional<bool> enabled;

  // "enabled" refuses every shell text, the empty one included; a list then
  // refuses a shell id that no pattern matches.
  std::optional<Refusal> refusal(std::string_view shell) const;
  bool allows(std::string_view shell) const { return !refusal(shell); }
  bool sets_anything() const { return allowed_shells || enabled; }

  LocalShellPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const LocalShellPolicy&) const = default;
};

// Any value: one that is not an object warns and restricts nothing.
LocalShellPolicy parse_local(const Json& value, Warnings& warnings);

}  // namespace orv_policy::localshell
