// Secrets in command texts (password options, secret variables, credential
// headers, passwords in URLs and client options) replaced by a fixed mask
// before a command is shown, audited or stored; and the digest that binds a
// confirmed command to its ticket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_guard/model.hpp"

namespace orv_guard::mask {

inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";
inline constexpr std::string_view kCut = "\u2026";

// The administrator's choice of what audit records hold of a command.
enum class CommandTextMode : std::uint8_t { Masked, Hash, Full };

// Every secret the patterns find, masked. A search that gives up on hostile
// input yields the mask alone: nothing of the text is shown.
std::string mask_secrets(std::string_view text);

// Masked, then cut to at most `limit` characters with "…" as the last one.
std::string mask_limited(std::string_view text, std::size_t limit);

// Whether mask_limited(text, limit) is the text itself: a short ASCII text
// holding no secret's word, within the limit. A caller that owns the text
// then keeps it, with no copy made.
bool shown_as_is(std::string_view text, std::size_t limit);

// Masked and cut to 200, nothing (the digest alone is recorded), or as typed.
std::optional<std::string> mask_command(std::string_view text, CommandTextMode mode);

// The patterns compiled now, not for the first text that holds a secret's
// word: a rule set does this as it is compiled, so no check pays for it.
void prepare();

// SHA-256 of the text's bytes exactly as given.
model::Digest command_sha256(std::string_view text);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const model::Digest& digest);

}  // namespace orv_guard::mask
