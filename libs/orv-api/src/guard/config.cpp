/*
 * Backs the settings screen for guard rules: it lists them, saves the user's own, switches
 * built-in ones and tries rules against sample lines. Each call starts from a fresh effective()
 * snapshot, which joins stored settings with policy. The two writers check the policy first,
 * change the stored section through update_settings() and call after_write() only when that
 * succeeded. Listing and testing store nothing.
 */
#include "orv_api/guard/config.hpp"

#include <algorithm>

#include "json_read.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::guard {

using orv_guard::model::RuleSource;

namespace {

using json_read::member;
using json_read::text_of;

// An absent text is never a match, so callers can dereference it after a true result.
bool one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> words) {
  return text && std::find(words.begin(), words.end(), *text) != words.end();
}

// {"ok": false, "rules": the stored list, "errors": [], "error"}.
Json save_refused(Json before, const GuardError& error) {
  return Json{{"ok", false}, {"rules", std::move(before)}, {"errors", Json::array()}, {"error", error.to_json()}};
}

}  // namespace

namespace config {

// Makes a displayable rule out of an entry that cannot be used as it stands. Unknown choices fall
// back to the mildest or simplest one, so a severity of "high" shows as "caution". It is always
// disabled, since such an entry does not run.
Json lenient(const Json& value, std::string_view id) {
  Json out = Json::object();
  out["id"] = id;
  const auto name = text_of(value, "name");
  out["name"] = name ? *name : std::string(id);
  out["enabled"] = false;
  const auto severity = text_of(value, "severity");
  out["severity"] = one_of(severity, {"caution", "danger", "critical"}) ? *severity : "caution";
  const auto mode = text_of(value, "mode");
  out["mode"] = one_of(mode, {"text", "regex", "command"}) ? *mode : "text";
  // Copied only when they are text, so the editor can show what was typed without guessing at
  // missing parts.
  for (std::string_view key : {"pattern", "program", "message"}) {
    if (auto text = text_of(value, key)) out[std::string(key)] = *text;
  }
  return out;
}

}  // namespace config

// Lists built-in, user and admin rules with their lock and on state. Broken user entries stay in
// the list with an error, so the user can see and repair them.
Json GuardService::rules_view() const {
  const auto eff = effective();
  const auto view = eff.policy.info();
  Json builtin = Json::array();
  for (const auto& rule : orv_guard::builtin::defs()) {
    const bool on = eff.builtin_on(rule.id);
    // Locked when the policy forbids switching built-ins at all, or has itself switched this one
    // off. set_builtin refuses under the same condition.
    const bool locked = !view.allow_disable_builtin || eff.policy_disabled_builtin.contains(rule.id);
    Json value = rule.to_value();
    value["enabled"] = on;
    builtin.push_back(view_of(std::move(value), "builtin", locked, on, std::nullopt));
  }
  Json user = Json::array();
  if (const Json* stored = member(eff.section, "userRules"); stored && stored->is_array()) {
    // Ids already listed. The first usable entry with an id wins; a second one with id "a" is
    // shown switched off with an error. Entries that fail to parse do not reserve their id.
    std::vector<std::string> shown;
    for (const Json& element : *stored) {
      auto parsed = orv_guard::rules::parse_rule(element, RuleSource::User);
      if (!parsed) {
        user.push_back(view_of(config::lenient(element, text_of(element, "id").value_or("")), "user", false, false,
                               parsed.error()));
      } else if (std::find(shown.begin(), shown.end(), parsed->id) != shown.end()) {
        user.push_back(view_of(config::lenient(element, parsed->id), "user", false, false,
                               orv_i18n::Msg("be.api.guard.ruleIdExists").render()));
      } else {
        shown.push_back(parsed->id);
        // When the policy denies user rules they stay visible but locked and off, whatever their
        // own flag says.
        user.push_back(view_of(parsed->to_value(), "user", !view.allow_user_rules,
                               parsed->enabled && view.allow_user_rules, std::nullopt));
      }
    }
  }
  Json admin = Json::array();
  for (const auto& rule : eff.admin_rules) admin.push_back(view_of(rule.to_value(), "admin", true, true, std::nullopt));
  return Json{{"builtin", std::move(builtin)},
              {"user", std::move(user)},
              {"admin", std::move(admin)},
              {"ruleSet", orv_guard::model::to_json(eff.rule_set_id())}};
}

// Replaces the whole user list. Valid rules are saved even when others are rejected: of three
// rules with a bad second one, two are stored, "ok" is false and "errors" has one item. A refusal
// stores nothing and returns the old list.
Json GuardService::save_rules(const Json& list) {
  const auto eff = effective();
  const Json* stored = member(eff.section, "userRules");
  // Taken before any write, so a refusal can give the page back what is still stored.
  Json before = stored ? *stored : Json::array();
  if (!eff.policy.info().allow_user_rules) {
    return save_refused(std::move(before), GuardError::of("policy", "be.api.guard.userRulesDenied"));
  }
  if (!list.is_array()) {
    return save_refused(std::move(before), GuardError::of("invalid", "be.api.guard.rulesListRequired"));
  }
  const auto parsed = orv_guard::rules::parse_rules(list.get_ref<const Json::array_t&>(), RuleSource::User);
  Json rules = Json::array();
  for (const auto& rule : parsed.rules) rules.push_back(rule.to_value());
  // Captured by reference and copied into the section, so the same list is still there for the
  // reply.
  auto written = update_settings([&](Json& section) { section["userRules"] = rules; });
  if (!written) return save_refused(std::move(before), GuardError{written.error().message, "invalid"});
  after_write(written->first, written->second);
  Json errors = Json::array();
  for (const auto& rejection : parsed.rejections) {
    // The id is null when the rejected entry had none to report; the index still tells the page
    // which entry it was.
    errors.push_back(Json{{"index", rejection.index},
                          {"id", rejection.id ? Json(*rejection.id) : Json(nullptr)},
                          {"message", rejection.message}});
  }
  return Json{{"ok", errors.empty()}, {"rules", std::move(rules)}, {"errors", std::move(errors)}};
}

// Stores only departures from the default. A rule that is normally on is listed by id when off,
// while git.reset-hard is normally off and is listed as "+git.reset-hard" when on.
std::expected<void, GuardError> GuardService::set_builtin(const std::string& rule_id, bool on) {
  const auto eff = effective();
  const auto& all = orv_guard::builtin::all();
  if (std::none_of(all.begin(), all.end(), [&](const auto& rule) { return rule.id == rule_id; })) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.unknownBuiltin"));
  }
  if (!eff.policy.info().allow_disable_builtin || eff.policy_disabled_builtin.contains(rule_id)) {
    return std::unexpected(GuardError::of("policy", "be.api.guard.ruleChangeDenied"));
  }
  const std::string opted = "+" + rule_id;
  auto written = update_settings([&](Json& section) {
    Json list = Json::array();
    // Works on the section handed in, not on the earlier snapshot. Both spellings of the id are
    // dropped first, so repeated calls leave no duplicates or contradictions: switching
    // git.reset-hard off turns ["a", "+git.reset-hard"] into ["a"].
    if (const Json* current = member(section, "disabledBuiltin"); current && current->is_array()) {
      for (const Json& item : *current) {
        if (item.is_string() && item != rule_id && item != opted) list.push_back(item);
      }
    }
    if (rule_id == "git.reset-hard") {
      if (on) list.push_back(opted);
    } else if (!on) {
      list.push_back(rule_id);
    }
    section["disabledBuiltin"] = std::move(list);
  });
  if (!written) return std::unexpected(GuardError{written.error().message, "invalid"});
  after_write(written->first, written->second);
  return {};
}

// Dry run for the rule editor: it goes straight to the engine, with no ticket and no audit entry.
Json GuardService::test_rows(const Json& request) const {
  const auto eff = effective();
  std::vector<std::string> lines;
  if (const Json* given = member(request, "lines"); given && given->is_array()) {
    for (const Json& line : *given) {
      if (line.is_string()) lines.push_back(line.get<std::string>());
      // Caps the work at 200 lines. Entries that are not text are skipped and do not count.
      if (lines.size() == 200) break;
    }
  }
  orv_guard::model::ServerCtx server;
  // A server id wins over a grade. A grade that cannot be parsed is treated as Unset.
  if (auto id = text_of(request, "serverId")) {
    server = server_ctx(eff, id);
  } else if (auto grade_text = text_of(request, "grade")) {
    server.grade = orv_guard::model::parse_grade(*grade_text).value_or(orv_guard::model::Grade::Unset);
  }
  auto config = rule_config(eff);
  if (const Json* draft = member(request, "draftRules"); draft && draft->is_array()) {
    // Drafts replace the saved user rules instead of adding to them, so an edited rule is not
    // tested next to its old version. Rejected drafts are left out without an error here.
    config.user_rules = orv_guard::rules::parse_rules(draft->get_ref<const Json::array_t&>(), RuleSource::User).rules;
  }
  // Compiled once and shared by all the lines.
  const auto rules = orv_guard::engine::RuleSet::compile(std::move(config));
  const bool checking = eff.enabled && server.guard != orv_guard::model::GuardMode::Off;
  Json rows = Json::array();
  for (const auto& line : lines) {
    orv_guard::model::Verdict verdict;
    // With the guard off, in general or for this server, there is still one row per line, so rows
    // keep matching the input, but the rules are not applied.
    if (checking) {
      // The default context brings in nothing from a live session, such as a snooze.
      verdict = orv_guard::engine::check(rules, line, server, orv_guard::model::GuardContext{});
    } else {
      verdict.grade = server.grade;
      verdict.rule_set = rules.id();
    }
    Json hits = Json::array();
    for (const auto& hit : verdict.hits) hits.push_back(orv_guard::model::to_json(hit));
    Json row = Json::object();
    row["line"] = line;
    row["action"] = orv_guard::model::to_text(verdict.action);
    row["unparseable"] = verdict.unparseable;
    row["hits"] = std::move(hits);
    if (verdict.reason) row["reason"] = orv_guard::model::to_text(*verdict.reason);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orv_api::guard
