#include "orv_api/settings_keep.hpp"

#include <string_view>

namespace orv_api {

using orv_core::Json;

namespace {

const Json* member(const Json* obj, std::string_view key) {
  if (obj == nullptr || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// `target[key]` becomes `source[key]`, or is removed when the source lacks it.
void carry(Json& target, const Json* source, std::string_view key) {
  if (const Json* v = member(source, key)) {
    target[std::string(key)] = *v;
  } else {
    target.erase(std::string(key));
  }
}

}  // namespace

Json keep_ai_profiles(Json value, const orv_store::settings::AppSettings& current) {
  if (!value.is_object()) return value;
  const Json* stored = current.ai ? &*current.ai : nullptr;
  auto it = value.find("ai");
  if (it == value.end() || !it->is_object()) {
    if (stored == nullptr) return value;
    // The page sent no section: the stored members still win.
    value["ai"] = Json::object();
    it = value.find("ai");
  }
  Json& ai = *it;
  for (std::string_view key : {"profiles", "defaultProfileId", "agentProbe"}) carry(ai, stored, key);
  const Json* stored_notices = member(stored, "notices");
  auto notices = ai.find("notices");
  if (notices != ai.end() && notices->is_object()) {
    carry(*notices, stored_notices, "agent");
  } else if (const Json* agent = member(stored_notices, "agent")) {
    ai["notices"] = Json::object();
    ai["notices"]["agent"] = *agent;
  }
  return value;
}

}  // namespace orv_api

namespace orv_api::guard {

Json keep_guard_settings(Json value, const orv_store::settings::AppSettings& current,
                         const std::set<std::string>& locked) {
  if (!value.is_object()) return value;
  const Json* stored = current.guard ? &*current.guard : nullptr;
  auto it = value.find("guard");
  if (it == value.end() || !it->is_object()) {
    // A document without the section keeps the stored one whole.
    if (stored) {
      value["guard"] = *stored;
    } else {
      value.erase("guard");
    }
    return value;
  }
  Json& guard = *it;
  for (std::string_view key : {"userRules", "disabledBuiltin", "exceptions"}) {
    carry(guard, stored, key);
  }
  // The other switches are the page's to change, unless the policy fixes them.
  for (std::string_view key : {"enabled", "blockProd", "onUncertain"}) {
    if (locked.contains("guard." + std::string(key))) carry(guard, stored, key);
  }
  return value;
}

}  // namespace orv_api::guard
