// The backup document: the program's portable data in seven optional
// sections. Five carry other stores' records as plain JSON, unchecked and with
// their member order kept; the catalogue and the vault have records of their
// own. Accounts hold their secrets in clear text, in wiping buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability {

using orv_core::Json;
using orv_vault::SecretString;

enum class PortableKind { Password, Key };

struct PortableServerRef {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
};

struct PortableAccount {
  std::string id;
  std::optional<PortableServerRef> server;
  std::string username;
  PortableKind kind = PortableKind::Password;
  std::optional<SecretString> secret;
  std::optional<SecretString> passphrase;  // read, never written
  std::optional<SecretString> private_key;
  std::optional<std::string> key_path;
  std::optional<std::string> note;
  std::int64_t created_at = 0;  // ms since 1970, 0 when unknown
  std::int64_t updated_at = 0;
  std::optional<std::string> source;
  std::optional<Json> external;  // the password-manager link, unchecked
  std::optional<SecretString> certificate;
  std::optional<std::string> cert_path;
  std::optional<SecretString> login_password;

  // "external"."display"."itemName" when that is a text.
  std::optional<std::string> external_item_name() const;
};

struct ServersSection {
  std::vector<Json> groups;
  std::vector<Json> servers;
};

struct VaultSection {
  std::vector<PortableAccount> accounts;
  std::vector<Json> external_pm;  // password-manager profiles, unchecked
};

struct BackupData {
  std::optional<Json> settings;  // an object
  std::optional<ServersSection> servers;
  std::optional<std::vector<Json>> themes;
  std::optional<std::vector<Json>> bookmarks;
  std::optional<Json> known_hosts;  // an object
  std::optional<VaultSection> vault;
  std::optional<std::vector<Json>> batch_sets;
};

// The section keys in document order.
inline constexpr const char* kSectionKeys[] = {"settings", "servers",  "themes",   "bookmarks",
                                               "knownHosts", "vault", "batchSets"};

// Writing never fails; absent values leave no key.
Json to_json(PortableKind kind);
Json to_json(const PortableServerRef& ref);
Json to_json(const PortableAccount& account);
Json to_json(const ServersSection& section);
Json to_json(const VaultSection& section);
Json to_json(const BackupData& data);

// Reading takes the object form or the positional array form; the error is a
// technical description for logs, never shown to a user. Nothing partial.
using ReadError = std::string;
std::expected<PortableKind, ReadError> read_kind(const Json& value);
std::expected<PortableServerRef, ReadError> read_server_ref(const Json& value);
std::expected<PortableAccount, ReadError> read_account(const Json& value);
std::expected<ServersSection, ReadError> read_servers(const Json& value);
std::expected<VaultSection, ReadError> read_vault(const Json& value);
std::expected<BackupData, ReadError> read_backup_data(const Json& value);
// The same, moving the carried values out of `value` rather than copying
// them; what is left of `value` is the caller's to scrub.
std::expected<BackupData, ReadError> take_backup_data(Json& value);

}  // namespace orv_store::portability
