// The two text forms of backup JSON, written into wiping buffers: the
// canonical text that is hashed (sorted keys, no white space) and the indented
// envelope (members in their order). Both share the forms of texts and
// numbers, which neither the ECMAScript writer nor nlohmann's dump produce.
#pragma once

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability::json_text {

void canonical(const orv_core::Json& value, orv_vault::SecretBytes& out);

// Two spaces per level, one member or element per line, no final line feed.
void indented(const orv_core::Json& value, orv_vault::SecretBytes& out);

// A double as the shortest digits that read back to it: positional for
// decimal exponents -5 to 15 with ".0" when whole, else "1e+16", "1.5e-7".
void write_double(double value, orv_vault::SecretBytes& out);

}  // namespace orv_store::portability::json_text
