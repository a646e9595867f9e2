// The "keys:" channels: describing a private key the user pastes or picks,
// importing it into a vault account, generating a key pair into one, the
// public-key line of a stored key, installing that line through a connection
// that is already open, and writing a stored private key to a file the user
// chose. The service keeps no state of its own: everything lives in the
// vault, the catalogue and the passphrase cache of the shared core.
//
// Outcomes the user can correct are ordinary result objects: {"ok": true,
// ...} or {"ok": false, "code", "message"[, "detail"]}. An ApiError means
// malformed arguments or an unexpected failure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_api/once.hpp"
#include "orv_core/json.hpp"
#include "orv_ssh/key_format.hpp"
#include "orv_ssh/key_meta.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/error.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"

namespace orv_ssh::session {
class SshConnection;
}

namespace orv_api {
class Core;
}

namespace orv_api::keys {

using orv_core::Json;

// ---- Result objects --------------------------------------------------------
// {"ok": false, "code", "message"}.
Json fail(std::string_view code, std::string message);
// {"ok": false, "code", "message", "detail"}.
Json fail_detail(std::string_view code, std::string_view detail, std::string message);
// {"ok": true} followed by the members of `value` when it is an object.
Json done(const Json& value);
Json key_fail(const orv_ssh::keys::format::KeyError& error);
// Most vault errors are result objects; an unexpected one is an ApiError.
Reply vault_fail(const orv_vault::error::VaultError& error);

// ---- Key sources -----------------------------------------------------------
// The key text as read (wiped when dropped) and, for a file, its expanded path.
struct KeyText {
  orv_vault::SecretString text;
  std::optional<std::filesystem::path> path;
};

// A leading "~" becomes the home folder.
std::filesystem::path expand(std::string_view path);
// The whole file when it holds at most 1 MiB, invalid UTF-8 replaced by
// U+FFFD; otherwise the rendered message (unreadable, too large).
std::expected<orv_vault::SecretString, std::string> read_file(const std::filesystem::path& path);
// {"text"} (as given) or {"path"} (trimmed, not blank); "text" wins. The
// failure is the result object to answer.
std::expected<KeyText, Json> read_source(const Json& source);
// The member when it is a string.
std::optional<std::string_view> opt_str(const Json& object, std::string_view name);

// ---- Borrowed connections --------------------------------------------------
struct OpenConnection {
  std::shared_ptr<orv_ssh::session::SshConnection> conn;
  orv_store::servers::ServerEntry entry;
};
// The open connection behind a session or connection id, if any.
using ConnectionLookup = std::function<std::optional<OpenConnection>(std::string_view id)>;

class KeysService {
 public:
  explicit KeysService(std::shared_ptr<Core> core);
  KeysService(const KeysService&) = delete;
  KeysService& operator=(const KeysService&) = delete;

  // Installed once by the services that own connections: terminal sessions
  // are asked first, then file-browser connections. Until then no id has a
  // connection.
  OnceSlot<ConnectionLookup> terminal_connections;
  OnceSlot<ConnectionLookup> browser_connections;

  // "keys:inspect", "keys:import", "keys:generate", "keys:exportPublic",
  // "keys:installPublic", and null for "keys:chooseFile" and
  // "keys:exportPrivate" (the native shell answers those first); nothing for
  // any other channel.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // ---- Private-key export, across the shell's save dialog ----------------
  // (account id, master password): the default file name when the export may
  // go on, else the final answer. Audits "key.export.denied" when refused for
  // a wrong master password.
  std::expected<std::string, Reply> export_prepare(const Args& args);
  // Writes the stored key text, owner-only and atomically; audits
  // "key.export" and answers {"ok": true, "path"}.
  Reply export_to(std::string_view account_id, const std::filesystem::path& path);

  // "id_" and the note (else the user name), every character other than a
  // letter, a digit, "-", "." and "_" replaced by "_".
  static std::string export_file_name(const orv_vault::types::VaultAccountInfo& account);

  // The account with `account_id` when given, else the first with that
  // server id and user name.
  std::optional<orv_vault::types::VaultAccountInfo> target_account(std::string_view server_id,
                                                                   std::string_view username,
                                                                   std::string_view account_id) const;

  struct StoreRequest {
    std::string server_id;
    std::string username;
    std::string account_id;  // empty: find by server and user
    std::optional<std::string> note;
    orv_vault::SecretString key_text;    // empty for a file reference
    orv_vault::SecretString passphrase;  // empty: none stored
    std::string key_path;                // empty for a stored key
    orv_ssh::keys::meta::KeyMeta meta;
  };
  // Saves the key into the target account (or a new one), keeps the
  // certificate when the key is the same, and clears the passphrase cache.
  std::expected<orv_vault::types::VaultAccountInfo, Reply> store_key(StoreRequest request);

  struct PublicKey {
    std::string line;
    orv_ssh::keys::meta::KeyMeta meta;
  };
  std::expected<PublicKey, Reply> public_of(std::string_view account_id);

  // Info event with the server reference, {"username"} and {"serverId",
  // "accountId", ...fields}.
  void audit(std::string_view event, std::string_view server_id,
             const orv_vault::types::VaultAccountInfo& account, const Json& fields) const;

 private:
  Reply inspect(const Args& args);
  Reply import(const Args& args);
  Reply generate(const Args& args);
  Reply export_public(const Args& args);
  Reply install_channel(const Args& args);
  std::optional<OpenConnection> find_connection(std::string_view id) const;
  bool vault_locked() const;

  std::shared_ptr<Core> core_;
};

}  // namespace orv_api::keys
