// The tests that the AI redaction rules apply to single matches.
#pragma once

#include <cstddef>
#include <string_view>

#include "orv_core/pattern.hpp"

namespace orv_ai::redact::checks {

// The value without one pair of matching enclosing quotes.
std::string_view unquoted(std::string_view value);

// Whether a key=value match (its groups: name, pre, kw, post, q, sep, val)
// is dropped: paths, working directories, package architectures, keywords
// inside longer words, attribute names such as password_file, non-secrets.
bool kv_dropped(std::string_view text, const orv_core::pattern::Match& m);

// Whether the run [start, end) of the text looks random enough to mask.
// Does not test overlaps.
bool looks_random(std::string_view text, std::size_t start, std::size_t end);

// A dotted quad of ASCII decimal parts up to 255 without leading zeros, not
// part of a longer dotted number.
bool ipv4_ok(std::string_view text, std::size_t start, std::size_t end);

// A textual IPv6 address ("::" compression, no dotted IPv4 tail).
bool ipv6_ok(std::string_view address);

}  // namespace orv_ai::redact::checks
