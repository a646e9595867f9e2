// Private keys in PEM: RSA in PKCS#1 (plain or under the legacy
// "Proc-Type: 4,ENCRYPTED" / "DEK-Info" encryption), EC in SEC1 (plain) and
// PKCS#8 (plain, or encrypted with PBES2), decoded by OpenSSL into the one
// in-memory key form. The failures are told apart as far as the user can act
// on them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "orv_ssh/key_format.hpp"

namespace orv_ssh::pem {

enum class PemError : std::uint8_t {
  NeedsPassphrase,    // encrypted, and no passphrase given
  WrongPassphrase,    // the passphrase did not open it
  ExplicitCurve,      // an EC key whose curve is given by its numbers
  UnsupportedScheme,  // an encryption scheme or cipher this reader does not take
  CostTooHigh,        // a key derivation asking for more work than kMaxPbkdf2Iterations
  Dsa,
  UnsupportedKey,  // another algorithm or curve
  Invalid,         // damaged armour, DER or numbers
};

// PBKDF2 iteration counts above this are refused before any derivation
// rather than keeping a thread busy for minutes; tools write a few thousand
// to a million.
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 10'000'000;

// `text` begins with its begin line; a passphrase given for a plain key is
// ignored, and an empty one counts as none. The comment is empty.
std::expected<keys::KeyPair, PemError> read(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace orv_ssh::pem
