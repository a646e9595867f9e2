// What every reader and check of the administrator policy shares: the one
// warning list a document's readers append to, the answer of a refusing
// check, the wildcard match of host, port and shell patterns, and the value
// rules the section readers have in common.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_policy {

using orv_core::Json;

// Finished texts, rendered in the language current when the document was read.
using Warnings = std::vector<std::string>;

// A refusing check: the policy key that refuses and its rendered text.
struct Refusal {
  std::string key;
  std::string message;

  bool operator==(const Refusal&) const = default;
};

// Case-insensitive, anchored: `*` any run, `?` one character, `[a-z_]` one
// character of the class (no negation); a bracket without a closing one, or
// directly closed, is literal.
bool glob_match(std::string_view pattern, std::string_view text);

// An array of strings, each trimmed of Unicode white space and then 1 to
// `max_bytes` long; one bad element refuses the whole list.
std::optional<std::vector<std::string>> text_list(const Json& value, std::size_t max_bytes = 256);

// A number written without sign, fraction or exponent, within [min, max].
std::optional<std::uint64_t> integer_literal(const Json& value, std::uint64_t min, std::uint64_t max);

// Appends the warning `key` for `path`, rendered now.
void warn(Warnings& out, std::string_view key, std::string_view path);
// The same with {min} and {max}.
void warn_range(Warnings& out, std::string_view key, std::string_view path, std::int64_t min,
                std::int64_t max);

}  // namespace orv_policy
