// JSON text exactly as ECMAScript's JSON.stringify writes it: array-index keys
// first in ascending order, other keys in insertion order, two-space indent or
// compact, Number-to-String for doubles. 64-bit integers keep all their
// digits. Invalid UTF-8 in strings is written as U+FFFD. Never fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_core::jsjson {

// Appends the indented text of `value`, nested at `depth` (0 for a document).
void write_value(std::string& out, const Json& value, std::size_t depth = 0);

// Appends the one-line text of `value`.
void write_compact(std::string& out, const Json& value);

std::string to_js_value_string(const Json& value);  // indented, depth 0
std::string to_js_compact(const Json& value);

// Converts any value nlohmann can serialise, then renders it indented.
template <class T>
std::expected<std::string, std::string> to_js_string(const T& value) {
  try {
    return to_js_value_string(Json(value));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ECMAScript Number::toString(x) in radix 10; "null" when x is not finite.
std::string js_number(double x);

// Appends `text` as a quoted JSON string.
void write_str(std::string& out, std::string_view text);

// The numeric value of an array-index key ("0" to "4294967294", no leading
// zeros), or nothing.
std::optional<std::uint32_t> array_index(std::string_view key);

}  // namespace orv_core::jsjson
