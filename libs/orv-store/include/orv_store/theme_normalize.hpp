// The one step every theme passes before it is stored or exported: the id and
// the name cleaned, every colour that is missing or unsafe taken from a
// built-in base, fonts checked, and the document rebuilt in a fixed key order.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"

namespace orv_store::themes::normalize {

using orv_core::Json;

// The normalised document, or the refusal (invalid value, bad id, built-in id
// when `allow_builtin` is false, missing name) rendered in the current language.
std::expected<Json, error::Error> normalize_theme(const Json& input, bool allow_builtin);

// A text that cannot escape a style-sheet value: "#" with 3, 4, 6 or 8 hex
// digits, or rgb(), rgba(), hsl(), hsla() holding only digits, white space
// and % , . /
bool is_safe_color(const Json* value);

// A copy of `base` in which each key whose input value is a safe colour takes
// that value; keys the base lacks are ignored.
Json pick(const Json& base, const Json* input);

// The trimmed family when it is a safe CSS font-family text.
std::optional<std::string> is_safe_font_family(const Json* value);

// The valid members of a "font" object, or nothing when none is valid.
std::optional<Json> sanitize_theme_font(const Json* value);

}  // namespace orv_store::themes::normalize
