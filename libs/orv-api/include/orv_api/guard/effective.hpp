// The guard configuration in force: the settings' "guard" section merged with
// the administrator's guard policy and the built-in rules. Computed afresh by
// every guard operation, so an edit of the file or a policy reload counts at
// the next call; only the compiled rule set is cached (by the service, under
// the key of the hashes below).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_guard/model.hpp"
#include "orv_guard/rules.hpp"
#include "orv_policy/guard.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::guard::effective {

using orv_core::Json;
using orv_guard::model::Grade;

// One usable entry of "exceptions".
struct Exc {
  std::string id;
  std::string rule_id;
  std::optional<std::string> server_id;
  bool server_scope = false;
  std::optional<Grade> grade;
  orv_guard::model::Digest sha256{};
  Json entry;
};

struct Eff {
  std::string on_uncertain = "allow";
  bool on_uncertain_locked = false;
  std::vector<std::string> prod_context_patterns;
  std::vector<orv_guard::rules::RuleDef> user_rules;
  std::vector<orv_guard::rules::RuleDef> admin_rules;
  std::vector<Exc> exceptions;
  orv_policy::guard::GuardPolicy policy;
  Json section = Json::object();
  std::string user_hash;
  std::string policy_hash;
  orv_guard::model::GradeActions grade_actions;
  std::map<Grade, orv_guard::model::Action> min_actions;
  std::set<std::string> disabled_builtin;
  std::set<std::string> enabled_builtin;
  std::set<std::string> policy_disabled_builtin;
  bool enabled = true;
  bool enabled_locked = false;
  bool block_prod = false;
  bool block_prod_locked = false;
  bool paste_check = true;
  bool device_rules_everywhere = false;
  // Why the settings could not be read; every value above is then its default.
  std::optional<std::string> settings_error;

  orv_guard::model::RuleSetId rule_set_id() const;
  // "user hash|policy hash|1".
  std::string cache_key() const;
  // grade -> {"critical", "danger", "caution"} -> {"action", "from"}.
  Json table_json() const;
  // Whether the built-in rule takes part in checks ("git.reset-hard" only
  // when opted into; switched off wins).
  bool builtin_on(std::string_view id) const;
};

// From the core's settings store and policy manager. Never fails: settings
// that cannot be loaded count as an empty section (`settings_error`).
Eff effective(const Core& core);
// The same from a section and a policy already in hand.
Eff from_parts(std::optional<Json> section, orv_policy::guard::GuardPolicy policy);

// Whether the guard policy sets anything at all.
bool policy_sets_anything(const orv_policy::guard::GuardPolicy& policy);

std::string user_hash_of(const Json& section);
// The first 6 bytes of SHA-256 over the value's compact JSON text, in hex.
std::string hash12(const Json& value);
std::optional<orv_guard::model::Digest> parse_hex32(std::string_view text);
std::optional<Exc> parse_exception(const Json& entry);

}  // namespace orv_api::guard::effective
