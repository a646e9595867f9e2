// The vault's records: the file `vault.json` (format version 2) and its parts,
// the status and account summaries handed to callers, the opened secrets of
// one account, and the input of an account save. Readers fail with the JSON
// reader's description of the first problem ("missing field `id`", "invalid
// type: string \"2\", expected u32", ...).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"

namespace orv_vault::types {

using orv_core::Json;

enum class VaultKind { Password, Key };

// "password" or "key".
std::string_view kind_name(VaultKind kind);

// ---- The vault file ---------------------------------------------------------

// scrypt parameters; read from an object or from an array in key order.
// Unknown members are dropped.
struct KdfParams {
  std::string salt;  // base64 of 16 bytes
  std::uint32_t N = 0;
  std::uint32_t r = 0;
  std::uint32_t p = 0;

  static std::expected<KdfParams, std::string> from_json(const Json& value);
  Json to_json() const;
};

// The recovery key's wrap of the data key.
struct RecoverySlot {
  std::string id;
  std::int64_t created_at = 0;
  std::string salt;
  std::uint32_t N = 0;
  std::uint32_t r = 0;
  std::uint32_t p = 0;
  std::string wrapped_key;  // sealed

  KdfParams kdf() const;

  static std::expected<RecoverySlot, std::string> from_json(const Json& value);
  Json to_json() const;
};

struct StoredAccount {
  std::string id;
  std::optional<std::string> server_id;
  std::string username;
  VaultKind kind = VaultKind::Password;
  std::optional<std::string> key_path;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::string> secret;       // sealed
  std::optional<std::string> private_key;  // sealed
  std::optional<std::string> aad;
  std::optional<std::string> source;
  std::optional<std::string> external;  // sealed
  std::optional<Json> key_meta;
  std::optional<std::string> certificate;  // sealed
  std::optional<std::string> cert_path;
  std::optional<std::string> login_password;  // sealed
  Json extra = Json::object();                // unknown keys, in the order read

  // The associated-data prefix of the sealed fields.
  const std::string& prefix() const { return aad ? *aad : id; }
  bool is_external() const { return source && *source == "external"; }

  static std::expected<StoredAccount, std::string> from_json(const Json& value);
  Json to_json() const;
};

struct VaultFileV2 {
  std::uint32_t version = 2;
  std::string wrapped_key;  // base64
  bool os_wrapped = false;
  std::optional<KdfParams> master;
  std::vector<StoredAccount> accounts;
  std::optional<RecoverySlot> recovery;
  std::optional<std::int64_t> key_rotated_at;
  std::optional<std::string> prev_key;  // sealed
  Json extra = Json::object();          // unknown keys, in the order read

  static std::expected<VaultFileV2, std::string> from_json(const Json& value);
  Json to_json() const;
};

// ---- Records at the interface -----------------------------------------------

struct RecoveryInfo {
  std::string id;
  std::int64_t created_at = 0;
};

struct VaultStatus {
  bool initialized = false;
  bool unlocked = false;
  bool master_password_enabled = false;
  std::string os_backend;
  bool os_storage_weak = false;
  // Why the operating system's store was not reached, when it was not.
  std::optional<std::string> os_unavailable_reason;
  std::optional<std::string> error;
  bool os_key_mismatch = false;
  bool needs_master_setup = false;
  std::optional<RecoveryInfo> recovery;
  bool rotated_on_unlock = false;
  std::optional<std::string> recovery_policy;

  Json to_json() const;
};

// An account without its secrets.
struct VaultAccountInfo {
  std::string id;
  std::optional<std::string> server_id;
  std::string username;
  VaultKind kind = VaultKind::Password;
  std::optional<std::string> key_path;
  bool has_private_key = false;
  bool has_secret = false;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::string> source;
  std::optional<Json> external;
  std::optional<Json> key;
  bool has_certificate = false;
  bool has_login_password = false;

  // Every member but `external`, from the account alone.
  static VaultAccountInfo from_account(const StoredAccount& account);
  Json to_json() const;
};

// The opened secrets of one account, for the code that connects with them.
// Never written anywhere; copies are independent and wiped on their own.
struct CredentialSecret {
  std::string label;
  std::string username;
  std::optional<std::string> account_id;
  std::optional<SecretString> password;
  std::optional<SecretString> private_key;
  std::optional<SecretString> passphrase;
  std::optional<std::string> key_path;
  std::optional<SecretString> certificate;
  std::optional<std::string> cert_path;
  std::optional<SecretString> login_password;
  VaultKind kind = VaultKind::Password;
};

// The input of an account save. Read from an object (only these keys; null is
// absent for all but `username`) or from an array in this order, of which the
// first four must be present.
struct VaultAccountInput {
  std::optional<std::string> id;
  std::optional<std::string> server_id;
  std::string username;
  std::optional<VaultKind> kind;
  std::optional<SecretString> secret;
  std::optional<SecretString> private_key;
  std::optional<std::string> key_path;
  std::optional<std::string> note;
  std::optional<std::string> cert_path;
  std::optional<SecretString> login_password;
  bool allow_empty_username = false;  // never read from JSON

  static std::expected<VaultAccountInput, std::string> from_json(const Json& value);
};

}  // namespace orv_vault::types
