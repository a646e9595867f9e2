/*
 * Checks a scope received as JSON and builds the ok and error replies. clean_scope copies known
 * fields into a new object instead of passing the input on, so unknown keys are dropped. A bad
 * servers value, an unknown grade name or a malformed list rejects the whole scope, while missing
 * or wrongly typed switches fall back to defaults.
 */
#include "orv_api/mcp/ipc.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orv_api::mcp::ipc {
namespace {

using orv_core::Json;

constexpr std::array<std::string_view, 5> kGrades{"dev", "test", "prod", "stage", "unset"};

// An array of strings copied as it is, an empty one when absent.
std::optional<Json> string_list(const Json& scope, const char* key) {
  auto it = scope.find(key);
  if (it == scope.end()) return Json::array();
  // A key that is present but is not an array of strings gives nullopt, unlike an absent one, and
  // clean_scope then rejects the scope.
  if (!it->is_array()) return std::nullopt;
  for (const Json& v : *it) {
    if (!v.is_string()) return std::nullopt;
  }
  return *it;
}

// Falls back when the object is null, the key is absent or the value is not a boolean; a number
// such as 1 does not count as true.
bool flag(const Json* obj, const char* key, bool fallback) {
  if (obj == nullptr) return fallback;
  auto it = obj->find(key);
  return it != obj->end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::optional<Json> clean_scope(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto servers = value.find("servers");
  if (servers == value.end() || !(*servers == "openTabs" || *servers == "picked")) return std::nullopt;
  // Used when maxGrade is absent or not a string. A string outside kGrades is refused rather than
  // replaced by this default.
  std::string grade = "stage";
  if (auto g = value.find("maxGrade"); g != value.end() && g->is_string()) {
    grade = g->get<std::string>();
    if (std::find(kGrades.begin(), kGrades.end(), grade) == kGrades.end()) return std::nullopt;
  }
  // Stays null when tools is absent or not an object, and flag then answers with the default of
  // each group.
  const Json* tools = nullptr;
  if (auto t = value.find("tools"); t != value.end() && t->is_object()) tools = &*t;
  auto ids = string_list(value, "serverIds");
  auto names = string_list(value, "showNameFor");
  if (!ids || !names) return std::nullopt;

  Json out = Json::object();
  out["servers"] = *servers;
  out["serverIds"] = std::move(*ids);
  out["showNameFor"] = std::move(*names);
  out["maxGrade"] = grade;
  Json groups = Json::object();
  // Reading is on unless switched off; run, screen and allowSkip need an explicit true.
  groups["read"] = flag(tools, "read", true);
  groups["run"] = flag(tools, "run", false);
  groups["screen"] = flag(tools, "screen", false);
  out["tools"] = std::move(groups);
  out["allowSkip"] = flag(&value, "allowSkip", false);
  return out;
}

Json ok() {
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

Json fail(std::string_view code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

}  // namespace orv_api::mcp::ipc
