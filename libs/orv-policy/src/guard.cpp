/*
 * Reads the guard section of a policy, reports what it locks, and converts it to JSON. parse_guard
 * walks the section key by key: a bad value adds a warning and leaves that field unset, so one
 * mistake does not cost the other settings. Unset is distinct from false throughout. to_value
 * writes just what was set, while info fills in defaults for display, and GuardPolicyInfo::to_json
 * renders that view. strict_guard tightens an existing policy, or an empty one, for closed mode.
 */
#include "orv_policy/guard.hpp"

#include <algorithm>
#include <array>

#include "orv_guard/rules.hpp"
#include "orv_i18n/message.hpp"

namespace orv_policy::guard {
namespace {

// The accepted keys of minAction. The order also fixes the order in which locked() lists the
// grades.
constexpr std::array<const char*, 6> kGrades{"prod", "stage", "dev", "test", "local", "unset"};

bool is_grade(const std::string& g) {
  return std::any_of(kGrades.begin(), kGrades.end(), [&](const char* k) { return g == k; });
}

bool is_min_action(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s == "warn" || s == "confirm" || s == "typeName" || s == "block";
}

// Maps a JSON key to the matching field inside p, so parse_guard can handle the plain switches
// with one branch. Null means the key is not a switch. The pointer is valid as long as p is.
std::optional<bool>* flag(GuardPolicy& p, const std::string& key) {
  if (key == "enabled") return &p.enabled;
  if (key == "blockProd") return &p.block_prod;
  if (key == "allowUserRules") return &p.allow_user_rules;
  if (key == "allowDisableBuiltin") return &p.allow_disable_builtin;
  if (key == "allowExceptions") return &p.allow_exceptions;
  if (key == "allowSnooze") return &p.allow_snooze;
  if (key == "allowServerOff") return &p.allow_server_off;
  return nullptr;
}

void read_rules(GuardPolicy& out, const Json& value, Warnings& warnings) {
  if (!value.is_array()) {
    warn(warnings, "be.policy.warn.notList", "guard.rules");
    return;
  }
  // Rules are tagged as coming from the admin. Rejected ones come back separately, so the good
  // rules of a list are kept even when others are refused.
  const auto parsed = orv_guard::rules::parse_rules(value.get_ref<const Json::array_t&>(),
                                                    orv_guard::model::RuleSource::Admin);
  for (const auto& r : parsed.rejections) {
    // A rule without an id is named by its position, counted from 1 for the reader: index 0 is
    // shown as number 1.
    const std::string which =
        r.id ? *r.id : orv_i18n::Msg("be.policy.warn.nth").arg("n", r.index + 1).render();
    // The engine's texts end in a full stop; the warning adds its own.
    std::string_view error = r.message;
    if (error.ends_with('.')) error.remove_suffix(1);
    warnings.push_back(orv_i18n::Msg("be.policy.warn.ruleIgnored")
                           .arg("path", "guard.rules[" + which + "]")
                           .arg("error", error)
                           .render());
  }
  // Rules are stored in the JSON form that to_value() of the parsed definition gives, not as the
  // raw input, so later output shows what the engine understood.
  out.rules.clear();
  for (const auto& def : parsed.rules) out.rules.push_back(def.to_value());
}

void read_disable_builtin(GuardPolicy& out, const Json& value, Warnings& warnings) {
  if (!value.is_array()) {
    warn(warnings, "be.policy.warn.notList", "guard.disableBuiltin");
    return;
  }
  std::vector<std::string> ids;
  std::size_t seen = 0;
  for (const Json& item : value) {
    // The limit counts entries looked at, not ids kept, so duplicates and bad entries use it up
    // too. The entry after the hundredth ends the loop without a warning.
    if (seen++ == 100) break;
    // The length limit is in bytes, so an id with non-ASCII characters reaches 64 sooner.
    if (item.is_string() && !item.get_ref<const std::string&>().empty() &&
        item.get_ref<const std::string&>().size() <= 64) {
      const auto& id = item.get_ref<const std::string&>();
      // A repeated id is dropped silently and the first position is kept: ["a", "b", "a"] gives
      // ["a", "b"].
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    } else {
      warn(warnings, "be.policy.warn.idsOnly", "guard.disableBuiltin");
    }
  }
  out.disable_builtin = std::move(ids);
}

void read_min_action(GuardPolicy& out, const Json& value, Warnings& warnings) {
  if (!value.is_object()) {
    warn(warnings, "be.policy.warn.notObject", "guard.minAction");
    return;
  }
  for (const auto& [grade, action] : value.items()) {
    // Pairs are judged one at a time. {"prod": "block", "other": "warn"} keeps prod and warns
    // about guard.minAction.other, because that grade is not in kGrades.
    if (is_grade(grade) && is_min_action(action)) {
      out.min_action[grade] = action.get<std::string>();
    } else {
      warn(warnings, "be.policy.warn.mustBeMinAction", "guard.minAction." + grade);
    }
  }
}

bool is_one_of(const Json& v, std::initializer_list<std::string_view> texts) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::find(texts.begin(), texts.end(), s) != texts.end();
}

}  // namespace

GuardPolicy parse_guard(const Json& section, Warnings& warnings) {
  GuardPolicy out;
  for (const auto& [key, value] : section.items()) {
    // Switches are looked up first; the pointer leads straight into out, so storing the value
    // needs no further mapping.
    if (auto* f = flag(out, key)) {
      if (value.is_boolean()) {
        *f = value.get<bool>();
      } else {
        warn(warnings, "be.policy.warn.mustBeBool", "guard." + key);
      }
    } else if (key == "rules") {
      read_rules(out, value, warnings);
    } else if (key == "disableBuiltin") {
      read_disable_builtin(out, value, warnings);
    } else if (key == "minAction") {
      read_min_action(out, value, warnings);
    } else if (key == "onUncertain") {
      if (is_one_of(value, {"allow", "confirmOnProd"})) {
        out.on_uncertain = value.get<std::string>();
      } else {
        warn(warnings, "be.policy.warn.mustBeUncertain", "guard.onUncertain");
      }
    } else if (key == "auditCommandText") {
      if (is_one_of(value, {"masked", "hash", "full"})) {
        out.audit_command_text = value.get<std::string>();
      } else {
        warn(warnings, "be.policy.warn.mustBeAuditText", "guard.auditCommandText");
      }
    } else if (key != "agent" && key != "mcp") {
      // The keys agent and mcp are passed over without a warning and without being stored; other
      // unmatched names are reported.
      warn(warnings, "be.policy.warn.unknown", "guard." + key);
    }
  }
  return out;
}

std::vector<std::string> GuardPolicy::locked() const {
  std::vector<std::string> out;
  // Comparing the optional with a bool is false when it is unset, so a lock is listed just for the
  // restricting value. An explicit enabled = false locks nothing.
  if (enabled == true) out.emplace_back("guard.enabled");
  if (block_prod == true) out.emplace_back("guard.blockProd");
  // The names reported are those of the user's settings, which differ from the policy keys:
  // allowUserRules = false locks guard.userRules.
  if (allow_user_rules == false) out.emplace_back("guard.userRules");
  if (allow_disable_builtin == false) out.emplace_back("guard.disabledBuiltin");
  if (allow_exceptions == false) out.emplace_back("guard.exceptions");
  for (const char* grade : kGrades) {
    if (min_action.contains(grade)) out.push_back(std::string("guard.minAction.") + grade);
  }
  if (on_uncertain) out.emplace_back("guard.onUncertain");
  if (!rules.empty()) out.emplace_back("guard.rules");
  return out;
}

GuardPolicyInfo GuardPolicy::info() const {
  GuardPolicyInfo v;
  // Just true is carried over. A policy value of false leaves the field as it was, and to_json
  // then shows null for it, the same as for an unset one.
  if (enabled == true) v.enabled = true;
  if (block_prod == true) v.block_prod = true;
  // An unset permission is shown as allowed, because a policy restricts just what it mentions.
  v.allow_user_rules = allow_user_rules.value_or(true);
  v.allow_disable_builtin = allow_disable_builtin.value_or(true);
  v.allow_exceptions = allow_exceptions.value_or(true);
  v.allow_snooze = allow_snooze.value_or(true);
  v.allow_server_off = allow_server_off.value_or(true);
  v.min_action = min_action;
  v.on_uncertain = on_uncertain;
  v.audit_command_text = audit_command_text.value_or("masked");
  v.rules = rules;
  v.disable_builtin = disable_builtin;
  return v;
}

Json GuardPolicyInfo::to_json() const {
  Json out = Json::object();
  out["enabled"] = enabled ? Json(true) : Json(nullptr);
  out["blockProd"] = block_prod ? Json(true) : Json(nullptr);
  out["allowUserRules"] = allow_user_rules;
  out["allowDisableBuiltin"] = allow_disable_builtin;
  out["allowExceptions"] = allow_exceptions;
  out["allowSnooze"] = allow_snooze;
  out["allowServerOff"] = allow_server_off;
  Json actions = Json::object();
  for (const auto& [grade, action] : min_action) actions[grade] = action;
  out["minAction"] = std::move(actions);
  out["onUncertain"] = on_uncertain ? Json(*on_uncertain) : Json(nullptr);
  out["auditCommandText"] = audit_command_text;
  out["rules"] = Json(rules);
  out["disableBuiltin"] = Json(disable_builtin);
  return out;
}

Json GuardPolicy::to_value() const {
  Json out = Json::object();
  // The table holds pointers to the members, so the optionals are not copied and the unset state
  // can still be told apart.
  const std::pair<const char*, const std::optional<bool>*> flags[] = {
      {"enabled", &enabled},
      {"blockProd", &block_prod},
      {"allowUserRules", &allow_user_rules},
      {"allowDisableBuiltin", &allow_disable_builtin},
      {"allowExceptions", &allow_exceptions},
      {"allowSnooze", &allow_snooze},
      {"allowServerOff", &allow_server_off}};
  for (const auto& [key, value] : flags) {
    // This tests whether a value is present, not whether it is true, so an explicit false is
    // written out and survives being parsed again.
    if (*value) out[key] = **value;
  }
  if (!min_action.empty()) {
    Json actions = Json::object();
    for (const auto& [grade, action] : min_action) actions[grade] = action;
    out["minAction"] = std::move(actions);
  }
  if (on_uncertain) out["onUncertain"] = *on_uncertain;
  if (audit_command_text) out["auditCommandText"] = *audit_command_text;
  if (!rules.empty()) out["rules"] = Json(rules);
  if (!disable_builtin.empty()) out["disableBuiltin"] = Json(disable_builtin);
  return out;
}

// Overwrites the settings that could weaken the guard and leaves block_prod, the rules and the
// other grades as the current policy has them.
GuardPolicy strict_guard(std::optional<GuardPolicy> current) {
  GuardPolicy out = current ? std::move(*current) : GuardPolicy{};
  out.enabled = true;
  out.audit_command_text = "hash";
  out.allow_disable_builtin = false;
  out.allow_exceptions = false;
  out.allow_snooze = false;
  out.allow_server_off = false;
  const auto prod = out.min_action.find("prod");
  // The action for prod is raised to at least typeName: missing, "warn" and "confirm" become
  // "typeName", while "block" is already stricter and stays.
  if (prod == out.min_action.end() || (prod->second != "typeName" && prod->second != "block")) {
    out.min_action["prod"] = "typeName";
  }
  return out;
}

}  // namespace orv_policy::guard
