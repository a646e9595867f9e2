// The encrypted backup container: "ORBK", a little-endian header length, a
// JSON header naming the Argon2id costs, salt, nonce and the length of what
// follows it (older files lack the length), then the AES-256-GCM
// sealed gzip of the plain file with its tag last. The prefix and header are
// the associated data. Argon2id runs on the caller's thread; a header may ask
// for at most 256 MiB, 10 passes and 8 lanes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "orv_store/portability/error.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability::crypto {

using KdfCosts = orv_vault::crypto::ArgonCosts;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxContainer = 67108864;  // 64 MiB
inline constexpr std::size_t kMaxUnpacked = 268435456;  // 256 MiB
inline constexpr std::size_t kMaxHeader = 4096;
inline constexpr KdfCosts kExportCosts = {65536, 3, 1};

bool is_container(Bytes bytes);

// What can be told without the password: the size, the header and its
// version, and the length the header records. A header that can't be read
// and a cut-off file are Damaged, a newer format NewerVersion.
std::expected<void, PortError> check(Bytes bytes);

// Draws a 16-byte salt, then a 12-byte nonce, and seals.
std::expected<std::vector<std::uint8_t>, PortError> encrypt(Bytes plaintext, std::string_view password,
                                                            const KdfCosts& costs);
std::expected<std::vector<std::uint8_t>, PortError> encrypt_with(Bytes plaintext, std::string_view password,
                                                                 const KdfCosts& costs,
                                                                 const std::array<std::uint8_t, 16>& salt,
                                                                 const std::array<std::uint8_t, 12>& nonce);

// The unpacked plain text. A wrong password and any damage give Decrypt,
// except a file cut off before its recorded length, which gives Damaged.
std::expected<orv_vault::SecretBytes, PortError> decrypt(Bytes bytes, std::string_view password);

// encrypt_with and decrypt after the derivation, for a caller holding the key:
// derive_key's for the same password, salt and costs.
std::expected<std::vector<std::uint8_t>, PortError> seal_with_key(Bytes plaintext, Bytes key, const KdfCosts& costs,
                                                                  const std::array<std::uint8_t, 16>& salt,
                                                                  const std::array<std::uint8_t, 12>& nonce);
std::expected<orv_vault::SecretBytes, PortError> open_with_key(Bytes bytes, Bytes key);

// 32 bytes of Argon2id over the password in NFC.
std::expected<orv_vault::SecretBytes, PortError> derive_key(std::string_view password, Bytes salt,
                                                            const KdfCosts& costs);

// One gzip member's content, at most `limit` bytes (TooLarge past it).
std::expected<orv_vault::SecretBytes, PortError> gunzip_limited(Bytes bytes, std::size_t limit);

}  // namespace orv_store::portability::crypto
