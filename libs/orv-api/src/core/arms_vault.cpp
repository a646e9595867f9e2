// The vault channels. The vault guards its own state; the catalogue lock is
// held only for the server look-up of a save.
#include <string>
#include <vector>

#include "core/arms.hpp"
#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_api/vault_ops.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::arms {

using orv_core::Json;
using orv_vault::types::VaultAccountInput;

namespace {

// A string as it is; null or a missing argument as "undefined"; any other
// value as its JSON text.
std::string lenient_text(const Json& value) {
  // Callers can thus pass on any argument without a type error: the number 7 becomes the text "7".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "undefined";
  return orv_core::jsjson::to_js_compact(value);
}

Reply unlock(Core& core, const Args& args) {
  // A null or missing password is accepted and left for the vault to judge; only other types fail
  // here.
  auto password = args.opt_string(0);
  if (!password) return std::unexpected(std::move(password.error()));
  auto unlocked = core.vault->unlock(*password);
  if (!unlocked) {
    // A refused unlock is audited too, as a warning and before the error is returned.
    core.audit->warn("vault.unlock", orv_core::audit::detail(unlock_failure_detail(unlocked.error())));
    return std::unexpected(failed(unlocked.error()));
  }
  Json ok = Json::object();
  ok["ok"] = true;
  core.audit->info("vault.unlock", orv_core::audit::detail(std::move(ok)));
  // These follow-up steps run only after a successful unlock, and the status is read after them so
  // that it shows their effect.
  core.vault_maintain();
  core.backfill_key_meta();
  core.extpm_warm();
  auto fresh = core.vault->status();
  // The flag describes this one unlock, so it is carried over from its result into the fresh
  // status.
  fresh.rotated_on_unlock = unlocked->rotated_on_unlock;
  return core.vault_status_json(std::move(fresh));
}

Reply set_master(Core& core, const Args& args) {
  auto current = args.opt_string(0);
  if (!current) return std::unexpected(std::move(current.error()));
  auto next = args.opt_string(1);
  if (!next) return std::unexpected(std::move(next.error()));
  // The state and the account list must be read before the change, since the audit reason
  // describes what the vault was like until then.
  const auto before = core.vault->status();
  const bool had_accounts = !core.vault->list().empty();
  auto changed = core.vault->set_master_password(*current, *next);
  if (!changed) return std::unexpected(failed(changed.error()));
  // An enabled master password always gives "change". Without one, existing accounts or a pending
  // setup give "vr30-migration", and an empty vault with neither gives "first-set".
  const char* reason = before.master_password_enabled                        ? "change"
                       : (had_accounts || before.needs_master_setup) ? "vr30-migration"
                                                                         : "first-set";
  Json d = Json::object();
  d["reason"] = reason;
  core.audit->info("vault.master.set", orv_core::audit::detail(std::move(d)));
  core.vault_maintain();
  auto fresh = core.vault->status();
  // Every window learns of it: one still showing a vault without a master
  // password would otherwise ask to set a second one.
  core.emit_vault_status(fresh);
  // Set after the broadcast, so only the caller's reply carries the flag and the other windows do
  // not see it.
  fresh.rotated_on_unlock = changed->rotated_on_unlock;
  return core.vault_status_json(std::move(fresh));
}

Reply save(Core& core, const Args& args) {
  auto obj = args.object(0);
  if (!obj) return std::unexpected(std::move(obj.error()));
  // The arguments are read-only, so the clean-up below works on a copy.
  Json copy = **obj;
  if (auto kind = copy.find("kind"); kind != copy.end()) {
    const bool known = kind->is_string() && (kind->get_ref<const std::string&>() == "key" ||
                                             kind->get_ref<const std::string&>() == "password");
    // An unknown kind is dropped, not refused: "kind": "token" is parsed as if the field had not
    // been sent.
    if (!known) copy.erase(kind);
  }
  auto input = VaultAccountInput::from_json(copy);
  if (!input) return std::unexpected(ApiError::bad_args("vault:save", input.error()));
  // This block limits the catalogue lock to the look-up; the server pointer must not be used
  // beyond it.
  if (input->server_id && !input->server_id->empty()) {
    auto store = core.servers.lock();
    // Only a server that exists and is not SSH permits an empty user name; an unknown id leaves
    // the input as it was.
    if (const auto* server = store->get_server(*input->server_id); server && !server->is_ssh()) {
      input->allow_empty_username = true;
    }
  }
  // Applies only to password accounts that bring a non-empty secret, so keys and edits without a
  // new secret still go through. It needs the parsed input and must stay ahead of the save.
  if (core.extpm_require_external() && input->kind == orv_vault::types::VaultKind::Password && input->secret &&
      !input->secret->view().empty()) {
    return std::unexpected(ApiError::failed(extpm::require_external_message()));
  }
  // Has to be settled before the save, after which the account would be listed in either case.
  bool created = !input->id || input->id->empty();
  if (!created) {
    // A given id counts as new unless the vault already lists it, so saving an unlisted id "a1" is
    // audited as created.
    created = true;
    for (const auto& info : core.vault->list()) {
      if (info.id == *input->id) {
        created = false;
        break;
      }
    }
  }
  // Read now because the save below moves the input away. A key of blanks only does not count as
  // one.
  const bool with_key = input->private_key && !orv_core::ascii::is_blank(input->private_key->view());
  auto saved = core.vault->save(std::move(*input));
  if (!saved) return std::unexpected(failed(saved.error()));
  core.audit_account_saved(*saved, created);
  if (with_key) {
    // A new key makes cached passphrases stale; its description is filled in.
    core.cache().clear();
    core.backfill_key_meta();
  }
  return core.info_json(*saved);
}

Reply remove(Core& core, const Args& args) {
  auto ids = args.strings(0);
  // Uses the general error in place of the one that names the argument.
  if (!ids) return std::unexpected(bad_request());
  auto removed = core.vault->remove(*ids);
  if (!removed) return std::unexpected(failed(removed.error()));
  core.audit_account_removed(*removed, "user");
  // Success has no data to return, so the reply is a plain null.
  return Json(nullptr);
}

Reply clear_secret(Core& core, const Args& args) {
  // An argument of any type is accepted as text; whether an account matches is left to the vault.
  auto cleared = core.vault->clear_secret(lenient_text(args.at(0)));
  if (!cleared) return std::unexpected(failed(cleared.error()));
  core.audit_account_secret_cleared(*cleared);
  return core.info_json(*cleared);
}

Reply lock(Core& core, const Args& args) {
  auto reason = args.opt_string(0);
  if (!reason) return std::unexpected(std::move(reason.error()));
  std::string_view use = "manual";
  // Only these three reasons are passed on; null or other text, such as "sleep", is treated as
  // "manual". The view points into the arguments, which outlive the call.
  if (*reason && (**reason == "idle" || **reason == "os-lock" || **reason == "minimize")) use = **reason;
  return to_json(core.lock_vault(use));
}

}  // namespace

Reply vault(Arm arm, Core& core, const Args& args) {
  switch (arm) {
    case Arm::VaultStatus:
      return core.vault_status_json(core.vault->status());
    case Arm::VaultUnlock:
      return unlock(core, args);
    case Arm::VaultLock:
      return lock(core, args);
    case Arm::VaultSetMaster:
      return set_master(core, args);
    case Arm::VaultList:
      // Runs before the listing, so key descriptions filled in now can already appear in it.
      core.backfill_key_meta();
      return core.infos_json(core.vault->list());
    case Arm::VaultSave:
      return save(core, args);
    case Arm::VaultRemove:
      return remove(core, args);
    case Arm::VaultForServer:
      return core.infos_json(core.vault->for_server(lenient_text(args.at(0))));
    case Arm::VaultClearSecret:
      return clear_secret(core, args);
    case Arm::VaultReveal:
      // From here on the work is done by Core, and arguments are handed over unchecked by this
      // function.
      return core.vault_reveal(args);
    case Arm::VaultReset:
      return core.vault_reset(args);
    case Arm::VaultResetPreview:
      return core.vault_reset_preview();
    case Arm::VaultRecoveryCreate:
      return core.vault_recovery_create(args);
    case Arm::VaultRecoveryRemove:
      return core.vault_recovery_remove(args);
    case Arm::VaultRecoveryCopy:
      return core.vault_recovery_copy(args);
    case Arm::VaultRecover:
      return core.vault_recover(args);
    case Arm::VaultRotateKey:
      return core.vault_rotate_key(args);
    default:
      break;
  }
  // Reached for arms outside the vault group, which are answered with the channel's name.
  return std::unexpected(ApiError::not_implemented(args.channel()));
}

}  // namespace orv_api::arms
