#include "audit.hpp"

#include <set>

#include "json_read.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/effective.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_guard/mask.hpp"

namespace orv_api::guard {

namespace audit {

std::string_view source_name(orv_guard::model::Source source) {
  static constexpr std::string_view kNames[] = {"terminal", "paste", "batch", "aiInsert", "agent", "mcp"};
  return kNames[static_cast<std::size_t>(source)];
}

Json hits_json(const std::vector<orv_guard::model::Hit>& hits) {
  Json out = Json::array();
  for (const auto& hit : hits) {
    Json item = Json::object();
    item["ruleId"] = hit.rule_id;
    item["severity"] = orv_guard::model::to_text(hit.severity);
    item["source"] = orv_guard::model::to_text(hit.source);
    item["action"] = orv_guard::model::to_text(hit.action);
    if (hit.line) item["line"] = *hit.line;
    out.push_back(std::move(item));
  }
  return out;
}

void command_fields(const orv_policy::guard::GuardPolicy& policy, std::string_view command,
                    const orv_guard::model::Digest& digest, Json& fields) {
  fields["commandSha256"] = orv_guard::mask::sha256_hex(digest);
  const std::string mode = policy.info().audit_command_text;
  if (mode == "hash") return;
  if (mode == "full") {
    fields["command"] = std::string(command);
  } else {
    fields["command"] = orv_guard::mask::mask_limited(command, 200);
  }
}

std::size_t line_count(std::string_view command) {
  if (command.empty()) return 0;
  std::size_t n = 1;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '\n' && i + 1 < command.size()) ++n;
  }
  return n;
}

void audit(orv_core::audit::Audit& sink, orv_core::audit::Level level, std::string_view event,
           const std::optional<std::string>& session_id, std::optional<Json> server, Json fields) {
  orv_core::audit::AuditFields common;
  common.conn_id = session_id;
  common.server = std::move(server);
  common.detail = std::move(fields);
  sink.log(level, event, std::move(common));
}

}  // namespace audit

namespace {

using json_read::member;

bool changed(const Json& before, const Json& after, std::string_view key) {
  const Json* b = member(before, key);
  const Json* a = member(after, key);
  if (!b || !a) return (b == nullptr) != (a == nullptr);
  return !orv_core::json::same(*a, *b);
}

std::string_view kind_of(const Json& before, const Json& after, std::string_view key) {
  const bool b = member(before, key) != nullptr;
  const bool a = member(after, key) != nullptr;
  if (a && b) return "set";
  return a ? "add" : "remove";
}

std::vector<std::pair<std::string, const Json*>> rule_list(const Json& section) {
  std::vector<std::pair<std::string, const Json*>> out;
  const Json* rules = member(section, "userRules");
  if (!rules || !rules->is_array()) return out;
  for (const Json& rule : *rules) {
    const Json* id = member(rule, "id");
    if (id && id->is_string()) out.emplace_back(id->get<std::string>(), &rule);
  }
  return out;
}

std::set<std::string> text_set(const Json& section, std::string_view key) {
  std::set<std::string> out;
  const Json* list = member(section, key);
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (item.is_string()) out.insert(item.get<std::string>());
  }
  return out;
}

const Json* cell(const Json& section, std::string_view grade, std::string_view severity) {
  const Json* table = member(section, "gradeActions");
  if (!table || !table->is_object()) return nullptr;
  const Json* row = member(*table, grade);
  if (!row || !row->is_object()) return nullptr;
  return member(*row, severity);
}

Json copy_or_null(const Json* value) { return value ? *value : Json(nullptr); }

}  // namespace

void GuardService::audit_config_diff(const std::optional<Json>& before_in, const std::optional<Json>& after_in,
                                     bool leave_exceptions_out) const {
  const Json empty = Json::object();
  const Json& before = before_in && before_in->is_object() ? *before_in : empty;
  const Json& after = after_in && after_in->is_object() ? *after_in : empty;
  Json detail = Json::object();
  Json changes = Json::array();
  auto record = [&](std::string_view key, std::string_view kind) {
    changes.push_back(Json{{"key", key}, {"kind", kind}});
  };

  for (std::string_view key : {"enabled", "blockProd", "onUncertain", "pasteCheck", "deviceRulesEverywhere",
                               "prodContextPatterns", "gradeActions"}) {
    if (changed(before, after, key)) record(key, kind_of(before, after, key));
  }
  if (changed(before, after, "blockProd")) {
    detail["blockProd"] = Json{{"from", copy_or_null(member(before, "blockProd"))},
                               {"to", copy_or_null(member(after, "blockProd"))}};
  }
  if (changed(before, after, "userRules")) {
    const auto b = rule_list(before);
    const auto a = rule_list(after);
    auto find = [](const auto& list, const std::string& id) -> const Json* {
      for (const auto& [rid, rule] : list) {
        if (rid == id) return rule;
      }
      return nullptr;
    };
    Json added = Json::array();
    Json removed = Json::array();
    Json edited = Json::array();
    for (const auto& [id, rule] : a) {
      const Json* old = find(b, id);
      if (!old) {
        added.push_back(id);
      } else if (!orv_core::json::same(*old, *rule)) {
        edited.push_back(id);
      }
    }
    for (const auto& [id, rule] : b) {
      if (!find(a, id)) removed.push_back(id);
    }
    std::string_view kind = "set";
    if (edited.empty() && !added.empty() && removed.empty()) kind = "add";
    if (edited.empty() && added.empty() && !removed.empty()) kind = "remove";
    record("userRules", kind);
    detail["ruleIds"] = Json{{"added", std::move(added)}, {"removed", std::move(removed)}, {"changed", std::move(edited)}};
  }
  if (changed(before, after, "disabledBuiltin")) {
    const auto b = text_set(before, "disabledBuiltin");
    const auto a = text_set(after, "disabledBuiltin");
    Json added = Json::array();
    Json removed = Json::array();
    for (const auto& id : a) {
      if (!b.contains(id)) added.push_back(id);
    }
    for (const auto& id : b) {
      if (!a.contains(id)) removed.push_back(id);
    }
    std::string_view kind = "add";
    if (!removed.empty()) kind = added.empty() ? "remove" : "set";
    record("disabledBuiltin", kind);
    detail["disabledBuiltin"] = Json{{"added", std::move(added)}, {"removed", std::move(removed)}};
  }
  if (changed(before, after, "gradeActions")) {
    Json cells = Json::array();
    for (std::string_view grade : {"prod", "stage", "dev", "test", "local", "unset"}) {
      for (std::string_view severity : {"critical", "danger", "caution"}) {
        const Json* b = cell(before, grade, severity);
        const Json* a = cell(after, grade, severity);
        if (!a && !b) continue;
        if (a && b && orv_core::json::same(*a, *b)) continue;
        cells.push_back(Json{{"grade", grade}, {"severity", severity}, {"from", copy_or_null(b)}, {"to", copy_or_null(a)}});
      }
    }
    detail["gradeActions"] = std::move(cells);
  }
  if (!leave_exceptions_out && changed(before, after, "exceptions")) {
    record("exceptions", kind_of(before, after, "exceptions"));
  }
  if (changes.empty()) return;
  detail["changes"] = std::move(changes);
  detail["policyApplied"] = effective::policy_sets_anything(core_->policy->guard_rules());
  detail["ruleSetBefore"] = effective::user_hash_of(before);
  detail["ruleSetAfter"] = effective::user_hash_of(after);
  core_->audit->log(orv_core::audit::Level::Info, "guard.config.changed", orv_core::audit::detail(std::move(detail)));
}

}  // namespace orv_api::guard
