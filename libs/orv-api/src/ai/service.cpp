/*
 * Routes "ai:" channel calls from a window to the assistant's operations and holds the settings,
 * status and policy checks these share. call filters by channel name, then dispatch reads the
 * arguments and runs the operation. Running requests sit in a shared map, from which the hooks
 * pick the ones to stop when a window closes, the policy changes or the program shuts down. State
 * changes go through emit_state, which sends a status only if it differs from the last one.
 * Sending relies on global_gate for the current rules and on policy_block to test a profile
 * against them.
 */
#include "orv_api/ai/service.hpp"

#include <algorithm>
#include <array>

#include "orv_ai/netrules.hpp"
#include "orv_api/core.hpp"
#include "orv_api/dialogs.hpp"
#include "orv_core/utf8.hpp"
#include "orv_http/secret.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/settings_languages.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;
using orv_policy::ai::AiPolicy;

namespace {

// Decides which channels call accepts. A new channel needs an entry here, a larger array size and
// a branch in dispatch; with the entry alone it is answered as not implemented.
constexpr std::array<std::string_view, 21> kChannels = {
    "ai:status",   "ai:profiles",      "ai:saveProfile", "ai:removeProfile", "ai:setDefault",
    "ai:setKey",   "ai:keepKey",       "ai:clearKey",    "ai:test",          "ai:models",        "ai:systemProxy",
    "ai:inspectCaFile", "ai:preview",  "ai:unhide",      "ai:send",          "ai:cancel",
    "ai:endConversation", "ai:inserted", "ai:copied",    "ai:attach",        "ai:transcript"};

// Argument 1 as an object, where a missing argument is null and so refused.
std::expected<const Json*, ApiError> object_arg(const Args& args) {
  const Json& v = args.at(0);
  if (!v.is_object()) return std::unexpected(args.bad(0, orv_i18n::Msg("be.api.args.object").render()));
  return &v;
}

// With a message from the policy, the second text is used and the message fills its "m" argument;
// otherwise the plain text stands. The rule tag is what audit_blocked later writes as the reason.
AiError with_message(ErrorCode code, std::string_view plain, std::string_view with,
                     const std::optional<std::string>& message, std::string_view rule) {
  orv_i18n::Msg msg(message ? with : plain);
  if (message) msg.arg("m", *message);
  return AiError::of(code, msg).with_rule(rule);
}

}  // namespace

// If serializing the error throws, a minimal object with code "failed" and the original message is
// returned, so the window still gets an answer.
Json err_json(const AiError& error) {
  try {
    return error.to_json();
  } catch (const std::exception&) {
    Json out = Json::object();
    out["code"] = "failed";
    out["message"] = error.message;
    return out;
  }
}

// Makes a refusal an ordinary reply with ok false, unlike an ApiError, which fails the call
// itself.
Json fail(const AiError& error) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = err_json(error);
  return out;
}

// Other levels, unknown ones included, count as not blocked.
bool agent_context_blocked(std::string_view level) { return level == "selection" || level == "none"; }

// Settings that fail to load count as "system". With apply_language_enabled off, the operating
// system is not asked and "ko" serves as the locale, which makes the result independent of the
// machine.
orv_ai::Lang prompt_lang(const Core& core) {
  auto loaded = core.settings.load();
  const std::string setting = loaded ? loaded->ui.language : std::string("system");
  const std::optional<std::string> locale =
      core.apply_language_enabled ? dialogs::system_locale() : std::optional<std::string>("ko");
  const std::string code = orv_store::settings::resolve_language(
      setting, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
  return orv_ai::Lang::from_code(code);
}

// Walks arrays and objects to any depth and empties the string values in place. The bytes are
// overwritten before clear, since clear alone resets the length and can leave the text in the
// buffer. Object keys and numbers are left as they are.
void wipe_strings(Json& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    orv_http::wipe(s.data(), s.size());
    s.clear();
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_strings(item);
  }
}

// Names the channels whose arguments can contain key text; a new channel that takes a key belongs
// here too.
bool carries_keys(std::string_view channel) {
  return channel == "ai:setKey" || channel == "ai:keepKey" || channel == "ai:test" || channel == "ai:models";
}

// ---- Construction and channels ---------------------------------------------------

AiService::AiService(Private, std::shared_ptr<Core> core, SessionLookup lookup,
                     std::shared_ptr<orv_log::logger::AuditLogger> audit_log)
    : core_(std::move(core)),
      session_lookup_(std::move(lookup)),
      audit_log_(std::move(audit_log)),
      state_(std::make_shared<State>(keys::KeyFile(core_->vault->sibling_path(keys::kFileName)))) {}

// The shared pointer made here is a precondition of send, which calls shared_from_this.
// last_status can be filled only after construction, since status needs the finished service.
std::shared_ptr<AiService> AiService::create(std::shared_ptr<Core> core, SessionLookup lookup,
                                             std::shared_ptr<orv_log::logger::AuditLogger> audit_log) {
  auto service = std::make_shared<AiService>(Private{}, std::move(core), std::move(lookup), std::move(audit_log));
  // The first "ai:state" goes out only once the status has changed.
  service->state_->last_status = service->status();
  return service;
}

// Nullopt means the channel does not belong to this service, which the caller can tell apart from
// a reply that carries an error.
std::optional<Reply> AiService::call(std::string_view window, std::string_view channel, const Args& args) {
  if (std::find(kChannels.begin(), kChannels.end(), channel) == kChannels.end()) return std::nullopt;
  return dispatch(window, channel, args);
}

// Arguments are read in order and the first bad one returns its ApiError before the operation
// runs. Refusals by the assistant itself, as in preview and send, come back as a normal reply with
// ok false.
Reply AiService::dispatch(std::string_view window, std::string_view channel, const Args& args) {
  if (channel == "ai:status") return status();
  if (channel == "ai:profiles") return list_profiles();
  if (channel == "ai:saveProfile") {
    auto obj = object_arg(args);
    if (!obj) return std::unexpected(std::move(obj.error()));
    return save_profile(**obj);
  }
  if (channel == "ai:removeProfile" || channel == "ai:setDefault") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    // Both channels take one id and answer null on success, so they share the argument handling.
    auto done = channel == "ai:removeProfile" ? remove_profile(*id) : set_default(*id);
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
  }
  if (channel == "ai:setKey" || channel == "ai:keepKey") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto kind = args.string(1);
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto text = args.string(2);
    if (!text) return std::unexpected(std::move(text.error()));
    return channel == "ai:setKey" ? set_key(*id, *kind, *text) : keep_key(*id, *kind, *text);
  }
  if (channel == "ai:clearKey") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto kind = args.string(1);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return clear_key(*id, *kind);
  }
  if (channel == "ai:test") {
    auto obj = object_arg(args);
    if (!obj) return std::unexpected(std::move(obj.error()));
    return test(**obj);
  }
  if (channel == "ai:models") {
    auto obj = args.object(0);
    if (!obj) return std::unexpected(std::move(obj.error()));
    return models(**obj);
  }
  if (channel == "ai:systemProxy") {
    auto address = args.string(0);
    if (!address) return std::unexpected(std::move(address.error()));
    return system_proxy(*address);
  }
  if (channel == "ai:inspectCaFile") {
    auto path = args.string(0);
    if (!path) return std::unexpected(std::move(path.error()));
    return inspect_ca_file(*path);
  }
  if (channel == "ai:preview") {
    auto obj = object_arg(args);
    if (!obj) return std::unexpected(std::move(obj.error()));
    auto built = preview_inner(**obj);
    if (!built) return fail(built.error());
    // The reply is rendered before the preview moves into the map, because afterwards built is in
    // a moved-from state.
    Json shown = preview::to_json(*built);
    {
      std::lock_guard lock(state_->previews_mu);
      state_->previews.insert_or_assign(built->id, std::move(*built));
    }
    Json out = Json::object();
    out["ok"] = true;
    out["preview"] = std::move(shown);
    return out;
  }
  if (channel == "ai:unhide") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto spans = args.strings(1);
    if (!spans) return std::unexpected(std::move(spans.error()));
    return unhide(*id, *spans);
  }
  if (channel == "ai:attach") {
    auto obj = args.object(0);
    if (!obj) return std::unexpected(std::move(obj.error()));
    return attach(**obj);
  }
  if (channel == "ai:endConversation") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    end_conversation(*id);
    return Json(nullptr);
  }
  if (channel == "ai:send") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto hash = args.string(1);
    if (!hash) return std::unexpected(std::move(hash.error()));
    // The calling window is stored with the request, which is how on_window_gone finds it later.
    return send(window, *id, *hash);
  }
  if (channel == "ai:cancel") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    cancel(*id);
    return Json(nullptr);
  }
  if (channel == "ai:copied") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto block = args.number(1);
    if (!block) return std::unexpected(std::move(block.error()));
    report_copied(*id, *block);
    return Json(nullptr);
  }
  if (channel == "ai:inserted") {
    // Passed on without a type check: report_inserted reads missing or mistyped members as empty
    // or default values.
    report_inserted(args.at(0));
    return Json(nullptr);
  }
  if (channel == "ai:transcript") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    return transcript(*id);
  }
  // Reached through call only when a name is in kChannels but has no branch above.
  return std::unexpected(ApiError::not_implemented(channel));
}

// ---- Hooks ------------------------------------------------------------------------

std::vector<std::shared_ptr<Req>> AiService::requests_where(const std::function<bool(const Req&)>& pick) const {
  // Collects shared pointers under the lock and returns them, so callers can stop requests after
  // it is released, even if an entry has left the map by then. pick runs while requests_mu is held
  // and must not take it.
  std::vector<std::shared_ptr<Req>> out;
  std::lock_guard lock(state_->requests_mu);
  for (const auto& [id, req] : state_->requests) {
    if (pick(*req)) out.push_back(req);
  }
  return out;
}

void AiService::stop_req(Req& req, bool policy) const {
  // Set before cancel, so code that sees cancel can already tell a policy stop from one by the
  // user or a closed window.
  if (policy) req.policy_stop.store(true);
  req.cancel.store(true);
  {
    // The handle can be empty, so it is tested under its own lock. Cancelling it reaches a session
    // already in use, while the flag above serves a request that has not got that far.
    std::lock_guard lock(req.handle_mu);
    if (req.handle) req.handle->cancel();
  }
  // A request still waiting for a slot sees its flag now.
  state_->slots_cv.notify_all();
}

void AiService::on_window_gone(std::string_view window) {
  for (auto& req : requests_where([&](const Req& r) { return r.window == window; })) stop_req(*req, false);
}

// Tests the running requests against the new rules and stops those that no longer comply. It uses
// the provider, endpoint and model recorded at send time, so later edits to the profile play no
// part.
void AiService::on_policy_reload() {
  emit_state();
  const AiPolicy rules = core_->policy->ai_rules();
  auto breaks = [&](const Req& r) {
    // enabled is optional, and comparing with false matches only an explicit false; an unset rule
    // leaves the assistant allowed.
    if (rules.enabled == false) return true;
    if (rules.allowed_providers && !rules.allowed_providers->empty() &&
        std::find(rules.allowed_providers->begin(), rules.allowed_providers->end(), r.provider) ==
            rules.allowed_providers->end()) {
      return true;
    }
    auto none_match = [](const std::optional<orv_policy::ai::List>& list, std::string_view text) {
      // A missing or empty list restricts nothing. With one pattern in the list, a request that
      // does not match it is stopped; with none, it goes on.
      if (!list || list->empty()) return false;
      return std::none_of(list->begin(), list->end(),
                          [&](const std::string& p) { return orv_policy::ai::pattern_match(p, text); });
    };
    if (none_match(rules.allowed_endpoints, r.endpoint)) return true;
    if (none_match(rules.allowed_models, r.model)) return true;
    return rules.allow_insecure_http == false && orv_ai::netrules::is_plain_http(r.endpoint);
  };
  for (auto& req : requests_where([](const Req&) { return true; })) {
    if (breaks(*req)) stop_req(*req, true);
  }
}

// The stored keys are dropped together with the vault. Requests already running are not stopped
// here.
void AiService::on_vault_reset() {
  state_->key_file.erase();
  emit_state();
}

void AiService::on_settings_saved() { emit_state(); }

// Only asks the requests to stop; it does not wait for their threads to end.
void AiService::shutdown() {
  for (auto& req : requests_where([](const Req&) { return true; })) stop_req(*req, false);
}

// ---- Settings -------------------------------------------------------------------------

Json AiService::ai_settings() const {
  // A failed load or an "ai" section that is not an object gives an empty object, so callers can
  // look up members without further checks and read the flags as off.
  auto loaded = core_->settings.load();
  if (!loaded || !loaded->ai || !loaded->ai->is_object()) return Json::object();
  return *loaded->ai;
}

bool AiService::user_enabled() const {
  const Json ai = ai_settings();
  auto it = ai.find("enabled");
  return it != ai.end() && it->is_boolean() && it->get<bool>();
}

// change edits a copy of the "ai" section, which is then put into the full serialized settings, so
// the other sections are carried over. A section that is not an object is replaced by an empty one
// first. The event carries the complete saved settings and is sent only if saving worked.
std::expected<void, ApiError> AiService::update_ai_settings(const std::function<void(Json& ai)>& change) const {
  auto saved = core_->settings.update([&](const orv_store::settings::AppSettings& current) {
    Json doc = current.serialize();
    Json ai = current.ai && current.ai->is_object() ? *current.ai : Json::object();
    change(ai);
    doc["ai"] = std::move(ai);
    return doc;
  });
  if (!saved) return std::unexpected(failed(saved.error()));
  std::vector<Json> args;
  args.push_back(saved->serialize());
  core_->sink->emit("settings:changed", std::move(args));
  return {};
}

orv_ai::Lang AiService::prompt_lang() const { return ai::prompt_lang(*core_); }

// ---- Status and gates --------------------------------------------------------------------

std::optional<std::string> AiService::policy_message() const {
  auto message = core_->policy->info().message;
  if (!message) return std::nullopt;
  // A message of white space alone counts as none, so the plain text is used. Otherwise it is
  // returned untrimmed.
  if (orv_core::utf8::trim_white_space(*message).empty()) return std::nullopt;
  return message;
}

// Builds the status from the current policy and settings. available starts as false and becomes
// true only when neither the policy nor the user has turned the assistant off. With both off, the
// reason is "policy", since the user's switch alone would not help.
Json AiService::status() const {
  const AiPolicy rules = core_->policy->ai_rules();
  const Json ai = ai_settings();
  // A missing flag or one that is not a boolean reads as false.
  auto flag = [&](const char* key) {
    auto it = ai.find(key);
    return it != ai.end() && it->is_boolean() && it->get<bool>();
  };
  const bool policy_on = rules.enabled != false;
  const bool user_on = flag("enabled");
  Json out = Json::object();
  out["available"] = false;
  auto def = ai.find("defaultProfileId");
  out["defaultProfileId"] = def != ai.end() && def->is_string() ? *def : Json(nullptr);
  {
    std::lock_guard lock(state_->requests_mu);
    // Requests waiting for a slot are included, because send registers them before they are
    // queued.
    out["running"] = state_->requests.size();
  }
  out["fullTextAudit"] = rules.audit_full_text.value_or(false);
  // Either side can demand confirmation, so a user's false does not lift a policy that requires
  // the preview.
  out["confirmEverySend"] = rules.require_preview.value_or(false) || flag("confirmEverySend");
  if (!policy_on) {
    out["reason"] = "policy";
    out["message"] = with_message(ErrorCode::Policy, "be.api.ai.policyAssistant", "be.api.ai.policyAssistantWith",
                                  policy_message(), "disabled")
                         .message;
  } else if (!user_on) {
    out["reason"] = "disabled";
    out["message"] = orv_i18n::Msg("be.api.ai.assistantOff").render();
  } else {
    out["available"] = true;
  }
  return out;
}

// Comparing and storing happen under one lock, so two threads that see the same new status send it
// once. The event itself goes out after the lock is released, which lets a receiver call back into
// this code.
void AiService::emit_state() const {
  Json now = status();
  bool changed = false;
  {
    std::lock_guard lock(state_->last_status_mu);
    if (state_->last_status != now) {
      state_->last_status = now;
      changed = true;
    }
  }
  if (changed) {
    std::vector<Json> args;
    args.push_back(std::move(now));
    core_->sink->emit("ai:state", std::move(args));
  }
  // The follower is called on each pass, even with an unchanged status. It is copied out first, so
  // it may call follow_state itself without blocking on follower_mu.
  std::function<void()> follower;
  {
    std::lock_guard lock(state_->follower_mu);
    follower = state_->follower;
  }
  if (follower) follower();
}

// There is room for one follower: a new one replaces the old, and an empty function ends the
// following.
void AiService::follow_state(std::function<void()> follower) const {
  std::lock_guard lock(state_->follower_mu);
  state_->follower = std::move(follower);
}

// Returns the rules it tested, so the caller can make its later checks against the same snapshot
// even if the policy is reloaded meanwhile. The user's switch is tested first, so with both off
// the error is Disabled.
std::expected<AiPolicy, AiError> AiService::global_gate() const {
  if (!user_enabled()) return std::unexpected(AiError::of(ErrorCode::Disabled, "be.api.ai.assistantOff").with_rule("disabled"));
  AiPolicy rules = core_->policy->ai_rules();
  if (rules.enabled == false) {
    return std::unexpected(with_message(ErrorCode::Policy, "be.api.ai.policyAssistant",
                                        "be.api.ai.policyAssistantWith", policy_message(), "disabled"));
  }
  return rules;
}

// Leaves out the user's switch, so what it guards can be used while the assistant is turned off;
// an explicit ban by the policy still refuses.
std::expected<AiPolicy, AiError> AiService::probe_gate() const {
  AiPolicy rules = core_->policy->ai_rules();
  if (rules.enabled == false) {
    return std::unexpected(
        AiError::of(ErrorCode::Policy, "be.api.ai.profiles.policyAssistant").with_rule("disabled"));
  }
  return rules;
}

// Tests provider, endpoint, model and plain HTTP in that order and returns the first refusal, or
// nullopt if all pass. Providers must equal a listed name, while endpoints and models are matched
// as patterns. As in on_policy_reload, an unset or empty list restricts nothing.
std::optional<AiError> AiService::policy_block(const AiPolicy& rules, const ProfileData& profile) const {
  auto refuse = [&](std::string_view plain, std::string_view with, std::string_view rule) {
    return with_message(ErrorCode::Policy, plain, with, policy_message(), rule);
  };
  auto listed = [](const std::optional<orv_policy::ai::List>& list) { return list && !list->empty(); };
  auto any_match = [](const orv_policy::ai::List& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& p) { return orv_policy::ai::pattern_match(p, text); });
  };
  const std::string_view kind = orv_ai::kind_name(profile.kind);
  if (listed(rules.allowed_providers) &&
      std::find(rules.allowed_providers->begin(), rules.allowed_providers->end(), kind) ==
          rules.allowed_providers->end()) {
    return refuse("be.api.ai.profiles.policyProvider", "be.api.ai.profiles.policyProviderWith", "provider");
  }
  const std::string endpoint = profile.endpoint();
  if (listed(rules.allowed_endpoints) && !any_match(*rules.allowed_endpoints, endpoint)) {
    return refuse("be.api.ai.profiles.policyEndpoint", "be.api.ai.profiles.policyEndpointWith", "endpoint");
  }
  // A profile with no model chosen passes, so the model list applies only once there is a name to
  // test.
  if (!profile.model.empty() && listed(rules.allowed_models) && !any_match(*rules.allowed_models, profile.model)) {
    return refuse("be.api.ai.profiles.policyModel", "be.api.ai.profiles.policyModelWith", "model");
  }
  if (!endpoint.empty()) {
    auto checked = orv_ai::netrules::check_endpoint(endpoint, rules.allow_insecure_http != false);
    // Only the plain HTTP refusal is a policy matter, so other endpoint errors are not reported
    // here. send checks the final URL again and passes on whatever error that gives.
    if (!checked && checked.error().code == ErrorCode::InsecureHttp) return checked.error();
  }
  return std::nullopt;
}

}  // namespace orv_api::ai
