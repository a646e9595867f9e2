// The provider profiles of the settings' "ai" section and the administrator's
// preset profiles: listing, saving, removing, the default, and the view the
// provider list shows.
#include <algorithm>

#include "core/uuid.hpp"
#include "orv_ai/netrules.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/ai_profile.hpp"

namespace orv_api::ai {

using orv_policy::ai::AiPolicy;

namespace {

// Limits stored profiles only. Presets from the policy are not counted, and a full list can still
// be edited.
constexpr std::size_t kMaxProfiles = 32;

ApiError refusal(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

// Returns a pointer into the record, or null if the record is not an object or its id is not a
// string. The pointer is good only while that record is left unchanged, so save_profile copies the
// id before it overwrites it.
const std::string* id_of(const Json& record) {
  if (!record.is_object()) return nullptr;
  auto it = record.find("id");
  return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Gives a preset the same field names as a stored record, so resolve_value and view can treat both
// alike.
Json preset_object(const std::string& id, const orv_policy::ai::AiPresetProfile& preset) {
  Json o = Json::object();
  o["id"] = id;
  o["name"] = preset.name;
  o["provider"] = preset.provider;
  o["baseUrl"] = preset.base_url;
  o["model"] = preset.model;
  return o;
}

// Details for the audit log. A profile that did not resolve still gets its id logged, with the
// other fields as empty strings.
Json profile_detail(std::string_view id, const std::optional<ProfileData>& p) {
  Json d = Json::object();
  d["profileId"] = std::string(id);
  d["provider"] = p ? std::string(orv_ai::kind_name(p->kind)) : std::string();
  d["endpointHost"] = p ? p->endpoint_host() : std::string();
  d["model"] = p ? p->model : std::string();
  return d;
}

}  // namespace

// Returns copies of the raw records, including ones that do not resolve, so that a save or removal
// writes those back and does not lose them.
std::vector<Json> AiService::stored_profiles() const {
  const Json ai = ai_settings();
  auto it = ai.find("profiles");
  if (it == ai.end() || !it->is_array()) return {};
  return std::vector<Json>(it->begin(), it->end());
}

std::optional<std::string> AiService::default_profile_id() const {
  const Json ai = ai_settings();
  auto it = ai.find("defaultProfileId");
  // The null that remove_profile writes after the last profile is gone is not a string, so it
  // reads as no default and the next save sets one.
  if (it == ai.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::pair<std::string, orv_policy::ai::AiPresetProfile>> AiService::policy_presets(
    const AiPolicy& rules) const {
  std::vector<std::pair<std::string, orv_policy::ai::AiPresetProfile>> out;
  if (!rules.preset_profiles) return out;
  for (const auto& preset : *rules.preset_profiles) {
    // A preset naming an unknown provider is left out, and the others still load.
    if (!orv_ai::parse_kind(preset.provider)) continue;
    out.emplace_back(profiles::managed_id(preset), preset);
  }
  return out;
}

// Stored profiles come first, then presets, each resolved on the way; a record that cannot be
// resolved is dropped from the result. find_profile takes the first match, so this order also
// settles which one wins if ids repeat.
std::vector<ProfileData> AiService::all_profiles(const AiPolicy& rules) const {
  std::vector<ProfileData> out;
  for (const Json& record : stored_profiles()) {
    if (auto p = profiles::resolve_value(record, false)) out.push_back(std::move(*p));
  }
  for (const auto& [id, preset] : policy_presets(rules)) {
    if (auto p = profiles::resolve_value(preset_object(id, preset), true)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<ProfileData> AiService::find_profile(std::string_view id, const AiPolicy& rules) const {
  for (auto& p : all_profiles(rules)) {
    if (p.id == id) return std::move(p);
  }
  return std::nullopt;
}

// Uses the policy in force at the time of the call and includes presets, so set_default can choose
// a managed profile.
std::set<std::string> AiService::known_ids() const {
  std::set<std::string> out;
  for (const auto& p : all_profiles(core_->policy->ai_rules())) out.insert(p.id);
  return out;
}

// Adds the current state to a profile's JSON for display: saved and session keys, default mark,
// policy block and plain HTTP. Most marks are written only when they apply, so a reader must take
// absence as false.
Json AiService::view(Json profile, const ProfileData& data, const AiPolicy& rules,
                     const std::optional<std::string>& default_id) const {
  if (!profile.is_object()) profile = Json::object();
  profile["keys"] = state_->key_file.status(data.id);
  if (Json kept = session_key_status(data.id); !kept.empty()) profile["sessionKeys"] = std::move(kept);
  if (data.managed) profile["managed"] = true;
  if (default_id && *default_id == data.id) profile["isDefault"] = true;
  // A blocked profile is still shown, together with the reason; the rule is null when the block
  // names none.
  if (auto blocked = policy_block(rules, data)) {
    Json b = Json::object();
    b["rule"] = blocked->rule ? Json(*blocked->rule) : Json(nullptr);
    b["message"] = blocked->message;
    profile["blocked"] = std::move(b);
  }
  if (orv_ai::netrules::is_plain_http(data.base_url)) profile["insecureHttp"] = true;
  return profile;
}

// Walks the same two sources as all_profiles but keeps the raw object beside the resolved one: the
// object is what gets shown, the resolved data is what the marks are computed from.
Reply AiService::list_profiles() const {
  const AiPolicy rules = core_->policy->ai_rules();
  const auto default_id = default_profile_id();
  Json out = Json::array();
  for (const Json& record : stored_profiles()) {
    if (auto p = profiles::resolve_value(record, false)) out.push_back(view(record, *p, rules, default_id));
  }
  for (const auto& [id, preset] : policy_presets(rules)) {
    Json object = preset_object(id, preset);
    if (auto p = profiles::resolve_value(object, true)) out.push_back(view(std::move(object), *p, rules, default_id));
  }
  return out;
}

Reply AiService::save_profile(const Json& profile) {
  // Held from reading the list to writing it back. Without it, two saves at once could each write
  // a list lacking the other's change.
  std::lock_guard lock(state_->profile_mu);
  Json copy = profile;
  const auto* asked = id_of(copy);
  const std::string requested = asked ? *asked : std::string();
  if (orv_store::ai::is_policy_profile_id(requested)) {
    return std::unexpected(refusal("be.api.ai.profiles.policyProfileReadonly"));
  }
  std::vector<Json> records = stored_profiles();
  const bool existing = std::any_of(records.begin(), records.end(), [&](const Json& r) {
    const auto* id = id_of(r);
    return id && *id == requested;
  });
  // A missing or malformed id gets a new one, "p_" and the first 12 characters of a UUID; a valid
  // id is kept even if no record has it yet.
  const std::string id = orv_store::ai::is_valid_profile_id(requested)
                             ? requested
                             : "p_" + detail::uuid_v4_simple().substr(0, 12);
  copy["id"] = id;
  auto cleaned = orv_store::ai::sanitize_profile(copy);
  if (!cleaned) return std::unexpected(refusal("be.api.ai.profiles.badKindDot"));
  auto data = profiles::resolve_value(*cleaned, false);
  if (!data) return std::unexpected(refusal("be.api.ai.profiles.badSettingsDot"));
  if (data->kind == orv_ai::ProviderKind::OpenAiCompatible && data->base_url.empty()) {
    return std::unexpected(refusal("be.api.ai.profiles.endpointRequired"));
  }
  if (!data->base_url.empty()) {
    // Plain HTTP is refused only when the policy value is false.
    const bool allow_http = core_->policy->ai_rules().allow_insecure_http != false;
    if (auto checked = orv_ai::netrules::check_endpoint(data->base_url, allow_http); !checked) {
      return std::unexpected(ApiError::failed(checked.error().message));
    }
  }
  // With 32 records stored, a new profile is refused but saving over one of them still works.
  if (!existing && records.size() >= kMaxProfiles) {
    return std::unexpected(ApiError::failed(
        orv_i18n::Msg("be.api.ai.profiles.profileLimit").arg("max", kMaxProfiles).render()));
  }
  auto at = std::find_if(records.begin(), records.end(), [&](const Json& r) {
    const auto* rid = id_of(r);
    return rid && *rid == id;
  });
  // Replacing in place keeps the profile's position, which matters because remove_profile takes
  // the first remaining record as the next default.
  if (at != records.end()) {
    *at = *cleaned;
  } else {
    records.push_back(*cleaned);
  }
  // Read before the update, which may itself set the default. Both values go into one update, so
  // the list and its default are written together.
  const bool becomes_default = !default_profile_id();
  auto written = update_ai_settings([&](Json& ai) {
    ai["profiles"] = Json(records);
    if (becomes_default) ai["defaultProfileId"] = id;
  });
  // Logging and the state event wait for a successful write, so a failed save announces nothing.
  if (!written) return std::unexpected(std::move(written.error()));
  core_->audit->info("ai.profile.save", orv_core::audit::detail(profile_detail(id, data)));
  emit_state();
  const AiPolicy rules = core_->policy->ai_rules();
  Json record = *cleaned;
  // The reply is built from the record as it now stands in the settings, with the cleaned copy as
  // fallback if it is not found there.
  for (const Json& r : stored_profiles()) {
    if (const auto* rid = id_of(r); rid && *rid == id) {
      record = r;
      break;
    }
  }
  return view(std::move(record), *data, rules, default_profile_id());
}

std::expected<void, ApiError> AiService::remove_profile(std::string_view id) {
  std::lock_guard lock(state_->profile_mu);
  if (orv_store::ai::is_policy_profile_id(id)) {
    return std::unexpected(refusal("be.api.ai.profiles.policyProfileNoDelete"));
  }
  std::vector<Json> records = stored_profiles();
  auto at = std::find_if(records.begin(), records.end(), [&](const Json& r) {
    const auto* rid = id_of(r);
    return rid && *rid == id;
  });
  // Removing an id that is not there succeeds quietly, with no write, log entry or event.
  if (at == records.end()) return {};
  // Resolved before the erase, which invalidates the iterator; the audit entry still needs the
  // provider, host and model.
  const auto removed = profiles::resolve_value(*at, false);
  records.erase(at);
  const auto current_default = default_profile_id();
  const bool was_default = current_default && *current_default == id;
  auto written = update_ai_settings([&](Json& ai) {
    ai["profiles"] = Json(records);
    // The default moves only if it was the removed profile. With A, B and C stored and A the
    // default, removing A makes B the default; with nothing left it becomes null.
    if (!was_default) return;
    Json next = nullptr;
    if (!records.empty() && records.front().is_object()) {
      if (auto it = records.front().find("id"); it != records.front().end()) next = *it;
    }
    ai["defaultProfileId"] = std::move(next);
  });
  // Keys are dropped only after the settings were written, so a failed removal leaves the profile
  // with its keys.
  if (!written) return std::unexpected(std::move(written.error()));
  (void)state_->key_file.remove(id, std::nullopt);  // stale keys go with the next store
  drop_session_key(*state_, id, std::nullopt);
  core_->audit->info("ai.profile.remove", orv_core::audit::detail(profile_detail(id, removed)));
  emit_state();
  return {};
}

std::expected<void, ApiError> AiService::set_default(std::string_view id) {
  std::lock_guard lock(state_->profile_mu);
  // Checked under the lock, so a save or removal cannot change the stored list between this check
  // and the write.
  if (!known_ids().contains(std::string(id))) return std::unexpected(refusal("be.api.ai.profiles.noSuchProviderDot"));
  auto written = update_ai_settings([&](Json& ai) { ai["defaultProfileId"] = std::string(id); });
  if (!written) return std::unexpected(std::move(written.error()));
  emit_state();
  return {};
}

}  // namespace orv_api::ai
