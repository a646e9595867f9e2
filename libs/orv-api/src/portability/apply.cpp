// The import apply: the pending preview analysed again against the current
// data, planned from the user's choices, an undo snapshot taken, then every
// planned change written store by store. An item the store refuses becomes a
// warning; a store write that fails on the file system ends the apply, and
// the snapshot is put back so that no half-written import remains.
#include <map>

#include "orv_api/portability/service.hpp"
#include "orv_core/settings_paths.hpp"
#include "orv_extpm/types.hpp"
#include "orv_store/portability/format.hpp"
#include "orv_store/themes.hpp"
#include "portability/common.hpp"

namespace orv_api::portability {

namespace merge = orv_store::portability::merge;
using orv_store::portability::PortableKind;
using view::BackupSection;

namespace {

// A write the file system refused: the section it stopped in.
struct Fatal {
  BackupSection section;
  std::string error;
};

// Gives empty text for a non-object, a missing name or a name that is not a string, so a warning
// can be built for a malformed record too.
std::string name_of(const Json& record) {
  auto it = record.is_object() ? record.find("name") : record.end();
  return record.is_object() && it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The outcome of one store call: nothing, a warning, or the end of the apply.
class Writer {
 public:
  // Keeps a reference to the caller's list, so that list must outlive the writer and may be moved
  // away only after the last warning.
  explicit Writer(std::vector<std::string>& warnings) : warnings_(warnings) {}

  // Once set, this stays set. The sections below test it before their writes, so a file error in
  // one keeps the later ones from running.
  bool stopped() const { return fatal_.has_value(); }
  const std::optional<Fatal>& fatal() const { return fatal_; }

  void warn(std::string text) { warnings_.push_back(std::move(text)); }
  void warn(orv_i18n::Msg msg) { warnings_.push_back(msg.render()); }

  // Store errors: a file error stops, a refusal warns (or is dropped when
  // `refusal` is empty).
  template <class E>
  void store_error(BackupSection section, const E& error, std::optional<orv_i18n::Msg> refusal) {
    // Decides between ending the apply and carrying on. A dropped refusal suits deletions, where
    // the record may be gone already and the user has nothing to act on.
    if (error.is_foundation()) {
      fatal_ = Fatal{section, error.display()};
    } else if (refusal) {
      warn(std::move(refusal->arg("error", error.display())));
    }
  }
  // The same split for the vault, where the Io kind marks a file error and the section is always
  // the vault.
  void vault_error(const orv_vault::error::VaultError& error, std::optional<orv_i18n::Msg> refusal) {
    if (error.kind() == orv_vault::error::Kind::Io) {
      fatal_ = Fatal{BackupSection::Vault, error.display()};
    } else if (refusal) {
      warn(std::move(refusal->arg("error", error.display())));
    }
  }
  void stop(BackupSection section, std::string error) { fatal_ = Fatal{section, std::move(error)}; }

 private:
  std::vector<std::string>& warnings_;
  std::optional<Fatal> fatal_;
};

bool same_opt(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

// The order of the stages matters. Profiles come before accounts, whose links need the new profile
// ids; servers come before favourites, which are checked against the servers that exist. Failures
// before the snapshot leave the data untouched, and later ones are undone through it.
std::expected<view::ApplyResult, ApiError> PortabilityService::apply(std::string_view id, view::ApplyRequest request) {
  // The document is copied out; the copy is scrubbed like the entry.
  Stored work;
  {
    // The lock covers the lookup and the copy alone, so the long work below does not block other
    // previews. Pruning comes first, which makes an outdated preview answer as expired.
    std::lock_guard lock(pending_mu_);
    prune_locked();
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Stored& s) { return s.id == id; });
    if (it == pending_.end()) return std::unexpected(keyed("be.api.portability.previewExpired"));
    work.data = it->data;
    work.source = it->source;
  }
  const BackupData& data = work.data;
  const auto kind = work.source.kind;

  const auto f = flags(*core_);
  // A backup file needs the settings import permission, and every other source needs the one for
  // importing from other tools.
  if (kind == view::ImportSourceKind::Orbackup ? !f.settings_import : !f.import_from_other_tools) {
    return std::unexpected(blocked());
  }
  // A forbidden vault import removes that section from the request and lets the rest go ahead.
  // This has to come before the plan is made from the request.
  if (!f.vault_import) std::erase(request.sections, BackupSection::Vault);
  const bool vault_in = has_section(request.sections, BackupSection::Vault) && data.vault.has_value();
  // A locked vault ends the apply here, before the snapshot and the first write, but only if the
  // user chose that section and the document has one.
  if (vault_in && !core_->vault->status().unlocked) {
    return std::unexpected(ApiError::failed_detail("vault_locked", tr("be.api.portability.vaultLocked")));
  }
  auto target = snapshot();
  if (!target) return std::unexpected(std::move(target.error()));
  add_probes(core_, *target, kind);
  // The target was read just now, so the plan fits the data as it stands and not as it stood when
  // the preview was made.
  const auto analysis = merge::analyze(data, *target);
  merge::ApplyPlan plan = analysis.plan(request);

  view::ApplyResult result = plan.result;
  const auto loaded = core_->settings.load();
  // Copied before any write, for after_change to compare with at the end.
  const std::optional<AppSettings> before = loaded ? std::optional(*loaded) : std::nullopt;
  // A plan that changes nothing needs no undo snapshot, and result.backup then stays as the plan
  // left it.
  const bool any_op = !plan.groups.empty() || !plan.servers.empty() || !plan.remove_servers.empty() ||
                      !plan.remove_groups.empty() || !plan.bookmarks.empty() || !plan.remove_bookmarks.empty() ||
                      !plan.batch_sets.empty() || !plan.remove_batch_sets.empty() || !plan.themes.empty() ||
                      !plan.remove_themes.empty() || !plan.known_hosts.empty() ||
                      !plan.remove_known_hosts.empty() || !plan.settings.empty() || !plan.vault_ops.empty() ||
                      !plan.remove_accounts.empty();
  // Profiles alone change the profile file, so they take a snapshot too.
  const bool profiles_in = vault_in && !data.vault->external_pm.empty();
  std::optional<std::string> snapshot_name;
  if (any_op || profiles_in) {
    // Without a snapshot nothing is written, because there would be no way back from a write that
    // fails halfway.
    auto made = make_backup(kind, request.mode);
    if (!made) {
      import_failed(kind, "backup");
      return std::unexpected(std::move(made.error()));
    }
    snapshot_name = *made;
    result.backup = *made;
  }

  // The plan's own warnings come first and the writer adds to them; the list returns to the result
  // once all stages are done.
  std::vector<std::string> warnings = std::move(result.warnings);
  Writer w(warnings);

  // ---- Vault: profiles, removals, accounts ----
  std::uint32_t relink = 0, dropped = 0, failed_accounts = 0;
  if (vault_in) {
    // Maps profile ids in the document to local ids. If "p1" matches the local profile "x9", an
    // account linked to "p1" is stored with a link to "x9".
    std::map<std::string, std::string> profile_ids;
    const auto current = core_->extpm->file().profiles;
    std::vector<orv_extpm::types::ExtPmProfile> keep;
    for (const Json& value : data.vault->external_pm) {
      auto profile = orv_extpm::types::ExtPmProfile::deserialize(value);
      if (!profile) {
        w.warn(tr("be.api.portability.warnProfileUnreadable"));
        continue;
      }
      if (!core_->extpm_profile_allowed(profile->provider)) {
        w.warn(orv_i18n::Msg("be.api.portability.warnProfilePolicy").arg("name", profile->name));
        continue;
      }
      // Ids differ between installations, so a profile is recognised by provider, name, server URL
      // and account. An unset value equals only another unset one. A match is reused, which keeps
      // repeated imports from piling up copies.
      auto match = std::find_if(current.begin(), current.end(), [&](const auto& c) {
        return c.provider == profile->provider && c.name == profile->name && same_opt(c.server_url, profile->server_url) &&
               same_opt(c.account, profile->account);
      });
      if (match != current.end()) {
        profile_ids[profile->id] = match->id;
      } else {
        keep.push_back(std::move(*profile));
      }
    }
    if (!keep.empty()) {
      auto imported = core_->extpm->import_profiles(std::move(keep));
      if (!imported) {
        const auto& e = imported.error();
        // A failed write of the profile file ends the apply. Any other failure is a warning, and
        // accounts that relied on these profiles then lose their link.
        if (e.code() == orv_extpm::types::ExtPmError::Code::Failed && e.reason() == "write") {
          w.stop(BackupSection::Vault, e.message());
        } else {
          w.warn(orv_i18n::Msg("be.api.portability.warnProfileFailed").arg("error", e.message()));
        }
      } else {
        relink += static_cast<std::uint32_t>(imported->size());
        for (const auto& [from, to] : *imported) {
          audit(*core_, orv_core::audit::Level::Info, "vault.external.profile",
                Json{{"action", "add"}, {"profileId", to}, {"via", "import"}});
          profile_ids[from] = to;
        }
      }
    }
    const bool require_external = core_->extpm_require_external();
    // Removals go before the import, and neither runs if writing the profiles has failed.
    if (!w.stopped() && !plan.remove_accounts.empty()) {
      if (auto removed = core_->vault->remove(plan.remove_accounts); !removed) {
        w.vault_error(removed.error(), orv_i18n::Msg("be.api.portability.warnVaultRemove"));
      }
    }
    // Every account goes into one write of the vault; the warnings keep the
    // order of the accounts.
    std::vector<orv_vault::vault::Vault::ImportItem> items;
    // Runs parallel to items and plan.vault_ops. Every operation adds exactly one element to both
    // lists, whatever happens to its link or secret, so one index serves all three when results
    // are reported.
    std::vector<bool> unlinked;
    items.reserve(plan.vault_ops.size());
    for (const auto& op : plan.vault_ops) {
      const auto& a = op.account;
      orv_vault::portable::PlainAccount plain;
      bool linked = false;
      bool lost_link = false;
      if (a.source && *a.source == "external" && a.external) {
        const Json& ext = *a.external;
        auto pid = ext.is_object() ? ext.find("profileId") : ext.end();
        // The link is kept only if its profile was matched or imported above. Otherwise the
        // account is still stored, but without an external source, and the user is warned.
        if (ext.is_object() && pid != ext.end() && pid->is_string() && profile_ids.contains(pid->get<std::string>())) {
          Json link = ext;
          link["profileId"] = profile_ids[pid->get<std::string>()];
          plain.source = "external";
          plain.external.emplace(link.dump());
          // The link has been serialised into the account by now, so this working copy is wiped
          // instead of being left in memory.
          orv_core::json::scrub(link);
          linked = true;
        } else {
          lost_link = true;
        }
      }
      std::optional<orv_vault::SecretString> secret = a.secret;
      // For a key, the passphrase fills the secret field when no separate secret is present.
      if (!secret && a.kind == PortableKind::Key && a.passphrase) secret = a.passphrase;
      // When policy demands external storage, a local password is left out but its account is
      // still imported. Linked accounts and keys are not affected by this test.
      if (require_external && !linked && a.kind == PortableKind::Password && secret && !secret->empty()) {
        secret.reset();  // the buffer wipes itself
        ++dropped;
      }
      plain.id = a.id;
      plain.username = a.username;
      if (a.server) plain.server_id = a.server->id;
      plain.kind = a.kind == PortableKind::Key ? orv_vault::types::VaultKind::Key : orv_vault::types::VaultKind::Password;
      plain.secret = std::move(secret);
      plain.private_key = a.private_key;
      plain.key_path = a.key_path;
      plain.note = a.note;
      plain.certificate = a.certificate;
      plain.cert_path = a.cert_path;
      plain.login_password = a.login_password;
      plain.created_at = a.created_at;
      plain.updated_at = a.updated_at;
      items.push_back({std::move(plain), op.replace_id});
      unlinked.push_back(lost_link);
    }
    if (!w.stopped() && !items.empty()) {
      auto stored = core_->vault->import_accounts(items);
      // A file error ends the apply with no warnings per account. Any other failure of the whole
      // call is reported for each account in the loop below.
      if (!stored && stored.error().kind() == orv_vault::error::Kind::Io) {
        w.vault_error(stored.error(), std::nullopt);
      } else {
        for (std::size_t i = 0; i < items.size(); ++i) {
          const auto& name = items[i].account.username;
          if (unlinked[i]) w.warn(orv_i18n::Msg("be.api.portability.warnAccountNoLink").arg("name", name));
          // Picks the error of the whole call if there is one, else that of this account, else
          // null. The order matters: *stored may be read only when the call succeeded.
          const auto* error = !stored ? &stored.error() : !(*stored)[i] ? &(*stored)[i].error() : nullptr;
          if (error) {
            // The user name alone does not tell which server lost its secret.
            const auto& server = plan.vault_ops[i].account.server;
            // Falls back to the host when the server has no name. With neither, the message that
            // mentions no server is used.
            const std::string server_name = !server ? "" : !server->name.empty() ? server->name : server->host;
            orv_i18n::Msg refusal(server_name.empty() ? "be.api.portability.warnAccountFailed"
                                                      : "be.api.portability.warnAccountFailedOn");
            refusal.arg("name", name);
            if (!server_name.empty()) refusal.arg("server", server_name);
            w.vault_error(*error, std::move(refusal));
            ++failed_accounts;
          }
        }
      }
    }
    if (dropped > 0) w.warn(orv_i18n::Msg("be.api.portability.warnLocalDropped").arg("count", dropped));
    // Counts newly imported profiles, not matched ones, which were in place already.
    if (relink > 0) {
      w.warn(orv_i18n::Msg("be.api.portability.warnRelink").arg("count", relink));
      core_->extpm_changed();
    }
  }

  // ---- Groups and servers ----
  // One write of the catalogue for every save and deletion; what goes with a
  // deleted server follows once that write succeeded.
  std::vector<std::pair<std::string, std::vector<std::string>>> deleted;
  if (!w.stopped()) {
    // Held to the end of this block, so no other change to the catalogue slips in between staging
    // and commit. It is released before the later stages, which lock the servers again.
    auto servers = core_->servers.lock();
    orv_store::servers::ServerStore::Batch batch(*servers);
    std::vector<orv_i18n::Msg> staged;  // each change's warning, should the write be refused
    for (const Json& g : plan.groups) {
      auto msg = orv_i18n::Msg("be.api.portability.warnGroup").arg("name", name_of(g));
      // A record refused while staging is warned about at once. An accepted one leaves its message
      // in staged, since the commit can still fail for all of them.
      if (auto r = batch.save_group(g); !r) w.store_error(BackupSection::Servers, r.error(), std::move(msg));
      else staged.push_back(std::move(msg));
      if (w.stopped()) break;
    }
    for (const Json& s : plan.servers) {
      if (w.stopped()) break;
      auto msg = orv_i18n::Msg("be.api.portability.warnServer").arg("name", name_of(s));
      if (auto r = batch.save_server(s); !r) w.store_error(BackupSection::Servers, r.error(), std::move(msg));
      else staged.push_back(std::move(msg));
    }
    for (const auto& sid : plan.remove_servers) {
      // The returned list is kept for the audit, which is written only after the commit.
      deleted.emplace_back(sid, batch.delete_server(sid));
      staged.emplace_back("be.api.portability.warnServerDelete");
    }
    for (const auto& gid : plan.remove_groups) {
      batch.delete_group(gid);
      staged.emplace_back("be.api.portability.warnGroupDelete");
    }
    if (!w.stopped()) {
      if (auto r = batch.commit(); !r) {
        // The servers are still there after a failed commit, so their accounts and favourites must
        // not be removed below.
        deleted.clear();
        for (auto& msg : staged) {
          // The first message decides: a file error sets the fatal state and the loop ends. For a
          // refusal, each staged change gives its own warning, because none of them was stored.
          w.store_error(BackupSection::Servers, r.error(), std::move(msg));
          if (w.stopped()) break;
        }
      }
    }
  }
  if (!w.stopped() && !deleted.empty()) {
    std::vector<std::string> ids;
    for (const auto& [sid, cleared] : deleted) {
      core_->audit_via_cleared(sid, cleared);
      ids.push_back(sid);
    }
    // Refusals are dropped here and below; only a file error counts, and it stops the clean-up of
    // the remaining servers.
    if (auto r = core_->vault->remove_for_servers(ids); !r) w.vault_error(r.error(), std::nullopt);
    for (const auto& sid : ids) {
      if (w.stopped()) break;
      if (auto r = core_->bookmarks.lock()->remove_for_server(sid); !r) {
        w.store_error(BackupSection::Servers, r.error(), std::nullopt);
      }
    }
  }

  // ---- Known hosts ----
  if (!w.stopped() && (!plan.known_hosts.empty() || !plan.remove_known_hosts.empty())) {
    // Additions and removals go in one call, so one warning covers them all.
    if (auto r = core_->known_hosts.lock()->apply_entries(plan.known_hosts, plan.remove_known_hosts); !r) {
      w.store_error(BackupSection::KnownHosts, r.error(), orv_i18n::Msg("be.api.portability.warnKnownHosts"));
    }
  }

  // ---- Favourites ----
  for (const auto& bid : plan.remove_bookmarks) {
    if (w.stopped()) break;
    if (auto r = core_->bookmarks.lock()->remove(bid); !r) w.store_error(BackupSection::Bookmarks, r.error(), std::nullopt);
  }
  // Called from within save, while the favourites are locked, and takes the servers' lock for each
  // question. The caller must therefore not hold the servers' lock. It sees servers imported above
  // because their commit is done.
  const auto server_exists = [this](std::string_view sid) { return core_->servers.lock()->get_server(sid) != nullptr; };
  for (const Json& b : plan.bookmarks) {
    if (w.stopped()) break;
    if (auto r = core_->bookmarks.lock()->save(b, server_exists); !r) {
      w.store_error(BackupSection::Bookmarks, r.error(), orv_i18n::Msg("be.api.portability.warnBookmark").arg("name", name_of(b)));
    }
  }

  // ---- Target sets ----
  if (!w.stopped()) {
    for (const auto& sid : plan.remove_batch_sets) (void)core_->batch_sets->remove(sid);
    for (const Json& value : plan.batch_sets) {
      auto set = batch::TargetSet::from_json(value);
      if (!set) {
        // The name is read from the raw record, as there is no parsed set to take it from.
        w.warn(orv_i18n::Msg("be.api.portability.warnBatchSet")
                   .arg("name", name_of(value))
                   .arg("error", tr("be.api.portability.setUnreadable")));
        continue;
      }
      if (auto r = core_->batch_sets->save(*set); !r) {
        w.warn(orv_i18n::Msg("be.api.portability.warnBatchSet").arg("name", set->name).arg("error", r.error().message));
      }
    }
  }

  // ---- Themes ----
  const orv_store::themes::ThemeStore themes(core_->data_dir);
  for (const auto& tid : plan.remove_themes) {
    if (w.stopped()) break;
    if (auto r = themes.remove(tid); !r) w.store_error(BackupSection::Themes, r.error(), std::nullopt);
  }
  for (const Json& t : plan.themes) {
    if (w.stopped()) break;
    if (auto r = themes.save(t); !r) {
      w.store_error(BackupSection::Themes, r.error(), orv_i18n::Msg("be.api.portability.warnTheme").arg("name", name_of(t)));
    }
  }

  // ---- Settings ----
  if (!w.stopped() && !plan.settings.empty()) {
    // Read again so that the planned values are laid over the settings as they are now. If that
    // fails, the rest of the import stands and the user gets a warning.
    auto fresh = snapshot();
    if (!fresh) {
      w.warn(orv_i18n::Msg("be.api.portability.warnSettings").arg("error", fresh.error().message));
    } else {
      Json doc = std::move(fresh->settings);
      // Each path is set on its own, so settings outside the plan keep their values.
      for (const auto& [path, value] : plan.settings) orv_core::settings_paths::set_setting_path(doc, path, value);
      if (auto r = core_->settings.save(doc); !r) {
        w.store_error(BackupSection::Settings, r.error(), orv_i18n::Msg("be.api.portability.warnSettings"));
      }
    }
  }

  if (const auto& fatal = w.fatal()) {
    // Nothing half-written stays: the snapshot goes back, the preview stays.
    if (snapshot_name) (void)restore(*snapshot_name);
    // The profiles were announced as changed after their import, and the restore has since put the
    // old file back, so listeners are told again.
    if (relink > 0) core_->extpm_changed();
    // The word "write" sets this failure apart from "backup", which is reported when the snapshot
    // could not be made.
    import_failed(kind, "write");
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.portability.applyFailed")
                                                .arg("section", view::name(fatal->section))
                                                .arg("error", fatal->error)
                                                .render()));
  }

  result.warnings = std::move(warnings);
  // Both sections can alter what the server tree shows; the others leave it alone.
  if (has_section(plan.sections, BackupSection::Servers) || has_section(plan.sections, BackupSection::Vault)) {
    emit_tree();
  }
  after_change(before, plan.sections);

  // An import that includes vault data is recorded at warning level and gets a second record with
  // the account figures.
  const bool vault_audit = has_section(plan.sections, BackupSection::Vault) && data.vault.has_value();
  Json detail = Json::object();
  detail["source"] = std::string(view::name(kind));
  detail["mode"] = std::string(view::name(request.mode));
  detail["sections"] = section_names(plan.sections);
  detail["added"] = result.added;
  detail["replaced"] = result.replaced;
  detail["kept"] = result.kept;
  detail["duplicated"] = result.duplicated;
  detail["skippedPolicy"] = result.skipped_policy;
  detail["warnings"] = result.warnings.size();
  audit(*core_, vault_audit ? orv_core::audit::Level::Warn : orv_core::audit::Level::Info, "import.apply",
        std::move(detail));
  if (vault_audit) {
    std::uint32_t replaced = 0;
    for (const auto& op : plan.vault_ops) replaced += op.replace_id ? 1 : 0;
    const auto planned = static_cast<std::uint32_t>(plan.vault_ops.size());
    Json v = Json::object();
    // With 5 planned and 2 failed this records 3. The comparison guards the unsigned subtraction,
    // which would wrap to a huge number if failures ever exceeded the plan.
    v["accounts"] = planned > failed_accounts ? planned - failed_accounts : 0;
    v["replaced"] = replaced;
    v["serversCreated"] = result.servers_created;
    v["skipped"] = failed_accounts;
    audit(*core_, orv_core::audit::Level::Warn, "vault.import", std::move(v));
  }

  std::lock_guard lock(pending_mu_);
  // The preview is used up by a successful apply alone; every earlier return keeps it, so the user
  // can try again with the same id. An entry that was pruned meanwhile does no harm, as nothing
  // then matches.
  std::erase_if(pending_, [id](const Stored& s) { return s.id == id; });
  return result;
}

}  // namespace orv_api::portability
