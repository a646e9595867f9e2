// The `guard` section of the settings: the command guard's switches,
// production context names, user rules, changed built-in rules, actions per
// server grade and rule severity, exceptions for single commands and the
// notice state. Rebuilt from the keys it may hold; unknown keys are dropped.
// Pure functions; nullptr is an absent member.
#pragma once

#include <optional>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::guard {

using orv_core::Json;

// 1 to 64 characters: a lower-case ASCII letter or digit, then lower-case
// letters, digits, "-", "." or "_".
bool is_rule_id(std::string_view text);

// One exception {"id", "ruleId", "scope", "grade" | "serverId", "sha256",
// "text", "createdAt"}, or nothing when it breaks a rule.
std::optional<Json> sanitize_exception(const Json& value);

// The clean section, or nothing when the value is missing or no object.
std::optional<Json> sanitize_guard(const Json* value);

}  // namespace orv_store::guard
