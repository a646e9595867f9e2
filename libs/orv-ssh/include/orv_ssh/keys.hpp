// Key loading for public-key logins: the key text from the login account or
// its key file (at most 1 MiB), recognised and decoded, with the passphrase
// of an encrypted key taken from the account, the session cache or up to
// three questions to the user, in that order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_ssh/key_format.hpp"
#include "orv_ssh/passphrase.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"

namespace orv_ssh::connect {
class ConnectEnv;
}

namespace orv_ssh::keys {

inline constexpr std::uintmax_t kMaxKeyFileBytes = 1048576;

// A libssh key object (ssh_key), freed with the last reference. Shared keys
// are never changed.
class PrivateKey {
 public:
  explicit PrivateKey(void* key) : key_(key) {}
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();
  void* get() const { return key_; }  // ssh_key

 private:
  void* key_;
};

struct LoadedKey {
  std::shared_ptr<const PrivateKey> key;
  // A copy of `key` carrying the login certificate, as libssh signs
  // certificate logins; set by the connection core after loading, never by
  // key loading.
  std::shared_ptr<const PrivateKey> certificate;
};

}  // namespace orv_ssh::keys

namespace orv_ssh::keys::load {

inline constexpr std::uint32_t kMaxQuestions = 3;

struct Loaded {
  LoadedKey key;
  std::string fingerprint;                // "SHA256:..." of the public key
  std::optional<orv_core::Json> details;  // the "key.passphrase" detail, encrypted keys only
};

// Cancelled (the passphrase question was closed) or a rendered message.
struct LoadError {
  bool cancelled = false;
  std::string message;
};

// Blocks the calling connection thread for file reading, key derivation and
// the user's answers; it must not be a network worker.
std::expected<Loaded, LoadError> load_key(connect::ConnectEnv& env,
                                          const orv_vault::types::CredentialSecret* credential,
                                          const orv_store::servers::ServerEntry& server);

// The credential's key text (the text wins over the path, even when empty),
// or the rendered failure.
std::expected<orv_vault::SecretString, std::string> read_key_text(
    const orv_vault::types::CredentialSecret* credential);

// A key file's bytes, in a wiped buffer: a regular file of at most
// kMaxKeyFileBytes, judged from its metadata before any byte is read (and
// again by what was read, should it grow meanwhile).
enum class FileProblem : std::uint8_t { Unreadable, TooLarge };
std::expected<orv_vault::SecretBytes, FileProblem> read_key_bytes(const std::string& path);

// The file's text, invalid UTF-8 replaced by U+FFFD; files above
// kMaxKeyFileBytes are refused from their metadata, unread.
std::expected<orv_vault::SecretString, std::string> read_key_file(const std::string& expanded_path);

// format::parse, with a failure of the job itself (an allocation) reported
// as Invalid "be.ssh.key.unreadable".
std::expected<format::ParsedKey, format::KeyError> parse_blocking(
    std::string_view text, std::optional<std::string_view> passphrase);

// "SHA256:..." of the public key for an OpenSSH container (also encrypted),
// else "text:" + SHA-1 hex of the text trimmed of white space.
std::string cache_id(std::string_view key_text);

// Carries out the remember mode of an accepted answer; "once", "session" or
// "vault", the mode that took effect.
std::string remember_answer(passphrase::PassphraseHost& host, std::string_view cache_id,
                            const std::optional<std::string>& account_id, bool may_store,
                            const passphrase::PassphraseAnswer& answer);

// The error's rendered text.
std::string failed(format::KeyError error);

}  // namespace orv_ssh::keys::load
