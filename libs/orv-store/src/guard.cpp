/*
 * Filters stored guard settings into a fresh object of known keys. sanitize_guard checks the type
 * of each value and hands lists and maps to the helpers above it, which drop bad items one by one
 * and stop at a fixed number of kept items. sanitize_exception is stricter: one bad required field
 * rejects the whole exception. is_rule_id is the shared test for rule names in both exceptions and
 * the disabled list.
 */
#include "orv_store/guard.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "ai_text.hpp"
#include "orv_core/utf8.hpp"
#include "record.hpp"
#include "settings_read.hpp"
#include "orv_store/text.hpp"

namespace orv_store::guard {
namespace {

using settings::read::field;

constexpr std::array<std::string_view, 6> kGrades{"prod", "stage", "dev", "test", "local", "unset"};
constexpr std::array<std::string_view, 3> kSeverities{"critical", "danger", "caution"};

constexpr std::size_t kMaxPatterns = 20;
constexpr std::size_t kPatternChars = 40;
constexpr std::size_t kMaxUserRules = 200;
constexpr std::size_t kMaxDisabled = 100;
constexpr std::size_t kMaxExceptions = 500;
constexpr std::size_t kExceptionTextChars = 120;

// "unset" is a grade like the others, so actions and exceptions may be tied to it.
bool is_grade(std::string_view s) { return std::ranges::find(kGrades, s) != kGrades.end(); }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text without control characters, cut to its first `max_chars` scalars.
std::string without_controls(std::string_view s, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size() && chars < max_chars;) {
    // Whole characters are copied, so the cut cannot split a UTF-8 sequence, and dropped controls
    // do not count towards the limit.
    const std::size_t start = i;
    const char32_t c = text::decode_next(s, i);
    if (text::is_control(c)) continue;
    out.append(s.substr(start, i - start));
    ++chars;
  }
  return out;
}

Json patterns_of(const Json& stored) {
  Json out = Json::array();
  for (const auto& item : stored) {
    if (out.size() >= kMaxPatterns) break;
    // An item that is not text is read as empty and skipped below.
    const std::string_view raw =
        item.is_string() ? std::string_view(item.get_ref<const std::string&>()) : "";
    // This first pass has no length limit. It removes controls and outer spaces before the cut, so
    // leading spaces do not use up the 40 characters.
    std::string clean(orv_core::utf8::trim_white_space(without_controls(raw, std::string::npos)));
    // Trimmed again after the cut, so that a cut at a space gives the form
    // the next save would keep.
    clean = std::string(orv_core::utf8::trim_white_space(without_controls(clean, kPatternChars)));
    if (clean.empty()) continue;
    // Compared after the cut, so two patterns that share their first 40 characters become one
    // entry.
    if (std::ranges::find(out, Json(clean)) != out.end()) continue;
    out.push_back(std::move(clean));
  }
  return out;
}

Json user_rules_of(const Json& stored) {
  Json out = Json::array();
  for (const auto& item : stored) {
    if (out.size() >= kMaxUserRules) break;
    // A rule is copied whole as long as it has a text id; its other fields pass through as stored.
    if (record::text_member(item, "id")) out.push_back(item);
  }
  return out;
}

Json disabled_of(const Json& stored) {
  Json out = Json::array();
  for (const auto& item : stored) {
    if (out.size() >= kMaxDisabled) break;
    if (!item.is_string()) continue;
    std::string_view id = item.get_ref<const std::string&>();
    // The "+" is removed for the check only and stays in the stored entry, so "+x1" and "x1" are
    // two separate entries. Just one is removed: "++x1" fails because an id cannot start with "+".
    if (id.starts_with('+')) id.remove_prefix(1);
    if (!is_rule_id(id) || std::ranges::find(out, item) != out.end()) continue;
    out.push_back(item);
  }
  return out;
}

Json grade_actions_of(const Json& stored) {
  Json out = Json::object();
  // Walking the known grades and severities, not the stored keys, makes unknown names vanish. A
  // grade left with no valid action is omitted.
  for (std::string_view grade : kGrades) {
    const Json* per = field(stored, grade);
    if (!per || !per->is_object()) continue;
    Json actions = Json::object();
    for (std::string_view sev : kSeverities) {
      if (auto a =
              settings::read::word(*per, sev, {"allow", "warn", "confirm", "typeName", "block"})) {
        actions[std::string(sev)] = std::move(*a);
      }
    }
    if (!actions.empty()) out[std::string(grade)] = std::move(actions);
  }
  return out;
}

Json exceptions_of(const Json& stored) {
  Json out = Json::array();
  for (const auto& item : stored) {
    if (out.size() >= kMaxExceptions) break;
    if (auto e = sanitize_exception(item)) out.push_back(std::move(*e));
  }
  return out;
}

// An integer form is used directly; otherwise a whole number is accepted if it is not negative.
std::optional<Json> notice_of(const Json* value) {
  if (auto n = record::integer_form(value)) return Json(*n);
  const auto w = record::whole(value);
  if (!w || *w < 0) return std::nullopt;
  return record::whole_number_json(*w);
}

}  // namespace

// One to 64 bytes, starting with a lower-case letter or digit: "rm.rf-1" passes, "-rm" and "Rm" do
// not. The empty test must come first because front() needs a character.
bool is_rule_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  const auto lower_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (!lower_or_digit(s.front())) return false;
  return std::ranges::all_of(
      s.substr(1), [&](char c) { return lower_or_digit(c) || c == '-' || c == '.' || c == '_'; });
}

std::optional<Json> sanitize_exception(const Json& value) {
  const std::string* id = record::text_member(value, "id");
  const std::string* rule = record::text_member(value, "ruleId");
  const std::string* scope = record::text_member(value, "scope");
  const std::string* sha = record::text_member(value, "sha256");
  if (!id || id->empty() || id->size() > 64) return std::nullopt;
  if (!rule || !is_rule_id(*rule)) return std::nullopt;
  if (!scope || (*scope != "grade" && *scope != "server")) return std::nullopt;
  if (!sha || sha->size() != 64 || !std::ranges::all_of(*sha, is_hex)) return std::nullopt;
  const std::string* grade = record::text_member(value, "grade");
  const std::string* server = record::text_member(value, "serverId");
  // The scope decides which target field is required. The other one is neither checked nor copied,
  // so a result names exactly one target.
  if (*scope == "grade" && (!grade || !is_grade(*grade))) return std::nullopt;
  if (*scope == "server" && (!server || server->empty() || server->size() > 100)) {
    return std::nullopt;
  }

  Json out = Json::object();
  out["id"] = *id;
  out["ruleId"] = *rule;
  out["scope"] = *scope;
  if (*scope == "grade") {
    out["grade"] = *grade;
  } else {
    out["serverId"] = *server;
  }
  // Upper-case hex passes the check but is stored in lower case, so one digest has one spelling:
  // "AB" becomes "ab".
  std::string digest = *sha;
  std::ranges::transform(digest, digest.begin(), [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  out["sha256"] = std::move(digest);
  // The note and the creation time are optional: a missing note becomes empty text and an unusable
  // time becomes 0, and neither rejects the exception.
  const std::string* note = record::text_member(value, "text");
  out["text"] = without_controls(note ? std::string_view(*note) : "", kExceptionTextChars);
  out["createdAt"] =
      ai_text::integer_part(field(value, "createdAt")).value_or(Json(std::uint64_t{0}));
  return out;
}

// Any object gives a result, even an empty one; only a missing value or another type gives none.
std::optional<Json> sanitize_guard(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  for (std::string_view key :
       {"enabled", "blockProd", "pasteCheck", "deviceRulesEverywhere", "noticeOff"}) {
    if (auto b = settings::read::opt_bool(in, key)) out[std::string(key)] = *b;
  }
  // A list that is present is written even when filtering empties it, so a list that was set stays
  // distinct from one that was never set.
  if (const Json* v = field(in, "prodContextPatterns"); v && v->is_array()) {
    out["prodContextPatterns"] = patterns_of(*v);
  }
  if (auto mode = settings::read::word(in, "onUncertain", {"allow", "confirmOnProd"})) {
    out["onUncertain"] = std::move(*mode);
  }
  if (const Json* v = field(in, "userRules"); v && v->is_array())
    out["userRules"] = user_rules_of(*v);
  if (const Json* v = field(in, "disabledBuiltin"); v && v->is_array()) {
    out["disabledBuiltin"] = disabled_of(*v);
  }
  if (const Json* v = field(in, "gradeActions"); v && v->is_object()) {
    out["gradeActions"] = grade_actions_of(*v);
  }
  if (const Json* v = field(in, "exceptions"); v && v->is_array()) {
    out["exceptions"] = exceptions_of(*v);
  }
  if (auto n = notice_of(field(in, "notice"))) out["notice"] = std::move(*n);
  return out;
}

}  // namespace orv_store::guard
