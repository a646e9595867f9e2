// Key passphrases between key loading and the application: the process-wide
// session cache (in memory only, wiped on every removal) and the host through
// which key loading reaches the cache, asks whether the user may be asked,
// and saves a passphrase into the vault.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_vault/secret.hpp"

namespace orv_ssh::keys::passphrase {

class PassphraseCache {
 public:
  std::optional<orv_vault::SecretString> get(std::string_view cache_id) const;
  // Replaces (and wipes) an earlier passphrase under the id.
  void put(std::string_view cache_id, const orv_vault::SecretString& passphrase);
  void forget(std::string_view cache_id);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, orv_vault::SecretString, std::less<>> entries_;
};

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

class PassphraseHost {
 public:
  virtual ~PassphraseHost() = default;
  virtual PassphraseCache& cache() = 0;
  virtual bool can_ask() { return false; }
  virtual bool can_store() { return false; }
  // The failure text on error.
  virtual std::expected<void, std::string> store(std::string_view account_id,
                                                 const orv_vault::SecretString& passphrase) = 0;
};

}  // namespace orv_ssh::keys::passphrase
