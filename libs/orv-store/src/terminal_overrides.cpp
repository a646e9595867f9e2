/*
 * Reduces a JSON object of terminal overrides to the entries that pass their rules. Keys from
 * kOverrideKeys go through the same cleaners as the main settings, while env, startupCommands,
 * startupDelayMs and startDir have rules of their own. A bad entry is dropped without affecting
 * the others, and unknown keys are left out. When nothing remains the result is nullopt rather
 * than an empty object.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "orv_store/jsx.hpp"
#include "orv_store/terminal.hpp"
#include "record.hpp"
#include "terminal_rules.hpp"

namespace orv_store::terminal {
namespace {

bool has_line_break_or_nul(std::string_view s) {
  // The length is given because the literal starts with NUL; without it the view would be empty
  // and match nothing.
  return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

bool valid_env_name(std::string_view n) {
  if (n.empty() || n.size() > 128) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(n.front())) return false;
  return std::all_of(n.begin(), n.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::optional<Json> sanitize_env(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  Json out = Json::array();
  std::vector<std::string> names;
  for (const Json& e : *value) {
    // The cap counts accepted entries, so refused ones do not use up places.
    if (out.size() == 32) break;
    const std::string* name = record::text_member(e, "name");
    const std::string* val = record::text_member(e, "value");
    if (!name || !val || !valid_env_name(*name)) continue;
    if (jsx::utf16_len(*val) > 1024 || has_line_break_or_nul(*val)) continue;
    // The first accepted entry wins for a repeated name. Case matters, so PATH and Path both stay.
    if (std::find(names.begin(), names.end(), *name) != names.end()) continue;
    names.push_back(*name);
    Json entry = Json::object();
    entry["name"] = *name;
    entry["value"] = *val;
    out.push_back(std::move(entry));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> sanitize_startup_commands(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *value) {
    if (out.size() == 20) break;
    if (!e.is_string()) continue;
    const std::string_view t = jsx::js_trim(e.get_ref<const std::string&>());
    // The checks run on the trimmed text: "ls\n" is kept as "ls", while a line break inside a
    // command refuses it. Repeated commands stay, in input order.
    if (t.empty() || jsx::utf16_len(t) > 1000 || has_line_break_or_nul(t)) continue;
    out.emplace_back(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> sanitize_start_dir(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view t = jsx::js_trim(value->get_ref<const std::string&>());
  if (t.empty() || jsx::utf16_len(t) > 1024) return std::nullopt;
  for (char c : t) {
    // Without the cast, bytes of non-ASCII UTF-8 would be negative where char is signed and would
    // be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::string(t);
}

std::optional<Json> sanitize_terminal_overrides(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  Json out = Json::object();
  // Every key in kOverrideKeys must also be in FIELDS, because the result of find_field is used
  // without a null test.
  for (std::string_view key : kOverrideKeys) {
    // A null (a cleared font size) carries no override.
    auto cleaned = find_field(key)->clean(record::member(in, key));
    if (cleaned && !cleaned->is_null()) out[std::string(key)] = std::move(*cleaned);
  }
  if (auto env = sanitize_env(record::member(in, "env"))) out["env"] = std::move(*env);
  if (auto cmds = sanitize_startup_commands(record::member(in, "startupCommands"))) {
    Json list = Json::array();
    for (auto& c : *cmds) list.push_back(std::move(c));
    out["startupCommands"] = std::move(list);
  }
  // A delay of 0 is a value like any other and is kept as an override.
  if (auto delay = rules::whole_in(record::member(in, "startupDelayMs"), 0, 10000)) {
    out["startupDelayMs"] = std::move(*delay);
  }
  if (auto dir = sanitize_start_dir(record::member(in, "startDir"))) out["startDir"] = *dir;
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orv_store::terminal
