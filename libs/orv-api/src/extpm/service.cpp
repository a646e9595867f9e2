// The service's channels: reading each argument strictly, calling the
// manager, and answering with the records' JSON forms.
#include "orv_api/extpm/service.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "failure_audit.hpp"

namespace orv_api::extpm {

using orv_extpm::provider::ApiKey;
using orv_extpm::provider::LoginRequest;
using orv_extpm::types::ProviderKind;

namespace {

constexpr std::array<std::string_view, 16> kChannels = {
    "extpm:list",        "extpm:saveProfile",   "extpm:removeProfile", "extpm:detectCli", "extpm:status",
    "extpm:login",       "extpm:unlock",        "extpm:lock",          "extpm:search",    "extpm:setOptions",
    "extpm:activity",    "vault:linkExternal",  "vault:unlinkExternal", "ssh:extpmAnswer", "extpm:writeAnswer",
    "extpm:accounts"};

constexpr std::size_t kQueryMax = 200;

ApiError bad(std::string_view channel) {
  return ApiError::bad_args(channel, orv_i18n::Msg("be.api.extpm.badArgs").render());
}

std::expected<std::string, ApiError> id_arg(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  if (!v.is_string() || !orv_extpm::types::is_valid_profile_id(v.get_ref<const std::string&>()))
    return std::unexpected(bad(args.channel()));
  return v.get<std::string>();
}

// Absent or null: none; a string: taken; anything else: bad arguments.
std::expected<std::optional<std::string>, ApiError> opt_str(std::string_view channel, const Json& object,
                                                            std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(bad(channel));
  return std::optional<std::string>(it->get<std::string>());
}

std::optional<SecretString> secret_arg(const Json* value) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return SecretString(value->get_ref<const std::string&>());
}

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<ProviderKind> kind_from(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "bitwarden") return ProviderKind::Bitwarden;
  if (text == "1password") return ProviderKind::OnePassword;
  return std::nullopt;
}

ApiError not_found() { return ext_err(ExtPmError(ExtPmError::Code::NotFound)); }

// A non-negative integer, values beyond 32 bits taken as the largest.
std::optional<std::uint32_t> u32_clamped(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
  }
  if (value->is_number_integer()) {
    const std::int64_t v = value->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (!std::isfinite(d) || d < 0 || d != std::floor(d)) return std::nullopt;
    if (d >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

}  // namespace

ApiError ext_err(const ExtPmError& error) {
  ApiError out;
  out.code = error.code_name();
  out.message = error.message();
  if (error.code() == ExtPmError::Code::TwoFactorRequired) out.methods = error.methods();
  if (error.code() == ExtPmError::Code::Locked) out.detail = "extpm_locked";
  if (error == ExtPmError::failed("accountRequired")) out.detail = "extpm_account_required";
  return out;
}

std::string require_external_message() { return orv_i18n::Msg("be.api.extpm.requireExternal").render(); }

bool holds_secrets(std::string_view channel) {
  return channel == "extpm:login" || channel == "extpm:unlock" || channel == "ssh:extpmAnswer";
}

void wipe_args(std::vector<Json>& args) {
  for (auto& value : args) orv_core::json::scrub(value);
}

ExtPmService::ExtPmService(std::shared_ptr<Core> core) : core_(std::move(core)) {}

void ExtPmService::start() {
  core_->extpm_sync_policy();
  core_->extpm->migrate_file();
  core_->extpm_start_timers();
  core_->extpm_warm();
}

std::optional<Reply> ExtPmService::call(std::string_view channel, const Args& args) {
  if (std::find(kChannels.begin(), kChannels.end(), channel) == kChannels.end()) return std::nullopt;
  return dispatch(channel, args);
}

namespace {

Json view(Core& core, const ExtPmProfile& profile) {
  Json out = profile.serialize();
  out["status"] = core.extpm->status(profile.id).serialize();
  return out;
}

Json profile_detail(std::string_view action, const ExtPmProfile& profile) {
  return Json{{"action", action}, {"profileId", profile.id}, {"provider", orv_extpm::types::name(profile.provider)}};
}

void audit_profile(Core& core, std::string_view action, const ExtPmProfile& profile) {
  core.audit->info("vault.external.profile", orv_core::audit::detail(profile_detail(action, profile)));
}

std::expected<ExtPmProfile, ApiError> require_profile(Core& core, const std::string& id) {
  auto profile = core.extpm_profile(id);
  if (!profile) return std::unexpected(not_found());
  return std::move(*profile);
}

Reply list(Core& core) {
  const auto file = core.extpm->file();
  const auto rules = core.policy->external_pm();
  Json profiles = Json::array();
  for (const auto& p : file.profiles) profiles.push_back(view(core, p));
  return Json{{"profiles", std::move(profiles)},
              {"idleLockMinutes", file.idle_lock_minutes},
              {"cacheSeconds", file.cache_seconds},
              {"lockWithVault", file.lock_with_vault},
              {"cacheMaxSeconds", rules.cache_max_seconds},
              {"policy", rules.info().to_json()}};
}

Reply save_profile(Core& core, const Args& args) {
  const std::string_view channel = args.channel();
  const Json& arg = args.at(0);
  if (!arg.is_object()) return std::unexpected(bad(channel));
  const Json* provider = member(arg, "provider");
  const auto kind = provider ? kind_from(*provider) : std::nullopt;
  const Json* name = member(arg, "name");
  if (!kind || name == nullptr || !name->is_string()) return std::unexpected(bad(channel));
  auto url = opt_str(channel, arg, "serverUrl");
  if (!url) return std::unexpected(url.error());
  auto account = opt_str(channel, arg, "account");
  if (!account) return std::unexpected(account.error());
  ExtPmProfile profile{"", *kind, name->get<std::string>(), std::nullopt, std::move(*url), std::move(*account), 0};
  const Json* id = member(arg, "id");
  const bool update = id != nullptr && !id->is_null();
  if (update) {
    if (!id->is_string() || !orv_extpm::types::is_valid_profile_id(id->get_ref<const std::string&>()))
      return std::unexpected(bad(channel));
    auto stored = require_profile(core, id->get<std::string>());
    if (!stored) return std::unexpected(stored.error());
    profile.id = stored->id;
    profile.created_at = stored->created_at;
  }
  auto saved = core.extpm->save_profile(std::move(profile));
  if (!saved) return std::unexpected(ext_err(saved.error()));
  audit_profile(core, update ? "update" : "add", *saved);
  core.extpm_changed();
  return view(core, *saved);
}

Reply remove_profile(Core& core, const Args& args) {
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  auto profile = require_profile(core, *id);
  if (!profile) return std::unexpected(profile.error());
  std::size_t linked = 0;
  for (const auto& account : core.vault->list()) {
    if (!account.external || !account.external->is_object()) continue;
    const auto pid = account.external->find("profileId");
    if (pid != account.external->end() && *pid == *id) ++linked;
  }
  if (auto removed = core.extpm->remove_profile(*id); !removed) return std::unexpected(ext_err(removed.error()));
  audit_profile(core, "remove", *profile);
  core.extpm_changed();
  return Json{{"ok", true}, {"unlinkedAccounts", linked}};
}

Reply detect_cli(const Args& args) {
  const auto kind = kind_from(args.at(0));
  if (!kind) return std::unexpected(bad(args.channel()));
  Json out = Json::array();
  for (const auto& path : orv_extpm::manager::ExtPmManager::detect_cli(*kind))
    out.push_back(orv_core::utf8::lossy(path.native()));
  return out;
}

Reply status(Core& core, const Args& args) {
  const bool cached = args.at(1).is_boolean() && args.at(1).get<bool>();
  Json out = Json::array();
  if (args.at(0).is_null()) {
    const auto list = cached ? core.extpm->statuses_cached() : core.extpm->statuses();
    for (const auto& s : list) out.push_back(s.serialize());
    return out;
  }
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  if (auto profile = require_profile(core, *id); !profile) return std::unexpected(profile.error());
  if (cached) {
    for (const auto& s : core.extpm->statuses_cached())
      if (s.profile_id == *id) out.push_back(s.serialize());
  } else {
    out.push_back(core.extpm->status(*id).serialize());
  }
  return out;
}

Reply login(Core& core, const Args& args) {
  const std::string_view channel = args.channel();
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  auto profile = require_profile(core, *id);
  if (!profile) return std::unexpected(profile.error());
  const Json& arg = args.at(1);
  if (!arg.is_object()) return std::unexpected(bad(channel));
  auto email = opt_str(channel, arg, "email");
  if (!email) return std::unexpected(email.error());
  LoginRequest request;
  request.email = email->value_or("");
  auto password = secret_arg(member(arg, "password"));
  request.code = secret_arg(member(arg, "code"));
  auto client_secret = secret_arg(member(arg, "clientSecret"));
  if (const Json* method = member(arg, "method"); method != nullptr && !method->is_null()) {
    if (!method->is_number_integer() || method->get<std::int64_t>() < 0 || method->get<std::int64_t>() > 255)
      return std::unexpected(bad(channel));
    request.method = static_cast<std::uint8_t>(method->get<std::int64_t>());
  }
  const Json* client_id = member(arg, "clientId");
  if (client_id != nullptr && client_id->is_string() && !client_id->get_ref<const std::string&>().empty() &&
      client_secret) {
    request.api_key = ApiKey{client_id->get<std::string>(), std::move(*client_secret)};
    if (password) request.password = std::move(*password);
  } else {
    if (!password) return std::unexpected(bad(channel));
    request.password = std::move(*password);
  }
  const auto done = core.extpm->login(*id, std::move(request));
  Json detail = profile_detail("login", *profile);
  detail["ok"] = done.has_value();
  if (!done) record_failure(detail, done.error());
  core.audit->log(done ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn, "vault.external.profile",
                  orv_core::audit::detail(std::move(detail)));
  if (!done) return std::unexpected(ext_err(done.error()));
  core.extpm_changed();
  return Json{{"ok", true}};
}

Reply unlock(Core& core, const Args& args) {
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  auto profile = require_profile(core, *id);
  if (!profile) return std::unexpected(profile.error());
  const auto done = unlock_audited(core, *profile, secret_arg(&args.at(1)));
  if (!done) return std::unexpected(ext_err(done.error()));
  core.extpm_changed();
  return Json{{"ok", true}};
}

Reply lock(Core& core, const Args& args) {
  if (args.at(0).is_null()) {
    core.extpm_lock_all(orv_extpm::types::LockReason::User);
    return Json{{"ok", true}};
  }
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  auto profile = require_profile(core, *id);
  if (!profile) return std::unexpected(profile.error());
  const bool was_unlocked = core.extpm->is_unlocked(*id);
  const auto outcomes = core.extpm->lock(*id);
  if (was_unlocked) {
    const auto it = outcomes.find(*id);
    core.extpm_audit_lock(*id, profile->provider, orv_extpm::types::LockReason::User,
                          it != outcomes.end() ? it->second : Result{});
  }
  core.extpm_changed();
  return Json{{"ok", true}};
}

Reply search(Core& core, const Args& args) {
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  auto profile = require_profile(core, *id);
  if (!profile) return std::unexpected(profile.error());
  const Json& query = args.at(1);
  if (!query.is_string() || orv_core::utf8::count_chars(query.get_ref<const std::string&>()) > kQueryMax)
    return std::unexpected(bad(args.channel()));
  auto items = core.extpm->search(*id, query.get_ref<const std::string&>());
  if (!items) {
    // A search that works is not recorded (the picker searches as the user
    // types); one that fails is, with what the tool said. The query is not.
    Json detail{{"profileId", profile->id}, {"provider", orv_extpm::types::name(profile->provider)}, {"ok", false}};
    record_failure(detail, items.error());
    core.audit->log(orv_core::audit::Level::Warn, "vault.external.search", orv_core::audit::detail(std::move(detail)));
    return std::unexpected(ext_err(items.error()));
  }
  Json out = Json::array();
  for (const auto& item : *items) out.push_back(item.serialize());
  return out;
}

Reply accounts(Core& core, const Args& args) {
  auto id = id_arg(args, 0);
  if (!id) return std::unexpected(id.error());
  if (auto profile = require_profile(core, *id); !profile) return std::unexpected(profile.error());
  auto list = core.extpm->accounts(*id);
  if (!list) return std::unexpected(ext_err(list.error()));
  const auto or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::array();
  for (const auto& a : *list)
    out.push_back(Json{{"id", a.id}, {"shorthand", or_null(a.shorthand)}, {"email", or_null(a.email)},
                       {"url", or_null(a.url)}});
  return out;
}

Reply set_options(Core& core, const Args& args) {
  const Json& arg = args.at(0);
  if (!arg.is_object()) return std::unexpected(bad(args.channel()));
  const auto idle = u32_clamped(member(arg, "idleLockMinutes"));
  const auto cache = u32_clamped(member(arg, "cacheSeconds"));
  if (!idle || !cache) return std::unexpected(bad(args.channel()));
  if (auto set = core.extpm->set_options(*idle, *cache); !set) return std::unexpected(ext_err(set.error()));
  if (const Json* with_vault = member(arg, "lockWithVault"); with_vault != nullptr && !with_vault->is_null()) {
    if (!with_vault->is_boolean()) return std::unexpected(bad(args.channel()));
    if (auto set = core.extpm->set_lock_with_vault(with_vault->get<bool>()); !set)
      return std::unexpected(ext_err(set.error()));
  }
  const auto file = core.extpm->file();
  return Json{{"idleLockMinutes", file.idle_lock_minutes},
              {"cacheSeconds", file.cache_seconds},
              {"lockWithVault", file.lock_with_vault}};
}

Reply unlock_answer(Core& core, const Args& args) {
  if (!args.at(0).is_string()) return std::unexpected(bad(args.channel()));
  auto parsed = parse_answer(args.at(1));
  Json answer{{"answer", parsed.word}};
  if (parsed.password) answer["password"] = std::string(parsed.password->view());
  core.prompts.answer(args.at(0).get_ref<const std::string&>(), std::move(answer));
  return Json(nullptr);
}

Reply write_answer(Core& core, const Args& args) {
  if (!args.at(0).is_string()) return std::unexpected(bad(args.channel()));
  std::string word = "once";
  if (const Json& arg = args.at(1); arg.is_object()) {
    const auto it = arg.find("answer");
    if (it != arg.end() && it->is_string() && (*it == "save" || *it == "once" || *it == "never"))
      word = it->get<std::string>();
  }
  core.prompts.answer(args.at(0).get_ref<const std::string&>(), Json{{"answer", word}});
  return Json(nullptr);
}

}  // namespace

Reply ExtPmService::dispatch(std::string_view channel, const Args& args) {
  Core& core = *core_;
  if (channel == "extpm:list") return list(core);
  if (channel == "extpm:saveProfile") return save_profile(core, args);
  if (channel == "extpm:removeProfile") return remove_profile(core, args);
  if (channel == "extpm:detectCli") return detect_cli(args);
  if (channel == "extpm:status") return status(core, args);
  if (channel == "extpm:login") return login(core, args);
  if (channel == "extpm:unlock") return unlock(core, args);
  if (channel == "extpm:lock") return lock(core, args);
  if (channel == "extpm:search") return search(core, args);
  if (channel == "extpm:setOptions") return set_options(core, args);
  if (channel == "extpm:accounts") return accounts(core, args);
  if (channel == "extpm:activity") {
    core.extpm->touch_all();
    return Json(nullptr);
  }
  if (channel == "vault:linkExternal") return link_external(core, args);
  if (channel == "vault:unlinkExternal") return unlink_external(core, args);
  if (channel == "ssh:extpmAnswer") return unlock_answer(core, args);
  return write_answer(core, args);
}

}  // namespace orv_api::extpm
