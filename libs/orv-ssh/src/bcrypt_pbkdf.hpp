// bcrypt_pbkdf, the key derivation of encrypted OpenSSH private-key files:
// PBKDF2-like rounds over a Blowfish-based hash (eksblowfish) of the SHA-512
// digests of passphrase and salt. OpenSSL does not offer it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "orv_vault/secret.hpp"

namespace orv_ssh::kdf {

enum class KdfError {
  BadParameters,  // empty passphrase or salt, no rounds, or a key length of 0 or above 1024
};

// `key_length` bytes derived from the passphrase and salt over `rounds`
// rounds. The cost grows linearly with rounds; callers bound it for input
// they did not write.
std::expected<orv_vault::SecretBytes, KdfError> bcrypt_pbkdf(std::string_view passphrase,
                                                             std::span<const std::uint8_t> salt,
                                                             unsigned rounds, std::size_t key_length);

}  // namespace orv_ssh::kdf
