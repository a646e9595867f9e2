// The hash chain of a day file. Every chained line ends in its own chain
// value, `,"hash":"<64 hex>"}`, computed over the line's text before that
// member (the body); the body carries the chain value of the line before it
// as "prev". The first chained line of a day points at the day's genesis
// value. Chain values are HMAC-SHA-256 under a log key ("hmac") or plain
// SHA-256 ("sha256"); only the keyed form resists someone who can rewrite
// the whole file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orv_log::chain {

enum class Mode { None, Sha256, Hmac };

// "none", "sha256", "hmac".
std::string_view as_str(Mode mode);
std::optional<Mode> parse_mode(std::string_view text);

// The public starting value of a day's chain: hex SHA-256 of
// "varnhelm-audit:" + day.
std::string genesis(std::string_view day);

// The chain value of a body: hex SHA-256, or hex HMAC-SHA-256 under `key`.
std::string value(std::string_view body, Mode mode, std::span<const unsigned char> key);

// The body with its chain value appended as the last member "hash".
// `body` is a compact JSON object text.
std::string seal(std::string_view body, std::string_view hash);

// The body (the line up to the "hash" member, closed with "}") and the chain
// value of a sealed line, or nothing for a line that does not end in a
// well-formed "hash" member.
std::optional<std::pair<std::string, std::string>> split(std::string_view line);

}  // namespace orv_log::chain
