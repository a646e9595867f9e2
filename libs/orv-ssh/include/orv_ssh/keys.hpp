// Private keys for public-key logins, in the least form the connection core
// needs: the key text from the login account or its key file (at most 1 MiB),
// decoded by libssh, with the passphrase settled from the account, the
// session cache or up to three questions.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"
#include "orv_store/servers.hpp"

namespace orv_ssh::connect {
class ConnectEnv;
}

namespace orv_ssh::keys {

inline constexpr std::uintmax_t kMaxKeyFileBytes = 1048576;

// A decoded private key (libssh's ssh_key), freed with the last reference.
struct PrivateKey {
  void* key = nullptr;  // ssh_key
  explicit PrivateKey(void* k) : key(k) {}
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();
};

struct LoadedKey {
  std::shared_ptr<PrivateKey> key;
  std::string fingerprint;       // "SHA256:..." of the public key
  bool has_certificate = false;  // a login certificate is attached to `key`
};

namespace passphrase {

enum class Remember : std::uint8_t { Once, Session, Vault };

struct PassphrasePrompt {
  std::string host;
  std::string username;
  std::string key_label;
  std::optional<std::string> fingerprint;  // OpenSSH keys
  std::optional<std::string> reason;       // "storedWrong" or "wrong"
  std::uint32_t attempt = 1;
  std::uint32_t max_attempts = 3;
  bool can_remember = true;
  bool can_store = false;
};

struct PassphraseAnswer {
  orv_vault::SecretString passphrase;
  Remember remember = Remember::Once;
};

// What key loading asks of the application: the session cache of
// passphrases, whether the user may be asked, and saving into the vault.
class PassphraseHost {
 public:
  virtual ~PassphraseHost() = default;
  virtual std::optional<orv_vault::SecretString> cached(std::string_view cache_id) = 0;
  virtual void put(std::string_view cache_id, const orv_vault::SecretString& passphrase) = 0;
  virtual void forget(std::string_view cache_id) = 0;
  virtual bool can_ask() = 0;
  virtual bool can_store() = 0;
  virtual std::expected<void, std::string> store(std::string_view account_id,
                                                 const orv_vault::SecretString& passphrase) = 0;
};

}  // namespace passphrase

// The cache id of a key text: "SHA256:..." of the public key for OpenSSH
// containers, else "text:" + SHA-1 hex of the trimmed text.
std::string cache_id(std::string_view key_text);

struct LoadResult {
  LoadedKey key;
  std::optional<orv_core::Json> details;  // the "key.passphrase" detail, for encrypted keys
};

// Cancelled (the passphrase question was closed) or a rendered message.
struct LoadError {
  bool cancelled = false;
  std::string message;
};

std::expected<LoadResult, LoadError> load_key(const orv_store::servers::ServerEntry& entry,
                                              const orv_vault::types::CredentialSecret* account,
                                              connect::ConnectEnv& env);

}  // namespace orv_ssh::keys
