/*
 * Merges the user's stored guard settings with the administrator's policy into one Eff snapshot
 * that the rest of the guard reads. effective() loads both sides and from_parts() merges them,
 * letting the policy force values, ignore user parts it does not allow and add rules of its own.
 * Two short hashes, one per side, identify the rule set and form the cache key.
 */
#include "orv_api/guard/effective.hpp"

#include "json_read.hpp"
#include "orv_api/core.hpp"
#include "orv_core/hex.hpp"
#include "orv_guard/engine.hpp"
#include "orv_guard/mask.hpp"

namespace orv_api::guard::effective {

using orv_guard::model::Severity;

namespace {

using json_read::member;

// table_json() walks these two lists, so a grade or severity missing here gets no row or cell.
constexpr Grade kGrades[] = {Grade::Prod, Grade::Stage, Grade::Dev, Grade::Test, Grade::Local, Grade::Unset};
constexpr Severity kSeverities[] = {Severity::Critical, Severity::Danger, Severity::Caution};

}  // namespace

// Tells a policy that says something from an empty one, which gets an empty hash. A new policy
// field has to be added here, or a policy that sets only that field looks empty.
bool policy_sets_anything(const orv_policy::guard::GuardPolicy& policy) {
  return policy.enabled || policy.block_prod || policy.allow_user_rules || policy.allow_disable_builtin ||
         policy.allow_exceptions || policy.allow_snooze || policy.allow_server_off || !policy.min_action.empty() ||
         policy.on_uncertain || policy.audit_command_text || !policy.rules.empty() ||
         !policy.disable_builtin.empty();
}


// Keeps the first 6 bytes of the digest, which makes 12 hex digits. Enough to tell versions apart,
// not a full checksum.
std::string hash12(const Json& value) {
  const auto digest = orv_guard::mask::command_sha256(orv_core::json::to_ordered(value));
  return orv_core::hex::encode(std::span(digest).first(6));
}

// Accepts exactly 64 hex digits in either case, two per byte: "1f" gives 1 * 16 + 15 = 31. Another
// length or one bad digit rejects the whole text, so no partly filled digest gets out.
std::optional<orv_guard::model::Digest> parse_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  orv_guard::model::Digest out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// Reads one stored exception. The id, rule, scope and hash must be present as text or the entry is
// dropped; server and grade are optional.
std::optional<Exc> parse_exception(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Json* id = member(entry, "id");
  const Json* rule = member(entry, "ruleId");
  const Json* scope = member(entry, "scope");
  const Json* sha = member(entry, "sha256");
  if (!id || !id->is_string() || !rule || !rule->is_string() || !scope || !scope->is_string() || !sha ||
      !sha->is_string()) {
    return std::nullopt;
  }
  auto digest = parse_hex32(sha->get_ref<const std::string&>());
  if (!digest) return std::nullopt;
  Exc out;
  out.id = id->get<std::string>();
  out.rule_id = rule->get<std::string>();
  // Any scope text other than "server" is read as not tied to one server.
  out.server_scope = scope->get_ref<const std::string&>() == "server";
  if (const Json* server = member(entry, "serverId"); server && server->is_string()) {
    out.server_id = server->get<std::string>();
  }
  if (const Json* grade = member(entry, "grade"); grade && grade->is_string()) {
    out.grade = orv_guard::model::parse_grade(grade->get_ref<const std::string&>());
  }
  out.sha256 = *digest;
  // The raw entry is kept beside the parsed fields.
  out.entry = entry;
  return out;
}

// Hashes the listed settings under short keys. An absent setting is written as null, so it hashes
// the same as a stored null. Settings outside this list, such as "enabled" and "pasteCheck", do
// not alter the hash.
std::string user_hash_of(const Json& section) {
  Json material = Json::object();
  const std::pair<const char*, const char*> keys[] = {
      {"u", "userRules"}, {"d", "disabledBuiltin"}, {"e", "exceptions"},          {"g", "gradeActions"},
      {"dev", "deviceRulesEverywhere"}, {"bp", "blockProd"}, {"pc", "prodContextPatterns"}};
  for (const auto& [short_key, key] : keys) {
    const Json* v = member(section, key);
    material[short_key] = v ? *v : Json(nullptr);
  }
  return hash12(material);
}

Eff from_parts(std::optional<Json> section_in, orv_policy::guard::GuardPolicy policy) {
  Eff eff;
  // Anything that is not an object becomes an empty one, so the lookups below find nothing and the
  // defaults apply.
  eff.section = section_in && section_in->is_object() ? std::move(*section_in) : Json::object();
  const Json& section = eff.section;
  const auto view = policy.info();

  // A policy value wins and is marked locked; only without one does the stored text count.
  if (view.on_uncertain) {
    eff.on_uncertain = *view.on_uncertain;
    eff.on_uncertain_locked = true;
  } else if (const Json* v = member(section, "onUncertain"); v && v->is_string()) {
    eff.on_uncertain = v->get<std::string>();
  }
  if (view.allow_user_rules) {
    if (const Json* rules = member(section, "userRules"); rules && rules->is_array()) {
      eff.user_rules = orv_guard::rules::parse_rules(rules->get_ref<const Json::array_t&>(),
                                                     orv_guard::model::RuleSource::User)
                           .rules;
    }
  }
  // Admin rules do not depend on allow_user_rules.
  eff.admin_rules = orv_guard::rules::parse_rules(Json::array_t(view.rules.begin(), view.rules.end()),
                                                  orv_guard::model::RuleSource::Admin)
                        .rules;
  if (view.allow_disable_builtin) {
    if (const Json* list = member(section, "disabledBuiltin"); list && list->is_array()) {
      for (const Json& item : *list) {
        if (!item.is_string()) continue;
        const auto& text = item.get_ref<const std::string&>();
        // A leading "+" switches on a rule that is off by default, and the rest is its id; plain
        // text switches a rule off. set_builtin() writes this same form.
        if (!text.empty() && text.front() == '+') {
          eff.enabled_builtin.insert(text.substr(1));
        } else {
          eff.disabled_builtin.insert(text);
        }
      }
    }
  }
  // Ids switched off by policy join the user's set as well. builtin_on() tests that set first, so
  // a user's "+" entry cannot bring such a rule back. The separate policy set lets the settings
  // screen show the lock.
  for (const auto& id : view.disable_builtin) {
    eff.policy_disabled_builtin.insert(id);
    eff.disabled_builtin.insert(id);
  }
  if (view.allow_exceptions) {
    if (const Json* list = member(section, "exceptions"); list && list->is_array()) {
      for (const Json& item : *list) {
        // Unreadable exceptions are skipped, so the commands they were meant for are checked as
        // usual.
        if (auto exc = parse_exception(item)) eff.exceptions.push_back(std::move(*exc));
      }
    }
  }
  eff.grade_actions = orv_guard::model::parse_grade_actions(member(section, "gradeActions"));
  Json min = Json::object();
  for (const auto& [grade, action] : view.min_action) min[grade] = action;
  eff.min_actions = orv_guard::model::min_action_from_map(min);
  // Taken from the stored section, including parts the policy made us ignore above. A change in
  // what the policy allows shows up in the policy hash instead.
  eff.user_hash = user_hash_of(section);
  eff.policy_hash = policy_sets_anything(policy) ? hash12(view.to_json()) : std::string();
  // The policy can only force the guard on. Otherwise the user's flag decides, and a missing flag
  // means on.
  if (view.enabled == true) {
    eff.enabled = true;
    eff.enabled_locked = true;
  } else {
    eff.enabled = json_read::flag_of(section, "enabled").value_or(true);
  }
  // Same pattern, but a missing flag means off.
  if (view.block_prod == true) {
    eff.block_prod = true;
    eff.block_prod_locked = true;
  } else {
    eff.block_prod = json_read::flag_of(section, "blockProd").value_or(false);
  }
  eff.paste_check = json_read::flag_of(section, "pasteCheck").value_or(true);
  eff.device_rules_everywhere = json_read::flag_of(section, "deviceRulesEverywhere").value_or(false);
  if (const Json* list = member(section, "prodContextPatterns"); list && list->is_array()) {
    for (const Json& item : *list) {
      if (item.is_string()) eff.prod_context_patterns.push_back(item.get<std::string>());
    }
  }
  // Moved last, since the policy is still read for its hash above.
  eff.policy = std::move(policy);
  return eff;
}

// A failed load does not stop the guard: the defaults and the policy still apply, and the error
// text travels along in settings_error.
Eff effective(const Core& core) {
  std::optional<Json> section;
  std::optional<std::string> error;
  if (auto loaded = core.settings.load()) {
    section = std::move(loaded->guard);
  } else {
    error = loaded.error().display();
  }
  Eff eff = from_parts(std::move(section), core.policy->guard_rules());
  eff.settings_error = std::move(error);
  return eff;
}

orv_guard::model::RuleSetId Eff::rule_set_id() const { return {1, user_hash, policy_hash}; }

// Built from the same parts as rule_set_id(), including the constant 1, so a key changes whenever
// that id does.
std::string Eff::cache_key() const { return user_hash + "|" + policy_hash + "|1"; }

// Off wins over on. Rules are on unless listed, except git.reset-hard, which needs an explicit
// opt-in.
bool Eff::builtin_on(std::string_view id) const {
  const std::string key(id);
  if (disabled_builtin.contains(key)) return false;
  return id != "git.reset-hard" || enabled_builtin.contains(key);
}

// Shows the action for each pair of grade and severity, and where it came from. GuardMode::Default
// keeps any single server's own mode out of the table.
Json Eff::table_json() const {
  Json out = Json::object();
  for (Grade grade : kGrades) {
    Json row = Json::object();
    for (Severity severity : kSeverities) {
      const auto cell = orv_guard::engine::action_cell(
          severity, grade, {grade_actions, min_actions, std::nullopt, orv_guard::model::GuardMode::Default,
                            block_prod, false});
      row[std::string(orv_guard::model::to_text(severity))] =
          Json{{"action", orv_guard::model::to_text(cell.action)}, {"from", cell.from}};
    }
    out[std::string(orv_guard::model::to_text(grade))] = std::move(row);
  }
  return out;
}

}  // namespace orv_api::guard::effective
