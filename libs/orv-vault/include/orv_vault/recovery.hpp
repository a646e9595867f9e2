// Recovery codes: the text form of a 16-byte recovery secret. The plain form is
// 26 characters of Crockford's base32 alphabet (5 bits each, most significant
// first; the last holds 3 bits and two 0 bits) and 2 characters of a CRC-10
// check value; the code is "VHRK" and the plain form in groups of five, each
// after a "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv_vault/secret.hpp"

namespace orv_vault::recovery {

inline constexpr std::size_t kSecretLen = 16;
inline constexpr std::string_view kPrefix = "VHRK";

struct Generated {
  SecretString code;
  SecretBytes secret;
};

// A fresh secret from the secure random source, with its code.
Generated generate();

// "VHRK-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXX" (38 characters).
SecretString format_code(std::span<const std::uint8_t, kSecretLen> secret);

// The first five characters of the plain form.
std::string id_of(std::span<const std::uint8_t, kSecretLen> secret);

// The secret of a typed code, or nothing when it is not a well-formed code.
// White space, "-", "_" and the dashes U+2010 to U+2015 are dropped; letters
// may be lower case, with I and L read as 1 and O as 0; the prefix may be
// left out.
std::optional<SecretBytes> parse(std::string_view text);

// CRC-10 with polynomial 0x233, initial value 0, no reflection, no final XOR.
std::uint16_t crc10(std::span<const std::uint8_t> bytes);

}  // namespace orv_vault::recovery
