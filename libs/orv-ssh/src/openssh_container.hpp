// OpenSSH private-key files: the "openssh-key-v1" container in the armour
// labelled OPENSSH PRIVATE KEY. Reads what is public without a passphrase,
// decrypts the private part, writes a key out plain or under aes256-ctr with
// bcrypt_pbkdf, and hands a decoded key to libssh without it touching disk.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/key_format.hpp"
#include "orv_vault/secret.hpp"

namespace orv_ssh::openssh {

enum class ContainerError {
  Invalid,          // damaged armour, base64, structure, padding or key fields
  Unsupported,      // a cipher, key derivation or key type this reader does not know
  NeedsPassphrase,  // the private part is encrypted and no passphrase was given
  WrongPassphrase,  // the passphrase did not open the private part
};

// Files asking for more bcrypt rounds are refused as damaged rather than
// keeping a thread busy for minutes; ssh-keygen writes 16 by default.
inline constexpr unsigned kMaxKdfRounds = 1024;

// What a container tells without its passphrase.
struct Container {
  std::string cipher;                  // "none" when the private part is plain
  std::string kdf;                     // "none" or "bcrypt"
  std::string key_type;                // e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-dss"
  std::string public_blob;             // the public key's wire form
  std::optional<std::string> comment;  // readable only when not encrypted

  bool encrypted() const { return cipher != "none"; }

  // The undecoded rest, for open().
  std::string kdf_options;
  orv_vault::SecretBytes sealed;  // the private part as stored, tag included
};

// Reads the armoured text; leading byte-order marks, surrounding white space
// and CRLF line ends are accepted.
std::expected<Container, ContainerError> decode(std::string_view text);

// The private part; an empty passphrase opens only a plain container, and a
// passphrase given for a plain one is ignored. DSA keys are Unsupported.
std::expected<keys::KeyPair, ContainerError> open(const Container& container, std::string_view passphrase);

// The key as armoured text with LF line ends and 70-column base64; with a
// passphrase the private part is sealed with aes256-ctr under bcrypt_pbkdf
// (16 rounds, a fresh 16-byte salt). Invalid when the fields do not match
// the public key.
std::expected<orv_vault::SecretBytes, ContainerError> encode(const keys::KeyPair& key,
                                                             std::string_view passphrase);

// A libssh key made from the private part (the plain text it is passed
// through is wiped); the caller frees it with ssh_key_free.
std::expected<ssh_key, ContainerError> to_libssh(const keys::KeyPair& key);

}  // namespace orv_ssh::openssh
