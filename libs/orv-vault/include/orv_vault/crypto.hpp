// The vault's primitives: AES-256-GCM sealing, scrypt and Argon2id key
// derivation and the secure random source. A sealed value is nonce (12) |
// tag (16) | ciphertext, in base64 when it is text; its associated data binds
// it to its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_vault/error.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"

namespace orv_vault::crypto {

using Key = std::span<const std::uint8_t>;  // 32 bytes

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kOverhead = kNonceLen + kTagLen;
// The largest N × r × 128 a derivation may need (256 MiB).
inline constexpr std::uint64_t kMaxScryptBytes = 268435456;

// Bytes from the cryptographically secure generator. A generator that cannot
// deliver ends the process: nothing may go on with predictable keys.
void random_bytes(std::span<std::uint8_t> out);
SecretBytes random_key();

// A fresh nonce, the tag, then the ciphertext: 28 bytes more than `plaintext`.
std::vector<std::uint8_t> encrypt(Key key, std::span<const std::uint8_t> plaintext,
                                  std::string_view aad);

// Fails with "bad ciphertext" (shorter than 28 bytes) or "Unsupported state or
// unable to authenticate data" (the tag does not verify).
std::expected<SecretBytes, error::VaultError> decrypt(Key key, std::span<const std::uint8_t> data,
                                                      std::string_view aad);

// The base64 text of encrypt().
std::string seal(Key key, std::span<const std::uint8_t> plaintext, std::string_view aad);
std::string seal(Key key, std::string_view plaintext, std::string_view aad);

// Opens a sealed text ("bad base64: ..." when it does not decode); invalid
// UTF-8 in the plaintext becomes U+FFFD.
std::expected<SecretString, error::VaultError> open(Key key, std::string_view text,
                                                    std::string_view aad);

// The same, keeping the plaintext's bytes as they are.
std::expected<SecretBytes, error::VaultError> open_bytes(Key key, std::string_view text,
                                                         std::string_view aad);

// scrypt with a 32-byte output, after checking the salt and the costs.
std::expected<SecretBytes, error::VaultError> derive_key_raw(std::span<const std::uint8_t> secret,
                                                             const types::KdfParams& params);

// The password normalised to Unicode NFC, then derive_key_raw on its UTF-8.
std::expected<SecretBytes, error::VaultError> derive_key(std::string_view password,
                                                         const types::KdfParams& params);

// AES-256-GCM for containers that keep the nonce elsewhere: the ciphertext
// of `plaintext` then its tag, appended to `out`. Fails instead of ending the
// process, as the input sizes come from the caller.
std::expected<void, error::VaultError> gcm_seal(Key key, std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> plaintext,
                                                std::vector<std::uint8_t>& out);

// Opens ciphertext followed by its 16-byte tag; fails when it is shorter than
// the tag or does not authenticate.
std::expected<SecretBytes, error::VaultError> gcm_open(Key key, std::span<const std::uint8_t> nonce,
                                                       std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> sealed);

// Argon2id bounds: a hostile file names the costs, so they are capped.
inline constexpr std::uint32_t kArgonMaxLanes = 8;
inline constexpr std::size_t kArgonMinSalt = 8;
inline constexpr std::size_t kArgonMaxSalt = 64;

struct ArgonCosts {
  std::uint32_t m = 0;  // KiB
  std::uint32_t t = 0;  // passes
  std::uint32_t p = 0;  // lanes, 1 to kArgonMaxLanes
};

// Argon2id, version 0x13, with a 32-byte output, no secret value and no
// associated data, over `secret` as given.
std::expected<SecretBytes, error::VaultError> argon2id_raw(std::span<const std::uint8_t> secret,
                                                           std::span<const std::uint8_t> salt,
                                                           const ArgonCosts& costs);

// The text in Unicode normalisation form C; invalid UTF-8 becomes U+FFFD.
SecretString nfc(std::string_view text);

}  // namespace orv_vault::crypto
