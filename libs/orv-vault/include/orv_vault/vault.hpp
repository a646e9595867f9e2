// The vault: the one object that owns vault.json and the data key under which
// every stored secret is sealed. The data key is wrapped by a master password
// (scrypt) and by the operating-system secret store when it is available.
//
// Every change is made on a copy of the loaded file, written atomically
// (owner-only) and adopted in memory only after the write succeeded.
//
// Locking: operations that change the vault or touch its files run one at a
// time; the slow parts (scrypt, the secret store, file writes) run outside the
// lock that guards the loaded state, so status, listing and secret lookups do
// not wait for a derivation they do not need.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv_vault/error.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault/portable.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"

namespace orv_vault::vault {

using error::VaultError;
using types::CredentialSecret;
using types::VaultAccountInfo;
using types::VaultAccountInput;
using types::VaultStatus;

template <class T>
using Result = std::expected<T, VaultError>;

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::int64_t now_ms();

// Removes leading and trailing characters with the Unicode White_Space
// property, and U+FEFF.
std::string js_trim(std::string_view text);

// The scrypt costs given to every new master password.
struct KdfCost {
  std::uint32_t N = 131072;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
};

// Events waiting for the audit log.
struct KeyRotated {
  std::string reason;  // "first-set" or "v017-migration"
};
struct BackupsPurged {
  std::vector<std::string> files;  // in deletion order
};
using AutoEvent = std::variant<KeyRotated, BackupsPurged>;

// The one-time copies of vault.json beside it, in their fixed order.
inline constexpr std::string_view kBackupNames[] = {
    "vault.pre-vr30.bak.json", "vault.pre-migration.bak.json", "vault.pre-extpm.bak.json",
    "vault.v1.bak.json",       "vault.pre-rotate.bak.json"};

// What a reset would erase.
struct ResetPreview {
  std::uint64_t accounts = 0;
  std::uint64_t passwords = 0;
  std::uint64_t keys = 0;
  std::uint64_t external = 0;
  std::vector<std::string> external_servers;
  std::vector<std::string> backups;
};

struct ResetOutcome {
  VaultStatus status;
  std::vector<std::string> deleted_backups;
};

struct RecoverOutcome {
  VaultStatus status;
  SecretString code;
};

struct RotateOutcome {
  VaultStatus status;
  bool recovery_removed = false;
};

// The account an external link goes to.
struct ExistingAccount {
  std::string id;
};
struct NewAccount {
  std::string server_id;  // empty: no server
  std::string username;
};
using LinkTarget = std::variant<ExistingAccount, NewAccount>;

struct VaultOptions {
  std::filesystem::path path;  // vault.json in the data folder
  std::shared_ptr<const os::OsSecretStore> store;
  KdfCost kdf{};
  // Secrets are stored, opened and used only under a master password.
  bool require_master = true;
  std::chrono::milliseconds lockout_duration = std::chrono::seconds(60);
  // What lock-outs are timed by; tests step it by hand.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class Vault {
 public:
  explicit Vault(VaultOptions options);
  // The application's vault: the master requirement on, 60-second lock-outs.
  static std::unique_ptr<Vault> with_kdf(std::filesystem::path path,
                                         std::shared_ptr<const os::OsSecretStore> store,
                                         KdfCost kdf);
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  // ---- Lifecycle ----------------------------------------------------------
  // Reads vault.json (once at start, again after an import put one back); a
  // vault without master password opens at once. Failures go to the status.
  VaultStatus load();
  VaultStatus status() const;
  // Opens the data key from the file, creating the vault when there is none.
  Result<VaultStatus> unlock(std::optional<std::string_view> password);
  // Forgets the data key; a vault without master password stays open.
  VaultStatus lock();
  Result<VaultStatus> set_master_password(std::optional<std::string_view> current,
                                          std::optional<std::string_view> next);
  std::vector<AutoEvent> take_auto_events();
  // The store's sealed form of `bytes` when the store is available, else the
  // bytes themselves.
  Result<os::Bytes> wrap_os(std::span<const std::uint8_t> bytes) const;
  // Whether a data-key rotation waits for finish_rotation().
  bool rotation_pending() const;

  // ---- Backups and reset ----------------------------------------------------
  std::filesystem::path sibling_path(std::string_view name) const;
  std::vector<std::string> existing_backups() const;
  std::vector<std::string> unprotected_backups() const;
  // The names whose files were deleted, in list order.
  std::vector<std::string> purge_files(const std::vector<std::string>& names);
  ResetPreview reset_preview() const;
  // Deletes vault.json and every backup and forgets everything; needs no
  // password.
  Result<ResetOutcome> reset();

  // ---- Accounts -------------------------------------------------------------
  std::vector<VaultAccountInfo> list() const;
  std::vector<VaultAccountInfo> for_server(std::string_view server_id) const;
  std::optional<VaultAccountInfo> find_for(std::string_view server_id,
                                           std::string_view username) const;
  Result<CredentialSecret> get_secret(std::string_view id) const;
  // The account's file paths when it holds nothing sealed: usable without
  // the data key or a master password. None for another account.
  std::optional<CredentialSecret> paths_only(std::string_view id) const;
  // Whether a secret can be stored now: the vault is open and no master
  // password is missing.
  bool takes_secrets() const;
  Result<VaultAccountInfo> set_secret(std::string_view id, std::string_view secret);
  Result<VaultAccountInfo> clear_secret(std::string_view id);
  void touch_used(std::string_view id);
  // touch_used for each of the ids, in one write of the file.
  void touch_used_all(std::span<const std::string> ids);
  // One secret, after the master password is checked again (with lock-out);
  // works while the vault is locked and leaves it so.
  Result<SecretString> reveal_field(std::string_view id, std::string_view master,
                                    bool private_key);
  Result<SecretString> reveal(std::string_view id, std::string_view master);
  Result<SecretString> reveal_private_key(std::string_view id, std::string_view master);
  Result<std::vector<VaultAccountInfo>> remove(const std::vector<std::string>& ids);
  Result<std::vector<VaultAccountInfo>> remove_for_server(std::string_view server_id);
  // remove_for_server for each of the ids, in one write of the file.
  Result<std::vector<VaultAccountInfo>> remove_for_servers(std::span<const std::string> server_ids);
  // Creates or updates an account; creates the vault when there is none.
  Result<VaultAccountInfo> save(VaultAccountInput input);

  // ---- Key descriptions and certificates -----------------------------------
  Result<VaultAccountInfo> set_key_meta(std::string_view id, std::optional<types::Json> meta);
  Result<VaultAccountInfo> set_certificate(std::string_view id,
                                           std::optional<std::string_view> certificate,
                                           std::optional<types::Json> meta);

  // ---- Recovery keys ----------------------------------------------------------
  Result<SecretString> create_recovery_key(std::string_view master);
  Result<VaultStatus> remove_recovery_key(std::string_view master);
  // Removes the slot of an unlocked vault; true when there was one.
  Result<bool> drop_recovery_slot();
  // Opens the data key with a recovery code, sets a new master password and
  // issues a new code.
  Result<RecoverOutcome> recover(std::string_view code, std::string_view new_master);

  // ---- Data-key rotation --------------------------------------------------
  Result<RotateOutcome> rotate_data_key(std::string_view master);
  // Forgets the previous data keys kept since the last rotation.
  Result<void> finish_rotation();

  // ---- External password-manager links ---------------------------------------
  Result<VaultAccountInfo> link_external(const LinkTarget& target, std::string_view reference,
                                         bool clear_local_secrets);
  Result<VaultAccountInfo> unlink_external(std::string_view id);
  Result<std::optional<SecretString>> get_external(std::string_view id) const;

  // ---- Auxiliary sealed values --------------------------------------------
  // Sealed under the current data key; opening also tries the previous keys of
  // a pending rotation.
  Result<std::string> seal_aux(std::string_view aad, std::span<const std::uint8_t> plaintext) const;
  Result<SecretString> open_aux(std::string_view aad, std::string_view sealed) const;

  // ---- Backups of the application's data ------------------------------------
  // Checks a master password without changing anything (no lock-out).
  Result<void> verify_master(std::optional<std::string_view> password) const;
  // Plain copies of the accounts (all, or those with the given ids), in file
  // order.
  Result<std::vector<portable::PlainAccount>> export_accounts(
      const std::optional<std::vector<std::string>>& ids) const;
  // Restores one plain account, into `target_id` or as a new account.
  Result<VaultAccountInfo> import_account(const portable::PlainAccount& account,
                                          std::optional<std::string_view> target_id);
  struct ImportItem {
    portable::PlainAccount account;
    std::optional<std::string> target_id;
  };
  // import_account for each item in order, with one write of the file: the
  // outcome of each item; an error when the file could not be written, and
  // then nothing changed.
  Result<std::vector<Result<VaultAccountInfo>>> import_accounts(std::span<const ImportItem> items);
  Result<bool> secret_matches(std::string_view id, std::optional<std::string_view> secret,
                              std::optional<std::string_view> private_key) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Rotation steps shared by the explicit rotation, the first master password,
// the one-time rotation at unlock and recovery. They change only the copy they
// return.
Result<std::pair<types::VaultFileV2, SecretBytes>> rotate_file(const types::VaultFileV2& file,
                                                                crypto::Key old_key,
                                                                crypto::Key master_key,
                                                                const os::OsSecretStore& store);
Result<types::StoredAccount> reencrypt_account(const types::StoredAccount& account,
                                               crypto::Key old_key, crypto::Key new_key);
Result<std::optional<std::string>> reseal_field(crypto::Key old_key, crypto::Key new_key,
                                                const std::optional<std::string>& value,
                                                std::string_view aad);

// The rendered refusals of account operations.
std::string duplicate_account_message();
std::string external_linked_message();

}  // namespace orv_vault::vault
