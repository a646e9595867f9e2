// Colour texts as themes use them: parsing, WCAG contrast and the hexadecimal
// form, by the same rules as the front end's colour functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_store::themes::normalize {

struct Rgba {
  double r = 0;  // 0..255, whole
  double g = 0;
  double b = 0;
  double a = 1;  // 0..1
};

// "#" with 3, 4, 6 or 8 hexadecimal digits, or rgb(), rgba(), hsl(), hsla()
// with three or four pieces; nothing for anything else.
std::optional<Rgba> parse_color(std::string_view text);

// The WCAG 2 contrast ratio, alpha ignored; NaN when either does not parse.
double contrast_ratio(std::string_view a, std::string_view b);

// ECMAScript parseFloat: the longest decimal prefix after leading white space.
double js_parse_float(std::string_view text);

// "#rrggbb", each channel rounded half up within 0..255 (NaN counts as 0).
std::string to_hex6(double r, double g, double b);

}  // namespace orv_store::themes::normalize
