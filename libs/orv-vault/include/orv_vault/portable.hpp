// Accounts in plain form for backups: the decrypted copy of a stored account
// that the backup document carries inside its own encryption.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "orv_vault/crypto.hpp"
#include "orv_vault/error.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"

namespace orv_vault::portable {

struct PlainAccount {
  std::string id;
  std::string username;
  std::optional<std::string> server_id;
  types::VaultKind kind = types::VaultKind::Password;
  std::optional<SecretString> secret;
  std::optional<SecretString> private_key;
  std::optional<std::string> key_path;
  std::optional<std::string> note;
  std::optional<std::string> source;     // "external" for a linked account with its link
  std::optional<SecretString> external;  // the link's JSON text
  std::optional<SecretString> certificate;
  std::optional<std::string> cert_path;
  std::optional<SecretString> login_password;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// The account's opened `secret` and `privateKey`, when present.
std::expected<std::pair<std::optional<SecretString>, std::optional<SecretString>>, error::VaultError>
open_secrets(crypto::Key data_key, const types::StoredAccount& account);

}  // namespace orv_vault::portable
