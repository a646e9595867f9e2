/*
 * Turns the model's enums into text and back, writes rule sets, hits and verdicts as JSON, and
 * reads the per-grade action settings. Both directions share one table for each enum, in which a
 * text's position is the enum's value. Unknown text parses to nothing, and the settings readers
 * drop such entries one by one instead of failing.
 */
#include "orv_guard/model.hpp"

#include <utility>

namespace orv_guard::model {
namespace {

// The order here and in the tables below must follow the enumerators: "warn" at index 1 is the
// action whose value is 1. Moving a text changes what is written and what is parsed alike.
constexpr std::string_view kActions[] = {"allow", "warn", "confirm", "typeName", "block"};
constexpr std::string_view kGrades[] = {"prod", "stage", "dev", "test", "local", "unset"};
constexpr std::string_view kSeverities[] = {"caution", "danger", "critical"};
constexpr std::string_view kReasons[] = {"rule",    "prodBlock", "unparseable",
                                         "tooLong", "tooDeep",   "uncertain"};
constexpr std::string_view kRuleSources[] = {"builtin", "user", "admin"};
constexpr std::string_view kSources[] = {"Terminal", "Paste", "Batch", "AiInsert", "Agent", "Mcp"};
constexpr std::string_view kLineMethods[] = {"osc133", "origin", "prompt", "shadow", "whole"};

// The comparison is exact, case included, so "Prod" gives nothing. Casting the index is right only
// for enums that count from 0 without gaps.
template <typename E, std::size_t N>
std::optional<E> find_text(const std::string_view (&texts)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

// The index is not checked, in this and the next five: a new enumerator needs its text in the
// table in the same change.
std::string_view to_text(Action value) { return kActions[static_cast<std::size_t>(value)]; }
std::string_view to_text(Grade value) { return kGrades[static_cast<std::size_t>(value)]; }
std::string_view to_text(Severity value) { return kSeverities[static_cast<std::size_t>(value)]; }
std::string_view to_text(Reason value) { return kReasons[static_cast<std::size_t>(value)]; }
std::string_view to_text(RuleSource value) { return kRuleSources[static_cast<std::size_t>(value)]; }
std::string_view to_text(Source value) { return kSources[static_cast<std::size_t>(value)]; }

std::optional<Action> parse_action(std::string_view text) { return find_text<Action>(kActions, text); }
std::optional<Grade> parse_grade(std::string_view text) { return find_text<Grade>(kGrades, text); }
std::optional<Severity> parse_severity(std::string_view text) {
  return find_text<Severity>(kSeverities, text);
}
std::optional<LineMethod> parse_line_method(std::string_view text) {
  return find_text<LineMethod>(kLineMethods, text);
}

// Both the name and the host are the text given; the other fields keep their defaults.
ServerCtx ServerCtx::unsaved(std::string_view text) {
  ServerCtx ctx;
  ctx.name = std::string(text);
  ctx.host = std::string(text);
  return ctx;
}

orv_core::Json to_json(const RuleSetId& id) {
  orv_core::Json out = orv_core::Json::object();
  out["builtin"] = id.builtin;
  out["userHash"] = id.user_hash;
  out["policyHash"] = id.policy_hash;
  return out;
}

// The message, the line and the list of lines are left out when there are none, not written as
// null, so a reader must allow for missing keys.
orv_core::Json to_json(const Hit& hit) {
  orv_core::Json out = orv_core::Json::object();
  out["ruleId"] = hit.rule_id;
  out["name"] = hit.name;
  out["severity"] = to_text(hit.severity);
  out["source"] = to_text(hit.source);
  out["action"] = to_text(hit.action);
  if (hit.message) out["message"] = *hit.message;
  out["matched"] = hit.matched;
  if (hit.line) out["line"] = *hit.line;
  if (!hit.lines.empty()) out["lines"] = hit.lines;
  return out;
}

orv_core::Json to_json(const Verdict& verdict) {
  orv_core::Json out = orv_core::Json::object();
  out["action"] = to_text(verdict.action);
  if (verdict.reason) out["reason"] = to_text(*verdict.reason);
  out["grade"] = to_text(verdict.grade);
  orv_core::Json hits = orv_core::Json::array();
  for (const Hit& hit : verdict.hits) hits.push_back(to_json(hit));
  out["hits"] = std::move(hits);
  out["ruleSet"] = to_json(verdict.rule_set);
  out["unparseable"] = verdict.unparseable;
  // The doubt is written only for an unparseable verdict; otherwise the key is absent. Its texts
  // are indexed by value too, so they must keep the order of the enumerators.
  if (verdict.unparseable) {
    static constexpr std::string_view kDoubts[] = {"substitution", "input", "pattern", "code", "unclosed"};
    out["doubt"] = kDoubts[static_cast<std::size_t>(verdict.doubt)];
  }
  return out;
}

// Anything but an object gives an empty map, and a bad entry costs only itself: {"prod": "block",
// "qa": "warn", "dev": 3} yields prod alone, as "qa" is no grade and 3 is no string.
std::map<Grade, Action> min_action_from_map(const orv_core::Json& object) {
  std::map<Grade, Action> out;
  if (!object.is_object()) return out;
  for (const auto& [key, value] : object.items()) {
    const auto grade = parse_grade(key);
    // The type is tested before get_ref below, which needs a string.
    if (!grade || !value.is_string()) continue;
    const auto action = parse_action(value.get_ref<const std::string&>());
    if (action) out[*grade] = *action;
  }
  return out;
}

// Reads grade, then severity, then action, as in {"prod": {"danger": "block"}}. A null pointer
// stands for a setting that is not there and gives an empty result.
GradeActions parse_grade_actions(const orv_core::Json* value) {
  GradeActions out;
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [key, inner] : value->items()) {
    const auto grade = parse_grade(key);
    if (!grade || !inner.is_object()) continue;
    for (const auto& [sev_key, action_value] : inner.items()) {
      const auto severity = parse_severity(sev_key);
      if (!severity || !action_value.is_string()) continue;
      const auto action = parse_action(action_value.get_ref<const std::string&>());
      // Stored only once all three names have parsed, so a grade with no valid entry is never
      // touched.
      if (action) out[*grade][*severity] = *action;
    }
  }
  return out;
}

}  // namespace orv_guard::model
