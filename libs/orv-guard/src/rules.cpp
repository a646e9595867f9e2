/*
 * Turns JSON rule entries into checked RuleDef values and writes them back as JSON. parse_rules
 * walks the array and hands entries to parse_rule, which stops at the first problem and returns it
 * as a rendered message; parse_rules records that as a rejection and goes on, so one bad entry
 * does not lose the others. The id is checked against the prefix of its source before the
 * remaining fields are read. List fields go through str_list, and the pattern of a regex rule must
 * pass compile_regex. to_value writes the member names and spellings that parse_rule reads.
 */
#include "orv_guard/rules.hpp"

#include <utility>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/guard.hpp"
#include "orv_store/text.hpp"

namespace orv_guard::rules {
namespace {

using orv_core::Json;
using orv_i18n::Msg;

// kMaxId counts bytes, since check_id compares size(), while the name, text, program, regex and
// list entry limits count characters through count_chars. kMaxMessage cuts the text; going over
// one of the others is an error.
constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxName = 80;
constexpr std::size_t kMaxText = 200;
constexpr std::size_t kMaxMessage = 200;
constexpr std::size_t kMaxProgram = 100;
constexpr std::size_t kMaxRegex = 500;
constexpr std::size_t kMaxListEntries = 50;
constexpr std::size_t kMaxListEntry = 100;

// std::unexpected converts to an expected of whatever value type, so parsers with different
// results can return fail(...) directly.
std::unexpected<std::string> fail(std::string_view key) {
  return std::unexpected(Msg(key).render());
}
template <class T>
std::unexpected<std::string> fail(std::string_view key, std::string_view name, const T& value) {
  return std::unexpected(Msg(key).arg(name, value).render());
}

// The pointer aims into object and lasts no longer than it does. A member present with the value
// null gives a pointer, not nullptr, so "flags": null fails in str_list as not being an array.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type counts as absent: "name": 5 ends in the same length error as no name at
// all.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A builtin rule gets the empty prefix, which every id starts with, so check_id then asks for no
// prefix.
std::string_view prefix_of(RuleSource source) {
  switch (source) {
    case RuleSource::User:
      return "user.";
    case RuleSource::Admin:
      return "admin.";
    case RuleSource::Builtin:
      break;
  }
  return "";
}

// These spellings must stay the ones parse_rule accepts for "mode", or a rule written by to_value
// could not be read back.
std::string_view to_text(RuleMode mode) {
  switch (mode) {
    case RuleMode::Command:
      return "command";
    case RuleMode::Regex:
      return "regex";
    case RuleMode::Text:
      break;
  }
  return "text";
}

// Where the pattern opens a construct that only backtracking can decide.
bool needs_backtracking(std::string_view p) {
  // Inside a class "(" and "?" are literal, so "[(?=]" opens no lookahead.
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {  // literal up to \E
        const std::size_t end = p.find("\\E", i + 2);
        // With no \E the literal runs to the end of the pattern, so nothing further can open a
        // group.
        if (end == std::string_view::npos) return false;
        // end + 1 is the E of \E, and the loop's ++i steps past it: in "\Qa\E(b)" end is 3, i
        // becomes 4, and reading goes on at the "(" at 5.
        i = end + 1;
        continue;
      }
      // \g<..>, \g'..' and \g{-n} are calls or references.
      if (!in_class && i + 1 < p.size() && p[i + 1] == 'g') return true;
      // Passes over the escaped character, so that "\(" and "\[" open nothing.
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      // The "^" has to be stepped over first: in "[^](?=]" both "^" and "]" are passed, and "(?="
      // is then read as class members up to the last "]".
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
      continue;
    }
    if (c != '(' || i + 1 >= p.size()) continue;
    const std::string_view rest = p.substr(i + 1);
    if (rest.starts_with("*")) return true;  // verbs and (*positive_lookahead: ...)
    if (!rest.starts_with("?")) continue;
    const std::string_view q = rest.substr(1);
    if (q.empty()) continue;
    const char k = q.front();
    // Lookaheads, conditionals, callouts and calls to a group, such as "(?=", "(?(", "(?R" and
    // "(?1". Plain groups "(?:" and option groups "(?i)" fall through.
    if (k == '=' || k == '!' || k == 'R' || k == '&' || k == 'C' || k == '(' ||
        (k >= '0' && k <= '9') || k == '+') {
      return true;
    }
    // The digit tells a relative call such as "(?-1)" from "(?-i)", which turns an option off and
    // is allowed.
    if (k == '-' && q.size() > 1 && q[1] >= '0' && q[1] <= '9') return true;
    // Two characters are needed here, because "(?<name>" and "(?P<name>" are ordinary named groups
    // and must pass.
    if (q.starts_with("<=") || q.starts_with("<!") || q.starts_with("P>") || q.starts_with("P=")) {
      return true;
    }
  }
  return false;
}

// Hands back no id, just success, after which parse_rule may read the member again without a test.
// An id that is nothing but its prefix, such as "user.", is refused, and the one message covers
// every cause.
std::expected<void, std::string> check_id(const Json& value, RuleSource source) {
  const std::string_view prefix = prefix_of(source);
  const auto id = string_member(value, "id");
  if (!id || id->empty() || id->size() > kMaxId || !orv_store::guard::is_rule_id(*id) ||
      !id->starts_with(prefix) || id->size() == prefix.size()) {
    return fail("be.guard.rules.idInvalid", "prefix", prefix);
  }
  return {};
}

// Never fails: control characters other than newlines are dropped, and copying stops once
// kMaxMessage characters are kept. Dropped characters do not count towards that limit.
std::string clean_message(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < kMaxMessage;) {
    std::size_t len = 1;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    if (c == '\n' || !orv_store::text::is_control(c)) {
      out.append(text.substr(i, len));
      ++kept;
    }
    i += len;
  }
  return out;
}

}  // namespace

// A missing list is an empty one, but a single bad entry fails the whole list. Order and repeated
// entries are kept. label_key names the message that stands for the field in the error text.
std::expected<std::vector<std::string>, std::string> str_list(const Json* value,
                                                              std::string_view label_key) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  const std::string what = Msg(label_key).render();
  if (!value->is_array()) return fail("be.guard.rules.listRequired", "what", what);
  if (value->size() > kMaxListEntries) {
    return std::unexpected(
        Msg("be.guard.rules.listTooLong").arg("what", what).arg("max", kMaxListEntries).render());
  }
  for (const Json& entry : *value) {
    if (!entry.is_string()) return fail("be.guard.rules.textOnly", "what", what);
    // The view points into the string held by entry, which is why get_ref is used: a view of a
    // temporary copy would dangle. Length is measured after trimming, so 100 characters with a
    // space on each side still pass.
    const std::string_view text = orv_core::utf8::trim_white_space(entry.get_ref<const std::string&>());
    if (text.empty() || orv_core::utf8::count_chars(text) > kMaxListEntry ||
        orv_store::text::has_control(text)) {
      return fail("be.guard.rules.itemInvalid", "what", what);
    }
    out.emplace_back(text);
  }
  return out;
}

// The length and the syntax scan come before compiling, so text refused by either never reaches
// Pattern::compile.
std::expected<std::shared_ptr<const orv_core::pattern::Pattern>, std::string> compile_regex(
    std::string_view pattern) {
  if (orv_core::utf8::count_chars(pattern) > kMaxRegex) {
    return fail("be.guard.rules.regexTooLong", "max", kMaxRegex);
  }
  if (needs_backtracking(pattern)) return fail("be.guard.rules.regexInvalid");
  auto compiled = orv_core::pattern::Pattern::compile(pattern, kRuleMatchLimit);
  // needs_backtracking steps over escapes such as \1, so a back reference written that way is left
  // to the compiled pattern's own count. The test of compiled has to come first, as a failed
  // compile holds no pattern to ask.
  if (!compiled || (*compiled)->back_references() > 0) return fail("be.guard.rules.regexInvalid");
  return std::shared_ptr<const orv_core::pattern::Pattern>(std::move(*compiled));
}

std::expected<RuleDef, std::string> parse_rule(const Json& value, RuleSource source) {
  if (!value.is_object()) return fail("be.guard.rules.notObject");
  if (auto id = check_id(value, source); !id) return std::unexpected(std::move(id.error()));

  RuleDef rule;
  rule.source = source;
  // check_id has succeeded, so the member is known to be a string.
  rule.id = *string_member(value, "id");

  // name is a view into name_raw, so the string needs a variable of its own that outlives the
  // checks.
  const std::string name_raw = string_member(value, "name").value_or("");
  const std::string_view name = orv_core::utf8::trim_white_space(name_raw);
  const std::size_t name_chars = orv_core::utf8::count_chars(name);
  if (name_chars < 1 || name_chars > kMaxName || orv_store::text::has_control(name)) {
    return fail("be.guard.rules.nameLength", "max", kMaxName);
  }
  rule.name = std::string(name);

  const auto severity = model::parse_severity(string_member(value, "severity").value_or(""));
  if (!severity) return fail("be.guard.rules.severityInvalid");
  rule.severity = *severity;

  const std::string mode = string_member(value, "mode").value_or("");
  if (mode == "command") {
    rule.mode = RuleMode::Command;
  } else if (mode == "regex") {
    rule.mode = RuleMode::Regex;
  } else if (mode == "text") {
    rule.mode = RuleMode::Text;
  } else {
    return fail("be.guard.rules.modeInvalid");
  }

  // Scope is optional: when it is absent or "command", the rule keeps the scope RuleDef starts
  // with.
  if (const auto scope = string_member(value, "scope")) {
    if (*scope == "raw") {
      rule.scope = RuleScope::Raw;
    } else if (*scope != "command") {
      return fail("be.guard.rules.scopeInvalid");
    }
  }

  // Both are stored whatever the mode, and the switch below checks the one the mode depends on.
  // The pattern keeps its outer spaces; the program is trimmed, so one made of spaces becomes
  // empty and fails.
  rule.pattern = string_member(value, "pattern");
  if (const auto program = string_member(value, "program")) {
    rule.program = std::string(orv_core::utf8::trim_white_space(*program));
  }

  switch (rule.mode) {
    case RuleMode::Text:
      if (!rule.pattern || rule.pattern->empty()) return fail("be.guard.rules.textEmpty");
      if (orv_core::utf8::count_chars(*rule.pattern) > kMaxText) {
        return fail("be.guard.rules.textTooLong", "max", kMaxText);
      }
      break;
    case RuleMode::Regex:
      if (!rule.pattern || rule.pattern->empty()) return fail("be.guard.rules.regexEmpty");
      // The compiled pattern is dropped at once, as the rule carries the text; compiling here
      // proves that the text is usable.
      if (auto compiled = compile_regex(*rule.pattern); !compiled) {
        return std::unexpected(std::move(compiled.error()));
      }
      break;
    case RuleMode::Command:
      if (!rule.program || rule.program->empty() ||
          orv_core::utf8::count_chars(*rule.program) > kMaxProgram) {
        return fail("be.guard.rules.programInvalid");
      }
      break;
  }

  auto grades = str_list(member(value, "grades"), "be.guard.rules.field.grades");
  if (!grades) return std::unexpected(std::move(grades.error()));
  for (const std::string& text : *grades) {
    const auto grade = model::parse_grade(text);
    if (!grade) return fail("be.guard.rules.gradeInvalid");
    rule.grades.push_back(*grade);
  }

  if (const Json* actions = member(value, "actions")) {
    if (!actions->is_object()) return fail("be.guard.rules.actionsNotObject");
    for (const auto& [key, action_value] : actions->items()) {
      const auto grade = model::parse_grade(key);
      if (!grade) return fail("be.guard.rules.actionsGradeInvalid");
      // An action that is not a string becomes nullopt and so shares the error of an unknown
      // action.
      const auto action = action_value.is_string()
                              ? model::parse_action(action_value.get_ref<const std::string&>())
                              : std::nullopt;
      if (!action) return fail("be.guard.rules.actionInvalid");
      rule.actions[*grade] = *action;
    }
  }

  rule.message = clean_message(string_member(value, "message").value_or(""));

  // An admin rule is on whatever its entry says, so "enabled": false has no effect there. For
  // other sources a missing or non-boolean value leaves the default.
  if (source == RuleSource::Admin) {
    rule.enabled = true;
  } else if (const Json* enabled = member(value, "enabled"); enabled && enabled->is_boolean()) {
    rule.enabled = enabled->get<bool>();
  }

  // Each key names the JSON member and also ends its label's message key, so a new row needs a
  // matching "be.guard.rules.field." message. The pointers aim into the local rule and must be
  // used before it is returned.
  const std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"flags", &rule.flags},
      {"flagsExclude", &rule.flags_exclude},
      {"args", &rule.args},
      {"argsExclude", &rule.args_exclude},
      {"needsProgram", &rule.needs_program},
      {"serverTags", &rule.server_tags},
  };
  for (const auto& [key, target] : lists) {
    const std::string label = std::string("be.guard.rules.field.") + key;
    auto list = str_list(member(value, key), label);
    if (!list) return std::unexpected(std::move(list.error()));
    *target = std::move(*list);
  }
  return rule;
}

// Accepted rules keep their input order, and each rejection carries the entry's position in the
// input, not among the accepted rules.
ParsedRules parse_rules(const Json::array_t& entries, RuleSource source) {
  ParsedRules out;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Json& entry = entries[index];
    std::optional<std::string> id;
    // Read before validation so that a rejection can name the entry; it may be an id that check_id
    // refuses.
    if (entry.is_object()) id = string_member(entry, "id");
    auto reject = [&](std::string message) {
      out.rejections.push_back(RuleRejection{index, id, std::move(message)});
    };
    // Rejected entries take up no room. Once the limit is reached, the remaining entries are
    // reported one by one without being parsed.
    if (out.rules.size() >= kMaxRules) {
      reject(Msg("be.guard.rules.tooMany").arg("max", kMaxRules).render());
      continue;
    }
    auto rule = parse_rule(entry, source);
    if (!rule) {
      reject(std::move(rule.error()));
      continue;
    }
    bool duplicate = false;
    // The first accepted rule keeps the id. Rejected entries are not compared, so a broken
    // "user.a" does not block a good one later.
    for (const RuleDef& kept : out.rules) duplicate = duplicate || kept.id == rule->id;
    if (duplicate) {
      reject(Msg("be.guard.rules.duplicateId").render());
      continue;
    }
    out.rules.push_back(std::move(*rule));
  }
  return out;
}

// Unset and empty members are left out, which parse_rule reads back as the same state. "source" is
// written for the reader of the JSON; parse_rule takes it as a parameter instead.
Json RuleDef::to_value() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["enabled"] = enabled;
  out["severity"] = model::to_text(severity);
  out["mode"] = to_text(mode);
  if (pattern) out["pattern"] = *pattern;
  if (program) out["program"] = *program;
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"flags", &flags},       {"flagsExclude", &flags_exclude}, {"args", &args},
      {"argsExclude", &args_exclude}, {"needsProgram", &needs_program},
  };
  for (const auto& [key, list] : lists) {
    if (!list->empty()) out[key] = *list;
  }
  out["scope"] = scope == RuleScope::Raw ? "raw" : "command";
  if (!grades.empty()) {
    Json names = Json::array();
    for (const Grade grade : grades) names.push_back(model::to_text(grade));
    out["grades"] = std::move(names);
  }
  if (!server_tags.empty()) out["serverTags"] = server_tags;
  if (!actions.empty()) {
    Json table = Json::object();
    for (const auto& [grade, action] : actions) table[std::string(model::to_text(grade))] = model::to_text(action);
    out["actions"] = std::move(table);
  }
  if (!message.empty()) out["message"] = message;
  out["source"] = model::to_text(source);
  return out;
}

}  // namespace orv_guard::rules
