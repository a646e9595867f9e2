// The value rules every settings section shares: numbers by ECMAScript
// ToNumber rounded half up, texts trimmed of ECMAScript white space and
// measured in UTF-16 units, program and folder paths, day counts, ranges,
// panel ratios and widths, and the copying of keys a section does not know.
// Pure and total: a bad value gives the empty text, the default or no value.
// An optional JSON value is passed as a pointer; nullptr is an absent member.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::settings {

using orv_core::Json;

// floor(x + 0.5).
double round_half_up(double x);

// A trimmed text without one pair of matching outer quotes, at most 1024
// units, without NUL, LF or CR; otherwise empty. Need not be absolute.
std::string program_path(const Json* value);

// A trimmed absolute path (slash or backslash first, or a drive letter, ":"
// and a separator), at most 1024 units, without NUL; otherwise empty.
std::string abs_path(const Json* value);

// A retention in days from 0 to 3650, rounded; 90 otherwise.
std::uint32_t days(const Json* value);

// The number when it is finite, whole and within [lo, hi].
std::optional<double> int_range(const Json* value, double lo, double hi);

// Clamped to [0.2, 0.8] and kept to three decimals; `fallback` when not finite.
double ratio_or(const Json* value, double fallback);

// Clamped to [200, upper] and rounded; `fallback` when not finite.
std::uint32_t clamp_width(const Json* value, std::uint32_t upper, std::uint32_t fallback);

// Every member of `value` whose key is not in `known`, in order; an empty
// object when `value` is no object.
Json extras(const Json& value, std::span<const std::string_view> known);

}  // namespace orv_store::settings
