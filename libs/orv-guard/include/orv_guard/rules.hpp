// Rules written by the user and the administrator: the rule record, its JSON
// form with every key, default and limit, the reading of one rule and of a
// list (one bad entry never discards the rest), and the compiling of a rule's
// regular expression. Error texts are rendered in the current language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_core/pattern.hpp"
#include "orv_guard/model.hpp"

namespace orv_guard::rules {

using model::Action;
using model::Grade;
using model::RuleSource;
using model::Severity;

enum class RuleMode : std::uint8_t { Command, Regex, Text };
enum class RuleScope : std::uint8_t { Command, Raw };

// A rule's search budget per start position. A rule's expression runs over
// every line checked; one that gives up counts as a hit, so the budget must
// leave ordinary long lines decided.
inline constexpr std::uint32_t kRuleMatchLimit = 1'000'000;

inline constexpr std::size_t kMaxRules = 200;

struct RuleDef {
  std::string id;
  std::string name;
  bool enabled = true;
  Severity severity = Severity::Caution;
  RuleMode mode = RuleMode::Command;
  std::optional<std::string> pattern;  // regex or text; stored as written
  std::optional<std::string> program;  // command mode; trimmed
  std::vector<std::string> flags;
  std::vector<std::string> flags_exclude;
  std::vector<std::string> args;
  std::vector<std::string> args_exclude;
  std::vector<std::string> needs_program;
  RuleScope scope = RuleScope::Command;
  std::vector<Grade> grades;  // empty: every grade
  std::vector<std::string> server_tags;
  std::map<Grade, Action> actions;
  std::string message;
  RuleSource source = RuleSource::User;

  orv_core::Json to_value() const;

  bool operator==(const RuleDef&) const = default;
};

struct RuleRejection {
  std::size_t index = 0;          // in the input, from 0
  std::optional<std::string> id;  // the entry's "id" when it is a string
  std::string message;
};

// A rule the rule-set compile turned off, with why.
struct RuleError {
  std::string id;
  std::string message;
};

// A command excepted from one rule, on one server or on one grade.
struct ExceptionCfg {
  std::string rule_id;
  std::optional<std::string> server_id;  // scoped to one server ...
  model::Digest command_hash{};
  std::optional<Grade> grade;  // ... or to one grade
};

// Everything a rule set is compiled from.
struct RuleConfig {
  std::vector<RuleDef> user_rules;
  std::vector<RuleDef> admin_rules;
  std::vector<std::string> disabled_builtin;
  std::vector<std::string> enabled_builtin;  // opt-in rules switched on
  std::vector<ExceptionCfg> exceptions;
  std::string user_hash;
  std::string policy_hash;
  model::GradeActions grade_actions;
  std::map<Grade, Action> min_actions;
  bool device_rules_everywhere = false;
  bool block_prod = false;
};

struct ParsedRules {
  std::vector<RuleDef> rules;
  std::vector<RuleRejection> rejections;
};

ParsedRules parse_rules(const orv_core::Json::array_t& entries, RuleSource source);

std::expected<RuleDef, std::string> parse_rule(const orv_core::Json& value, RuleSource source);

// At most 500 characters, and nothing that needs backtracking to decide:
// back-references, look-around, recursion and subroutine calls, callouts,
// conditionals and backtracking verbs are refused.
std::expected<std::shared_ptr<const orv_core::pattern::Pattern>, std::string> compile_regex(
    std::string_view pattern);

// A rule's list field: absent is empty; at most 50 trimmed texts of 1 to 100
// characters. `label_key` names the field in the error texts.
std::expected<std::vector<std::string>, std::string> str_list(const orv_core::Json* value,
                                                              std::string_view label_key);

}  // namespace orv_guard::rules
