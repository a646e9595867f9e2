// The two text forms of backup JSON, written into wiping buffers: the
// canonical text that is hashed (sorted keys, no white space) and the indented
// envelope (members in their order). Both share the forms of texts and
// numbers, which neither the ECMAScript writer nor nlohmann's dump produce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability::json_text {

// Doubles are written as the shortest digits that read back to them:
// positional for decimal exponents -5 to 15 with ".0" when whole, else
// "1e+16", "1.5e-7".

void canonical(const orv_core::Json& value, orv_vault::SecretBytes& out);

struct Canonical {
  std::array<std::uint8_t, 32> sha256;
  std::size_t size;  // of the text
};
// Hashed as it is written; nullopt only when the digest itself fails.
std::optional<Canonical> canonical_sha256(const orv_core::Json& value);

// Two spaces per level, one member or element per line, no final line feed.
// `hint`: the bytes the text is expected to take, which only saves growing.
void indented(const orv_core::Json& value, orv_vault::SecretBytes& out, std::size_t hint);

}  // namespace orv_store::portability::json_text
