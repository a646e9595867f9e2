// New key pairs for vault accounts: Ed25519, RSA 3072/4096 or ECDSA
// P-256/384/521 from the system's secure random source, as OpenSSH
// private-key text (optionally under a passphrase), a public-key line and
// the key's description. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/key_format.hpp"
#include "orv_ssh/key_meta.hpp"
#include "orv_vault/secret.hpp"

namespace orv_ssh::keys::generate {

enum class KeyGenKind : std::uint8_t { Ed25519 = 0, Rsa3072, Rsa4096, Ecdsa256, Ecdsa384, Ecdsa521 };

// "ed25519", "rsa3072", "rsa4096", "ecdsa256", "ecdsa384", "ecdsa521", exactly.
std::optional<KeyGenKind> kind_from_name(std::string_view name);

struct Generated {
  orv_vault::SecretString private_text;  // OpenSSH private-key text, LF line ends
  std::string public_line;
  meta::KeyMeta key_meta;  // "encrypted" when a passphrase was used
};

// The comment is trimmed; an absent or empty passphrase leaves the key plain.
std::expected<Generated, format::KeyError> generate_blocking(KeyGenKind kind, std::string_view comment,
                                                             std::optional<std::string_view> passphrase);

// Invalid with "be.ssh.key.generateFailed".
format::KeyError fail();

}  // namespace orv_ssh::keys::generate
