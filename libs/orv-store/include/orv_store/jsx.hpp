// The front end's value rules (ECMAScript) in one place, so that a value the
// editor accepted is judged the same way when it is saved, reloaded or
// imported. Pure and total: an unusable input gives NaN, an empty text or no
// value. An optional JSON value is passed as a pointer; nullptr is an absent
// member (ECMAScript's undefined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::jsx {

using orv_core::Json;

// ECMAScript WhiteSpace and LineTerminator code points.
bool is_js_ws(char32_t c);

// A view of `text` without leading and trailing is_js_ws characters.
std::string_view js_trim(std::string_view text);

// StringToNumber: decimal literals, "Infinity", and 0x/0o/0b integers that fit
// in 64 bits.
double string_to_number(std::string_view text);

// ToNumber of a JSON value; nullptr is undefined (NaN).
double to_number(const Json* value);

// String() of a JSON value, with undefined and null as the empty text.
std::string to_js_string(const Json* value);

// Length in UTF-16 code units.
std::size_t utf16_len(std::string_view text);

// The instant named by an ISO 8601 date or date-time text (a time without a
// zone is UTC), in milliseconds since the epoch; nothing when it does not fit.
std::optional<double> parse_date_ms(std::string_view text);

// YYYY-MM-DDTHH:MM:SS.mmmZ on the proleptic Gregorian calendar.
std::string iso_from_ms(std::int64_t ms);

// The UTC clock in whole milliseconds; 0 before 1970.
std::int64_t now_ms();
std::string now_iso();

// Windows path rules (files written on Windows must still load).
bool is_absolute_native(std::string_view path);
std::string resolve_abs_native(std::string_view path);

// "/"-separated path with "." and ".." resolved, always beginning with "/",
// keeping a trailing "/" when the input had one.
std::string posix_normalize_abs(std::string_view path);

}  // namespace orv_store::jsx
