// The vault's state and the steps its operations share.
//
// Two locks: `op` lets one changing operation run at a time, for its whole
// length (scrypt, the secret store and file writes included); `state` guards
// `inner` and is held only to read it or to adopt a change. An operation that
// holds `op` may read `inner` without `state`, since nothing else changes it;
// it writes `inner` only under `state`.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv_vault/vault.hpp"

namespace orv_vault::vault {

using Clock = std::chrono::steady_clock;
using types::StoredAccount;
using types::VaultFileV2;

// Associated data of the data key wrapped under a master key.
inline constexpr std::string_view kWrapLabel = "vh-master";
// ... under a recovery key, and of the list of previous data keys.
inline constexpr std::string_view kRecoveryLabel = "vh-recovery-v1";
inline constexpr std::string_view kPrevKeysLabel = "vh-prev-keys-1";
static_assert(kWrapLabel.size() == 9 && kRecoveryLabel.size() == 14 && kPrevKeysLabel.size() == 14);

inline constexpr std::size_t kMaxPrevKeys = 4;

// The sealed fields of an account, in their re-sealing order.
enum class Field { Secret, PrivateKey, Certificate, LoginPassword, External };
inline constexpr Field kSealedFields[] = {Field::Secret, Field::PrivateKey, Field::Certificate,
                                          Field::LoginPassword, Field::External};

std::string aad_for(const StoredAccount& account, Field field);
std::optional<std::string>& field_of(StoredAccount& account, Field field);
const std::optional<std::string>& field_of(const StoredAccount& account, Field field);

struct Inner {
  std::optional<VaultFileV2> file;
  std::vector<AutoEvent> events;
  std::optional<std::string> load_error;
  std::optional<Clock::time_point> master_locked_until;
  std::optional<Clock::time_point> recovery_locked_until;
  std::uint32_t master_failures = 0;
  std::uint32_t recovery_failures = 0;
  std::optional<SecretBytes> data_key;
  bool os_key_mismatch = false;
};

// A working copy of the accounts that a change is made on. A batch indexes
// it, so that its many look-ups by id and by server and user name do not each
// scan the list.
class Working {
 public:
  Working(std::vector<StoredAccount> accounts, bool indexed);

  std::vector<StoredAccount>& accounts() { return accounts_; }
  StoredAccount& at(std::size_t position) { return accounts_[position]; }
  // The first account with this id.
  std::optional<std::size_t> find(std::string_view id) const;
  // Whether an account other than the one at `except` has this server and
  // user name.
  bool taken(const std::optional<std::string>& server_id, std::string_view username,
             std::optional<std::size_t> except) const;
  // Puts `account` at `position` (an existing one) or at the end (none).
  std::size_t put(std::optional<std::size_t> position, StoredAccount account);

 private:
  static std::string pair_key(const std::optional<std::string>& server_id, std::string_view username);

  std::vector<StoredAccount> accounts_;
  bool indexed_;
  std::unordered_map<std::string, std::size_t> ids_;
  std::unordered_multimap<std::string, std::size_t> pairs_;  // server and user name
};

struct MasterOpen {
  SecretBytes data_key;
  SecretBytes master_key;
};

struct Vault::Impl {
  using Read = std::shared_lock<std::shared_mutex>;
  using Write = std::unique_lock<std::shared_mutex>;

  explicit Impl(VaultOptions o) : opt(std::move(o)) {}

  VaultOptions opt;
  mutable std::mutex op;
  mutable std::shared_mutex state;
  Inner inner;

  const os::OsSecretStore& store() const { return *opt.store; }

  // The steps below expect `op` (or, for the const ones, `state`) held.
  VaultStatus status_of() const;
  VaultAccountInfo info_in(const StoredAccount& account) const;
  std::optional<VaultAccountInfo> info_of_id(std::string_view id) const;
  const StoredAccount* find(std::string_view id) const;
  // The master requirement blocks secrets of a loaded file without master.
  bool master_missing() const;

  Result<void> create();
  Result<std::optional<SecretBytes>> unlock_locked(std::optional<std::string_view> password);
  Result<MasterOpen> check_master(std::string_view password);
  Result<void> commit(VaultFileV2 file);
  Result<void> commit_accounts(std::vector<StoredAccount> accounts);

  // Account changes made on a working copy of the accounts, with `op` held and
  // the file loaded: each runs its checks first and changes `accounts` only
  // when they pass. The position of the account it changed.
  Result<std::size_t> stage_save(Working& accounts, VaultAccountInput input);
  Result<std::size_t> stage_certificate(Working& accounts, std::string_view id,
                                        std::optional<std::string_view> certificate,
                                        std::optional<types::Json> meta);
  // Takes the one-time copy of the file before the first link (`reference`
  // checked by the caller).
  Result<std::size_t> stage_link(Working& accounts, const LinkTarget& target,
                                 std::string_view reference, bool clear_local_secrets);
  Result<std::size_t> stage_unlink(Working& accounts, std::string_view id);
  // The steps of an import, in order; the steps before a failing one stay,
  // and `changed` is set once one of them changed `accounts`.
  Result<std::size_t> stage_import(Working& accounts,
                                   const portable::PlainAccount& account,
                                   std::optional<std::string_view> target_id, bool& changed);
  void adopt_key(SecretBytes key);
  void push_event(AutoEvent event);

  std::filesystem::path sibling(std::string_view name) const;
  std::vector<std::string> existing_backups() const;
  std::vector<std::string> unprotected_backups() const;
  std::vector<std::string> purge_files(const std::vector<std::string>& names) const;
  void purge_and_note();
  void purge_stale_backups();

  // The previous data keys of a pending rotation, newest first.
  std::vector<SecretBytes> previous_keys(const VaultFileV2& file, crypto::Key current) const;
  // A fresh recovery slot for `data_key`, with its code.
  Result<std::pair<types::RecoverySlot, SecretString>> new_recovery_slot(crypto::Key data_key) const;
};

// Puts into `file` the data key wrapped under `master_key` and, when it is
// available, the store.
Result<void> wrap_into(const os::OsSecretStore& store, VaultFileV2& file, crypto::Key data_key,
                       crypto::Key master_key);

// The base64 of 16 fresh random bytes.
std::string new_salt();

// A rendered message as a vault failure.
VaultError message(const char* key);

// Whether `reference` is a link's JSON object with a profile and an item.
bool valid_reference(std::string_view reference);

// Whole seconds until `until`, rounded up, at least 1.
std::uint64_t seconds_left(Clock::time_point until, Clock::time_point now);

}  // namespace orv_vault::vault
