// The two text forms of backup JSON, written into wiping buffers: the
// canonical text that is hashed (sorted keys, no white space) and the indented
// envelope (members in their order). Both share the forms of texts and
// numbers, which neither the ECMAScript writer nor nlohmann's dump produce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability::json_text {

// Doubles are written as the shortest digits that read back to them:
// positional for decimal exponents -5 to 15 with ".0" when whole, else
// "1e+16", "1.5e-7".
void canonical(const orv_core::Json& value, orv_vault::SecretBytes& out);

// A value written from where its parts are kept: a Json, a list of Json held
// outside any tree, or an object of such values. A document's sections are
// written so without first being copied into one tree.
struct Member;
struct Node {
  std::variant<const orv_core::Json*, std::span<const orv_core::Json>, std::vector<Member>> value;
};
struct Member {
  std::string_view key;
  Node value;
};

struct Canonical {
  std::array<std::uint8_t, 32> sha256;
  std::size_t size;  // of the text
};
// Hashed as it is written; nullopt only when the digest itself fails.
std::optional<Canonical> canonical_sha256(const Node& value);

// Two spaces per level, one member or element per line, no final line feed.
// `hint`: the bytes the text is expected to take, which only saves growing.
void indented(const Node& value, orv_vault::SecretBytes& out, std::size_t hint);

}  // namespace orv_store::portability::json_text
