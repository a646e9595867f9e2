// The "guard" section: the administrator's own guard rules, built-in rules
// switched off, minimum actions per server grade, forced switches and the
// rights taken from users; its view for the guard service and the front end,
// the settings keys it locks, and the strict form of fail-closed handling.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orv_policy/common.hpp"

namespace orv_policy::guard {

struct GuardPolicyInfo {
  std::optional<bool> enabled;     // true or unset
  std::optional<bool> block_prod;  // true or unset
  bool allow_user_rules = true;
  bool allow_disable_builtin = true;
  bool allow_exceptions = true;
  bool allow_snooze = true;
  bool allow_server_off = true;
  std::map<std::string, std::string> min_action;
  std::optional<std::string> on_uncertain;
  std::string audit_command_text = "masked";
  std::vector<Json> rules;
  std::vector<std::string> disable_builtin;

  // All twelve members, unset ones as null.
  Json to_json() const;
  bool operator==(const GuardPolicyInfo&) const = default;
};

struct GuardPolicy {
  std::vector<Json> rules;  // accepted admin rules in their written-back form
  std::vector<std::string> disable_builtin;
  std::optional<std::string> on_uncertain;        // "allow" or "confirmOnProd"
  std::optional<std::string> audit_command_text;  // "masked", "hash" or "full"
  std::map<std::string, std::string> min_action;  // grade -> "warn".."block"
  std::optional<bool> enabled;
  std::optional<bool> block_prod;
  std::optional<bool> allow_user_rules;
  std::optional<bool> allow_disable_builtin;
  std::optional<bool> allow_exceptions;
  std::optional<bool> allow_snooze;
  std::optional<bool> allow_server_off;

  // The "guard." settings keys this section fixes.
  std::vector<std::string> locked() const;
  GuardPolicyInfo info() const;
  Json to_value() const;
  bool operator==(const GuardPolicy&) const = default;
};

GuardPolicy parse_guard(const Json& section, Warnings& warnings);

// Guard on, prod at least typeName, hashed command texts, and no switching
// built-ins off, exceptions, snoozes or per-server switch-off for users.
GuardPolicy strict_guard(std::optional<GuardPolicy> current);

}  // namespace orv_policy::guard
