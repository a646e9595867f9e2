// The vault operations of the shared core, with the administrator policy's
// vault rules around them. The password managers are not part of the program
// yet: there is no password manager to lock.
#include <algorithm>
#include <system_error>
#include <variant>

#include "orv_api/ai/keys.hpp"
#include "orv_api/core.hpp"
#include "orv_api/vault_ops.hpp"
#include "orv_core/jsonio.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/legacy.hpp"
#include "orv_vault/recovery.hpp"

namespace orv_api {

using orv_core::Json;
using orv_vault::error::Kind;
using orv_vault::error::VaultError;
using orv_vault::types::VaultAccountInfo;
using orv_vault::types::VaultStatus;

namespace {

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json account_detail(const VaultAccountInfo& info) {
  Json d = Json::object();
  d["id"] = info.id;
  d["serverId"] = opt_text(info.server_id);
  d["username"] = info.username;
  d["kind"] = std::string(orv_vault::types::kind_name(info.kind));
  return d;
}

orv_core::audit::AuditFields only(Json detail) { return orv_core::audit::detail(std::move(detail)); }

Json object1(const char* key, Json value) {
  Json o = Json::object();
  o[key] = std::move(value);
  return o;
}

ApiError service_bad_args(const Args& args, std::string_view key) {
  return ApiError::bad_args(args.channel(), orv_i18n::Msg(key).render());
}

}  // namespace

Json unlock_failure_detail(const VaultError& error) {
  std::string_view reason = "failed";
  switch (error.kind()) {
    case Kind::Locked:
      reason = "locked";
      break;
    case Kind::WrongPassword:
      reason = "master-mismatch";
      break;
    case Kind::MasterRequired:
      reason = "no-master";
      break;
    case Kind::LockedOut:
      reason = "locked-out";
      break;
    case Kind::RecoveryFormat:
      reason = "recovery-format";
      break;
    case Kind::RecoveryMissing:
      reason = "recovery-missing";
      break;
    case Kind::RecoveryMismatch:
      reason = "recovery-mismatch";
      break;
    case Kind::Message:
      reason = "failed";
      break;
    case Kind::Io:
      reason = "io";
      break;
    case Kind::Json:
      reason = "corrupt";
      break;
  }
  Json d = Json::object();
  d["ok"] = false;
  d["reason"] = std::string(reason);
  if (error.kind() == Kind::LockedOut) d["retryAfterSec"] = error.seconds();
  return d;
}

std::shared_ptr<const orv_vault::os::OsSecretStore> system_os_store(
    const std::filesystem::path& /*data_dir: no older sealing of this platform lives there*/) {
  return std::make_shared<orv_vault::os::MigratingOsStore>(orv_vault::os::KeyringOsStore::system(),
                                                           orv_vault::legacy::unsupported());
}

namespace {

orv_policy::model::RecoveryKeyPolicy recovery_rule(const Core& core) {
  return core.policy->vault_rules().recovery_key.value_or(orv_policy::model::RecoveryKeyPolicy::Optional);
}

ApiError policy_refusal(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

}  // namespace

// ---- Status -------------------------------------------------------------------

std::expected<Json, ApiError> Core::vault_status_json(VaultStatus status) const {
  status.recovery_policy = std::string(orv_policy::model::as_str(recovery_rule(*this)));
  try {
    return status.to_json();
  } catch (const std::exception& e) {
    return std::unexpected(failed(std::string(e.what())));
  }
}

void Core::emit_vault_status(VaultStatus status) const {
  auto json = vault_status_json(std::move(status));
  if (!json) return;
  std::vector<Json> args;
  args.push_back(std::move(*json));
  sink->emit("vault:statusChanged", std::move(args));
}

VaultStatus Core::lock_vault(std::string_view reason) {
  passphrases_.clear();
  VaultStatus status = vault->lock();
  Json d = Json::object();
  d["locked"] = !status.unlocked;
  d["reason"] = std::string(reason);
  audit->info("vault.lock", only(std::move(d)));
  emit_vault_status(status);
  // An idle or minimised window locks the password managers only when the
  // user asked for that; every other vault lock always does.
  const bool automatic = reason == "idle" || reason == "minimize";
  if (!automatic || extpm->file().lock_with_vault) extpm_lock_all(orv_extpm::types::LockReason::VaultLock);
  return status;
}

void Core::drain_vault_events() {
  for (auto& event : vault->take_auto_events()) {
    if (const auto* rotated = std::get_if<orv_vault::vault::KeyRotated>(&event)) {
      audit->info("vault.key.rotate", only(object1("reason", rotated->reason)));
    } else if (const auto* purged = std::get_if<orv_vault::vault::BackupsPurged>(&event)) {
      audit->info("vault.backup.purged", only(object1("files", purged->files)));
    }
  }
}

void Core::vault_maintain() {
  drain_vault_events();
  if (!vault->status().unlocked) return;
  // The AI keys sealed beside the vault move to the current data key; the old
  // key is forgotten only once they have.
  const bool resealed = ai::keys::KeyFile(vault->sibling_path(ai::keys::kFileName)).reseal(*vault);
  if (vault->rotation_pending() && resealed) (void)vault->finish_rotation();
  if (recovery_rule(*this) == orv_policy::model::RecoveryKeyPolicy::Off) {
    if (auto dropped = vault->drop_recovery_slot(); dropped && *dropped) {
      audit->warn("vault.recovery.remove", only(object1("reason", "policy")));
    }
  }
  drain_vault_events();
}

// ---- Reveal ---------------------------------------------------------------------

void Core::reveal_denied(std::string_view reason, const std::optional<VaultAccountInfo>& account) {
  Json d = Json::object();
  d["reason"] = std::string(reason);
  d["serverId"] = account ? opt_text(account->server_id) : Json(nullptr);
  d["username"] = account ? Json(account->username) : Json(nullptr);
  audit->warn("vault.reveal.denied", only(std::move(d)));
}

Reply Core::vault_reveal(const Args& args) {
  auto obj = args.object(0);
  if (!obj) return std::unexpected(std::move(obj.error()));
  auto text_of = [&](const char* key) -> std::string_view {
    auto it = (*obj)->find(key);
    return it != (*obj)->end() && it->is_string()
               ? std::string_view(it->get_ref<const std::string&>())
               : std::string_view();
  };
  const std::string id(text_of("id"));
  const orv_vault::SecretString master(text_of("master"));
  const std::string action(text_of("action"));
  if (action != "show" && action != "copy") {
    return std::unexpected(service_bad_args(args, "be.api.vault.badAction"));
  }
  std::optional<VaultAccountInfo> account;
  for (auto& info : vault->list()) {
    if (info.id == id) {
      account = std::move(info);
      break;
    }
  }
  if (policy->vault_rules().allow_reveal == false) {
    reveal_denied("policy", account);
    return std::unexpected(policy_refusal("be.api.vault.revealPolicy"));
  }
  auto opened = vault->reveal_field(id, master.view(), false);
  if (!opened) {
    switch (opened.error().kind()) {
      case Kind::WrongPassword:
        reveal_denied("master-mismatch", account);
        break;
      case Kind::MasterRequired:
        reveal_denied("no-master", account);
        break;
      case Kind::LockedOut:
        reveal_denied("locked-out", account);
        break;
      default:
        break;
    }
    return std::unexpected(failed(opened.error()));
  }
  Json d = Json::object();
  d["serverId"] = account ? opt_text(account->server_id) : Json(nullptr);
  d["username"] = account && !account->username.empty() ? Json(account->username) : Json(nullptr);
  d["kind"] = account ? Json(account->kind == orv_vault::types::VaultKind::Key ? "passphrase"
                                                                              : "password")
                      : Json(nullptr);
  d["action"] = action;
  audit->warn("vault.reveal", only(std::move(d)));
  if (action == "show") return object1("secret", std::string(opened->view()));
  if (auto copied = copy_secret_clipboard(opened->view()); !copied) {
    return std::unexpected(std::move(copied.error()));
  }
  return Json::object();
}

std::expected<void, ApiError> Core::copy_secret_clipboard(std::string_view secret) {
  std::weak_ptr<Runtime> weak = runtime;
  auto copied = clip_writer.copy(secret, [weak](std::chrono::milliseconds delay,
                                                std::function<void()> task) {
    if (auto rt = weak.lock()) rt->after(delay, std::move(task));
  });
  if (copied) return {};
  if (copied.error().unavailable) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.api.vault.clipboardUnavailable").render()));
  }
  return std::unexpected(ApiError::failed(std::move(copied.error().message)));
}

// ---- Reset ------------------------------------------------------------------------

namespace {

// The number of sealed keys in the AI key file beside the vault.
std::uint64_t ai_key_count(const orv_vault::vault::Vault& vault) {
  return ai::keys::KeyFile(vault.sibling_path(ai::keys::kFileName)).count();
}

}  // namespace

Reply Core::vault_reset(const Args& args) {
  const Json& confirm = args.at(0);
  if (!confirm.is_boolean() || !confirm.get<bool>()) {
    return std::unexpected(service_bad_args(args, "be.api.vault.confirmNeeded"));
  }
  const Json& via_arg = args.at(1);
  const std::string via = via_arg.is_string() && via_arg.get_ref<const std::string&>() == "forgot"
                              ? "forgot"
                              : "menu";
  const auto preview = vault->reset_preview();
  const std::uint64_t ai_keys = ai_key_count(*vault);
  passphrases_.clear();
  auto reset = vault->reset();
  if (!reset) return std::unexpected(failed(reset.error()));
  std::error_code ec;
  std::filesystem::remove(vault->sibling_path(ai::keys::kFileName), ec);
  Json d = Json::object();
  d["accounts"] = preview.accounts;
  d["external"] = preview.external;
  d["aiKeys"] = ai_keys;
  d["backupsPurged"] = reset->deleted_backups.size();
  d["via"] = via;
  audit->info("vault.reset", only(std::move(d)));
  extpm_lock_all(orv_extpm::types::LockReason::VaultLock);
  auto json = vault_status_json(reset->status);
  if (!json) return json;
  std::vector<Json> event;
  event.push_back(*json);
  sink->emit("vault:statusChanged", std::move(event));
  return json;
}

Reply Core::vault_reset_preview() {
  const auto preview = vault->reset_preview();
  Json names = Json::array();
  {
    auto store = servers.lock();
    for (const std::string& id : preview.external_servers) {
      if (const auto* server = store->get_server(id)) {
        Json s = Json::object();
        s["id"] = id;
        s["name"] = server->name();
        names.push_back(std::move(s));
      }
    }
  }
  Json out = Json::object();
  out["accounts"] = preview.accounts;
  out["passwords"] = preview.passwords;
  out["keys"] = preview.keys;
  out["external"] = preview.external;
  out["externalServers"] = std::move(names);
  out["aiKeys"] = ai_key_count(*vault);
  out["backups"] = preview.backups;
  return out;
}

// ---- Recovery keys and rotation ------------------------------------------------------

void Core::recovery_denied(std::string_view reason) {
  audit->warn("vault.recovery.denied", only(object1("reason", std::string(reason))));
}

Reply Core::vault_recover(const Args& args) {
  auto code = args.string(0);
  if (!code) return std::unexpected(std::move(code.error()));
  auto next = args.string(1);
  if (!next) return std::unexpected(std::move(next.error()));
  if (recovery_rule(*this) == orv_policy::model::RecoveryKeyPolicy::Off) {
    recovery_denied("policy");
    return std::unexpected(policy_refusal("be.api.vault.recoveryUsePolicy"));
  }
  auto recovered = vault->recover(*code, *next);
  if (!recovered) {
    switch (recovered.error().kind()) {
      case Kind::LockedOut:
        recovery_denied("locked-out");
        break;
      case Kind::RecoveryFormat:
        recovery_denied("format");
        break;
      case Kind::RecoveryMissing:
        recovery_denied("none");
        break;
      case Kind::RecoveryMismatch:
        recovery_denied("mismatch");
        break;
      default:
        break;
    }
    return std::unexpected(failed(recovered.error()));
  }
  audit->warn("vault.recovery.used", only(Json::object()));
  audit->info("vault.master.set", only(object1("reason", "recovery")));
  audit->info("vault.recovery.create", only(object1("reason", "after-recovery")));
  vault_maintain();
  passphrases_.clear();
  backfill_key_meta();
  const VaultStatus fresh = vault->status();
  emit_vault_status(fresh);
  auto json = vault_status_json(fresh);
  if (!json) return json;
  Json out = Json::object();
  out["status"] = std::move(*json);
  out["code"] = std::string(recovered->code.view());
  return out;
}

Reply Core::vault_recovery_create(const Args& args) {
  auto master = args.string(0);
  if (!master) return std::unexpected(std::move(master.error()));
  const Json& why = args.at(1);
  const std::string reason =
      why.is_string() && why.get_ref<const std::string&>() == "first-set" ? "first-set" : "regenerate";
  if (recovery_rule(*this) == orv_policy::model::RecoveryKeyPolicy::Off) {
    recovery_denied("policy");
    return std::unexpected(policy_refusal("be.api.vault.recoveryCreatePolicy"));
  }
  auto code = vault->create_recovery_key(*master);
  if (!code) return std::unexpected(failed(code.error()));
  audit->info("vault.recovery.create", only(object1("reason", reason)));
  drain_vault_events();
  emit_vault_status(vault->status());
  return object1("code", std::string(code->view()));
}

Reply Core::vault_recovery_remove(const Args& args) {
  auto master = args.string(0);
  if (!master) return std::unexpected(std::move(master.error()));
  if (recovery_rule(*this) == orv_policy::model::RecoveryKeyPolicy::Required) {
    return std::unexpected(policy_refusal("be.api.vault.recoveryRemovePolicy"));
  }
  const bool had = vault->status().recovery.has_value();
  auto status = vault->remove_recovery_key(*master);
  if (!status) return std::unexpected(failed(status.error()));
  if (had) audit->warn("vault.recovery.remove", only(object1("reason", "user")));
  drain_vault_events();
  emit_vault_status(*status);
  return vault_status_json(*status);
}

Reply Core::vault_rotate_key(const Args& args) {
  auto master = args.string(0);
  if (!master) return std::unexpected(std::move(master.error()));
  auto rotated = vault->rotate_data_key(*master);
  if (!rotated) return std::unexpected(failed(rotated.error()));
  audit->warn("vault.key.rotate", only(object1("reason", "manual")));
  vault_maintain();
  const VaultStatus fresh = vault->status();
  emit_vault_status(fresh);
  auto json = vault_status_json(fresh);
  if (!json) return json;
  Json out = Json::object();
  out["status"] = std::move(*json);
  out["recoveryRemoved"] = rotated->recovery_removed;
  return out;
}

Reply Core::vault_recovery_copy(const Args& args) {
  const Json& arg = args.at(0);
  std::string text;
  if (arg.is_string()) {
    text = arg.get<std::string>();
  } else if (arg.is_object()) {
    auto it = arg.find("code");
    if (it != arg.end() && it->is_string()) text = it->get<std::string>();
  }
  const orv_vault::SecretString code(text);
  std::fill(text.begin(), text.end(), '\0');
  if (!orv_vault::recovery::parse(code.view())) {
    return std::unexpected(service_bad_args(args, "be.api.vault.recoveryBadFormat"));
  }
  if (auto copied = copy_secret_clipboard(code.view()); !copied) {
    return std::unexpected(std::move(copied.error()));
  }
  return Json::object();
}

// ---- Accounts ---------------------------------------------------------------------------

Json Core::info_json(const VaultAccountInfo& info) const {
  Json out;
  try {
    out = info.to_json();
  } catch (const std::exception&) {
    return Json(nullptr);
  }
  // A link names its profile's provider and name, as the profiles file has them.
  if (!out.is_object()) return out;
  const auto external = out.find("external");
  if (external == out.end() || !external->is_object()) return out;
  const auto id = external->find("profileId");
  if (id == external->end() || !id->is_string()) return out;
  if (const auto profile = extpm_profile(id->get<std::string>())) {
    (*external)["provider"] = orv_extpm::types::name(profile->provider);
    (*external)["profileName"] = profile->name;
  }
  return out;
}

Json Core::infos_json(const std::vector<VaultAccountInfo>& infos) const {
  Json out = Json::array();
  for (const auto& info : infos) out.push_back(info_json(info));
  return out;
}

void Core::audit_account_saved(const VaultAccountInfo& info, bool created) {
  Json d = account_detail(info);
  d["via"] = "dialog";
  d["created"] = created;
  audit->info("vault.account.save", only(std::move(d)));
}

void Core::audit_account_removed(const std::vector<VaultAccountInfo>& infos,
                                 std::string_view reason) {
  passphrases_.clear();
  for (const auto& info : infos) {
    Json d = account_detail(info);
    d["reason"] = std::string(reason);
    audit->info("vault.account.remove", only(std::move(d)));
  }
}

void Core::audit_account_secret_cleared(const VaultAccountInfo& info) {
  audit->info("vault.account.clearSecret", only(account_detail(info)));
}

}  // namespace orv_api
