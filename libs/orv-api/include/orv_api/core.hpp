// The state every service of the back end shares: the stores of the data
// folder, the event sink, the audit sink, the prompts, the network runtime and
// a few small registers. One instance, built by Api::open_with and held by
// every service for its whole life. Every mutable field has its own lock or is
// a once-only slot; no operation here holds a lock across a call into another
// service, a file read or the audit sink.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/batch/sets.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/guarded.hpp"
#include "orv_api/once.hpp"
#include "orv_api/power.hpp"
#include "orv_api/prompts.hpp"
#include "orv_api/runtime.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/fifo_mutex.hpp"
#include "orv_core/json.hpp"
#include "orv_extpm/manager.hpp"
#include "orv_ssh/passphrase.hpp"
#include "orv_policy/manager.hpp"
#include "orv_power/session.hpp"
#include "orv_store/bookmarks.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_store/servers.hpp"
#include "orv_store/settings.hpp"
#include "orv_vault/autolock.hpp"
#include "orv_vault/clipboard.hpp"
#include "orv_vault/vault.hpp"

namespace orv_api {

// What construction learned before any service existed, for the audit
// service's start-up records.
struct StartupReport {
  std::optional<std::string> vault_migration_error;  // the migration's failure text
  std::optional<orv_core::Json> location;            // the data folder's location record
  std::optional<std::size_t> vault_migrated;         // accounts of an older vault file converted
  // The data files that did not read whole, each as recovery::Recovered's
  // JSON: the start went on with what of them could be kept.
  orv_core::Json damaged = orv_core::Json::array();
};

class Core : public std::enable_shared_from_this<Core>,
             public orv_ssh::keys::passphrase::PassphraseHost {
 public:
  // Everything construction hands in; the stores are loaded already.
  struct Parts {
    std::shared_ptr<EventSink> sink;
    std::shared_ptr<orv_core::audit::Audit> audit;
    std::shared_ptr<Runtime> runtime;
    std::filesystem::path data_dir;
    orv_store::servers::ServerStore servers;
    orv_store::bookmarks::BookmarkStore bookmarks;
    orv_store::known_hosts::KnownHosts known_hosts;
    // The administrator policy in force, loaded once already; the settings
    // store lays it over every load and save.
    std::shared_ptr<orv_policy::manager::PolicyManager> policy;
    orv_store::settings::SettingsStore settings;
    std::unique_ptr<orv_vault::vault::Vault> vault;
    StartupReport startup;
    bool apply_language = true;
  };

  explicit Core(Parts parts);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  // Stops the session-lock watch, which may still be running when the facade
  // was dropped without a shutdown.
  ~Core() override;

  const std::shared_ptr<EventSink> sink;
  const std::shared_ptr<orv_core::audit::Audit> audit;
  prompts::Prompts prompts;
  const std::shared_ptr<Runtime> runtime;
  // Sleep prevention, fed by the terminal and file-browser services and by
  // the settings' mode.
  const std::shared_ptr<orv_api::power::PowerGuard> power;
  const std::filesystem::path data_dir;
  Guarded<orv_store::servers::ServerStore> servers;
  Guarded<orv_store::bookmarks::BookmarkStore> bookmarks;
  Guarded<orv_store::known_hosts::KnownHosts> known_hosts;
  const std::shared_ptr<orv_policy::manager::PolicyManager> policy;
  const orv_store::settings::SettingsStore settings;
  const std::filesystem::path themes_dir;       // "themes"
  const std::filesystem::path batch_sets_path;  // "batch.json"
  // The one store of saved batch target sets, shared with the backups.
  const std::shared_ptr<batch::SetsStore> batch_sets;
  const std::unique_ptr<orv_vault::vault::Vault> vault;
  // The password-manager profiles, their providers and caches.
  const std::shared_ptr<orv_extpm::manager::ExtPmManager> extpm;
  // Filled once by start-up with the desktop's secret clipboard.
  orv_vault::clipboard::SecretClipboardSlot clip_writer;
  const StartupReport startup;
  // The server ids that have a live SSH terminal; filled once by construction.
  OnceSlot<std::function<std::set<std::string>()>> terminal_servers;
  // Whether the guard policy lets a server switch the guard off; filled once
  // by construction.
  OnceSlot<std::function<bool()>> guard_server_off;
  const bool apply_language_enabled;
  // The stop flag of the running session-lock watch; empty until it starts
  // and again after shutdown.
  orv_vault::autolock::WatchSlot os_lock_watch;

  // The focused window's label; "main" before any window was focused.
  std::string focused_window() const;
  void set_focused(std::string_view label);

  // The interface language from the settings (resolved with the system's
  // locale); nothing changes when disabled or when the settings can't load.
  void apply_language() const;
  // The diagnostic log's level fixed by the policy, else the settings',
  // switched only when it differs from the one applied last.
  void apply_diag_level();
  // Sleep prevention's mode from the settings; nothing when they can't load.
  void apply_power_mode() const;
  bool has_terminal_for(std::string_view server_id) const;

  // {"id", "name", "host", "port"} of a catalogue server, or nothing.
  std::optional<orv_core::Json> server_ref(std::string_view server_id);
  // "server.via.cleared" for each server that lost its jump host `removed`.
  void audit_via_cleared(std::string_view removed, const std::vector<std::string>& ids);
  // An info record of a bookmark: {"id", "name", "serverId", "localPath",
  // "remotePath", ...extra}.
  void audit_bookmark(std::string_view event, std::optional<orv_core::Json> server,
                      const orv_store::bookmarks::PathBookmark& bookmark,
                      const orv_core::Json& extra) const;

  // ---- Vault operations (vault_ops) ----------------------------------------
  // The status with "recoveryPolicy" filled in.
  std::expected<orv_core::Json, ApiError> vault_status_json(
      orv_vault::types::VaultStatus status) const;
  // "vault:statusChanged" to every window; nothing when the status can't be
  // written.
  void emit_vault_status(orv_vault::types::VaultStatus status) const;
  // Locks, audits "vault.lock" and tells every window.
  orv_vault::types::VaultStatus lock_vault(std::string_view reason);
  // Audits the vault's pending events.
  void drain_vault_events();
  // Upkeep after unlock, a master-password change, recovery or rotation.
  void vault_maintain();
  // The channel behaviour of the vault channels that take the whole list.
  Reply vault_reveal(const Args& args);
  Reply vault_reset(const Args& args);
  Reply vault_reset_preview();
  Reply vault_recovery_create(const Args& args);
  Reply vault_recovery_remove(const Args& args);
  Reply vault_recovery_copy(const Args& args);
  Reply vault_recover(const Args& args);
  Reply vault_rotate_key(const Args& args);
  void reveal_denied(std::string_view reason,
                     const std::optional<orv_vault::types::VaultAccountInfo>& account);
  void recovery_denied(std::string_view reason);
  // Puts a secret on the clipboard and removes it again after 30 seconds.
  std::expected<void, ApiError> copy_secret_clipboard(std::string_view secret);

  orv_core::Json info_json(const orv_vault::types::VaultAccountInfo& info) const;
  orv_core::Json infos_json(const std::vector<orv_vault::types::VaultAccountInfo>& infos) const;
  void audit_account_saved(const orv_vault::types::VaultAccountInfo& info, bool created);
  void audit_account_removed(const std::vector<orv_vault::types::VaultAccountInfo>& infos,
                             std::string_view reason);
  void audit_account_secret_cleared(const orv_vault::types::VaultAccountInfo& info);

  // ---- Automatic lock --------------------------------------------------------
  // Locks an open vault that has a master password when the settings'
  // "autoLock" asks for it on this trigger: a window was minimised (true,
  // reason "minimize") or the session was locked (false, reason "os-lock").
  // Whether it locked.
  bool auto_lock_on(bool minimized);
  // Starts the session-lock watch, whose every lock calls auto_lock_on(false);
  // a watch started before is stopped. The watch holds the core weakly, so the
  // core must be owned by a shared_ptr. The watch's start failure otherwise.
  std::expected<void, std::string> start_os_lock_watch(
      const orv_power::session::WatchOptions& options = {});

  // ---- Key passphrases (keys_host) -------------------------------------------
  // The process-wide passphrase cache; interactive connections may ask, and a
  // passphrase may go into the vault when a master password protects it.
  orv_ssh::keys::passphrase::PassphraseCache& cache() override { return passphrases_; }
  bool can_ask() override { return true; }
  bool can_store() override;
  // Vault::set_secret; the failure is the vault error's display text.
  std::expected<void, std::string> store(std::string_view account_id,
                                         const orv_vault::SecretString& passphrase) override;
  // Whether a key login with this credential would have to ask the user: an
  // encrypted key with no stored passphrase and none cached. Unreadable or
  // unknown keys answer false (the connection reports them).
  bool key_needs_passphrase(const orv_vault::types::CredentialSecret& credential);
  // Whether the policy wants passwords kept by an external password manager
  // rather than the vault.
  bool extpm_require_external() const;
  // ---- Password managers (extpm/core_ops) ------------------------------------
  std::optional<orv_extpm::types::ExtPmProfile> extpm_profile(std::string_view id) const;
  // From the administrator policy in force, not the manager's copy.
  bool extpm_profile_allowed(orv_extpm::types::ProviderKind kind) const;
  // Hands the policy's password-manager rules to the manager.
  void extpm_sync_policy();
  // The manager's timer, whose locks are audited and announced.
  void extpm_start_timers();
  // Locks every profile (blocking); audits those that were unlocked and
  // announces the change when there was one.
  void extpm_lock_all(orv_extpm::types::LockReason reason);
  // "vault.external.lock"; a provider that failed to lock is recorded so.
  void extpm_audit_lock(std::string_view profile_id, orv_extpm::types::ProviderKind kind,
                        orv_extpm::types::LockReason reason, const orv_extpm::manager::Result& outcome);
  // "extpm:changed" with every profile's status, from a thread of its own.
  void extpm_changed();
  // After two seconds, warms the Bitwarden providers, from a thread of its own.
  void extpm_warm();
  // The prompt gate of a key (a profile id): one holder at a time, in order.
  std::shared_ptr<orv_core::FifoMutex> gate(std::string_view key);
  // Offers, in `window`, to write a typed password into the linked item.
  void extpm_offer_write(std::string window, orv_extpm::types::ExternalRef ref, orv_core::Json server,
                         orv_vault::SecretString password);

  // The settings' auth.rememberPassphrase; false when absent or unloadable.
  bool remember_passphrase_default() const;
  // Fills in the missing key descriptions of the key accounts of an open
  // vault; accounts whose public key cannot be read are left as they are.
  void backfill_key_meta();

 private:

  orv_ssh::keys::passphrase::PassphraseCache passphrases_;
  mutable std::mutex focused_mu_;
  std::optional<std::string> focused_;
  std::mutex diag_mu_;
  std::optional<std::string> diag_level_;
  std::mutex gates_mu_;
  std::map<std::string, std::shared_ptr<orv_core::FifoMutex>, std::less<>> gates_;
};

}  // namespace orv_api
