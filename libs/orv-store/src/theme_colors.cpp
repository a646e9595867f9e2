/*
 * Parses CSS-style hex, rgb() and hsl() colours into channel values and computes contrast ratios
 * and hex strings from them. Number reading and rounding follow JavaScript, so js_parse_float
 * accepts a numeric prefix and js_round decides the halves. parse_color splits the function's
 * arguments, reads each with js_parse_float and converts by colour model. contrast_ratio passes
 * both of its colours through parse_color, and a failure there comes out as NaN.
 */
#include "orv_store/theme_colors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orv_store/jsx.hpp"
#include "orv_store/text.hpp"

namespace orv_store::themes::normalize {
namespace {

// ECMAScript Math.round: halves towards positive infinity, exactly.
double js_round(double x) {
  // Comparing the fraction avoids adding 0.5 first, which would round 0.49999999999999994 up to 1.
  // For -2.5 the floor is -3 and the fraction 0.5, giving -2, where std::round gives -3.
  const double f = std::floor(x);
  return x - f >= 0.5 ? f + 1 : f;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call only after is_hex_digit has passed, since whatever is not a decimal or lower-case digit is
// treated as an upper-case one.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The caller has checked the leading '#', which is dropped unseen here. Short forms are doubled
// digit by digit, so "#abc" becomes aabbcc and yields 170, 187, 204.
std::optional<Rgba> parse_hex(std::string_view t) {
  std::string digits(t.substr(1));
  const std::size_t n = digits.size();
  if ((n != 3 && n != 4 && n != 6 && n != 8) ||
      !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
    return std::nullopt;
  }
  if (n <= 4) {
    std::string doubled;
    for (char c : digits) doubled.append(2, c);
    digits = doubled;
  }
  auto pair = [&](std::size_t at) {
    return hex_value(digits[at]) * 16 + hex_value(digits[at + 1]);
  };
  Rgba c{static_cast<double>(pair(0)), static_cast<double>(pair(2)), static_cast<double>(pair(4)),
         1};
  // Alpha is scaled to 0..1 while the colour channels stay in 0..255, so a last pair of 80 gives
  // 128 / 255, about 0.502.
  if (digits.size() == 8) c.a = pair(6) / 255.0;
  return c;
}

// Pieces between white space, commas and slashes.
std::vector<std::string_view> split_pieces(std::string_view inner) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < inner.size()) {
    const std::size_t at = pos;
    const char32_t c = text::decode_next(inner, pos);
    if (c == ',' || c == '/' || jsx::is_js_ws(c)) {
      // Empty pieces are dropped, so a run of separators counts as one and "1, 2 / 3" gives three
      // pieces.
      if (at > start) pieces.push_back(inner.substr(start, at - start));
      start = pos;
    }
  }
  if (inner.size() > start) pieces.push_back(inner.substr(start));
  return pieces;
}

// Undoes the sRGB gamma curve for one channel in 0..255, as the WCAG relative luminance formula
// requires.
double linear(double channel) {
  const double x = channel / 255;
  return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// Alpha plays no part here: a translucent colour is measured as if it were opaque. NaN marks text
// that parse_color refuses.
double luminance(std::string_view text) {
  auto c = parse_color(text);
  if (!c) return std::numeric_limits<double>::quiet_NaN();
  return 0.2126 * linear(c->r) + 0.7152 * linear(c->g) + 0.0722 * linear(c->b);
}

}  // namespace

// Like JavaScript's parseFloat, this reads the longest numeric prefix and ignores the rest, so
// "50%" gives 50. Callers must look for the percent sign themselves. Text without a leading number
// gives NaN.
double js_parse_float(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!jsx::is_js_ws(text::decode_next(text, next))) break;
    pos = next;
  }
  std::string_view s = text.substr(pos);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (s.starts_with("Infinity")) return sign * std::numeric_limits<double>::infinity();

  auto digits_at = [&](std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j;
  };
  std::size_t end = digits_at(0);
  const std::size_t int_digits = end;
  std::size_t frac_digits = 0;
  if (end < s.size() && s[end] == '.') {
    const std::size_t after = digits_at(end + 1);
    frac_digits = after - end - 1;
    end = after;
  }
  // Either side of the point may be empty, as in "5." or ".5", but not both.
  if (int_digits + frac_digits == 0) return std::numeric_limits<double>::quiet_NaN();
  long exponent = 0;
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t i = end + 1;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    const std::size_t exp_end = digits_at(i);
    // An exponent counts only when digits follow it. For "1em" end stays after the 1, and the
    // value is 1.
    if (exp_end > i) {
      // Stops adding digits once the exponent reaches 100000, so it never passes 999999 and long
      // cannot overflow.
      for (std::size_t k = i; k < exp_end && exponent < 100000; ++k)
        exponent = exponent * 10 + (s[k] - '0');
      if (exp_negative) exponent = -exponent;
      end = exp_end;
    }
  }
  const std::string_view literal = s.substr(0, end);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal magnitude.
    std::size_t lead = 0;
    while (lead < int_digits && s[lead] == '0') ++lead;
    // The sign of this estimate picks the result. "1e400" has one integer digit, giving 401 and so
    // infinity. "0.001e-400" has no non-zero integer digit, so the two zeros after the point are
    // taken off instead, giving -402 and so zero.
    long magnitude = exponent + static_cast<long>(int_digits - lead);
    if (lead == int_digits) {
      std::size_t z = int_digits + 1;
      while (z < int_digits + 1 + frac_digits && s[z] == '0') ++z;
      magnitude = exponent - static_cast<long>(z - int_digits - 1);
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return sign * value;
}

std::optional<Rgba> parse_color(std::string_view text) {
  const std::string_view t = jsx::js_trim(text);
  if (t.starts_with('#')) return parse_hex(t);
  const std::size_t open = t.find('(');
  if (open == std::string_view::npos || !t.ends_with(')')) return std::nullopt;
  const std::string name = ascii_lower(t.substr(0, open));
  if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return std::nullopt;
  const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
  // The last character is already known to be ')', so another one inside means nested or trailing
  // text.
  if (inner.find(')') != std::string_view::npos) return std::nullopt;
  const auto pieces = split_pieces(inner);
  if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;
  double n[3];
  for (int i = 0; i < 3; ++i) n[i] = js_parse_float(pieces[static_cast<std::size_t>(i)]);
  double a = 1;
  if (pieces.size() == 4) {
    a = js_parse_float(pieces[3]);
    if (pieces[3].ends_with('%')) a /= 100;
  }
  // Catches pieces that hold no number as well as "Infinity", before the clamps below could hide
  // an infinite value.
  if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2]) || !std::isfinite(a)) {
    return std::nullopt;
  }
  a = std::clamp(a, 0.0, 1.0);
  if (name.starts_with("rgb")) {
    double ch[3];
    for (int i = 0; i < 3; ++i) {
      // Each channel decides for itself whether it is a percentage: 50% becomes 127.5 and rounds
      // to 128.
      const double v = pieces[static_cast<std::size_t>(i)].ends_with('%') ? n[i] * 255 / 100 : n[i];
      ch[i] = js_round(std::clamp(v, 0.0, 255.0));
    }
    return Rgba{ch[0], ch[1], ch[2], a};
  }
  // The inner fmod keeps the sign of its input, so 360 is added and the remainder taken again. A
  // hue of -30 becomes 330, then about 0.917 of a turn.
  const double h = std::fmod(std::fmod(n[0], 360) + 360, 360) / 360;
  const double s = std::clamp(n[1] / 100, 0.0, 1.0);
  const double l = std::clamp(n[2] / 100, 0.0, 1.0);
  // q and p are the highest and lowest levels a channel can take. For hsl(0, 100%, 50%) they are 1
  // and 0.
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  auto channel = [&](double t0) {
    // Adding 1 keeps h - 1/3 from going negative before the wrap. With hue 0, red is looked up at
    // 1/3 and gets q, or 255, while green at 0 gets p, or 0.
    const double tt = std::fmod(t0 + 1, 1);
    double v = p;
    if (tt < 1.0 / 6) {
      v = p + (q - p) * 6 * tt;
    } else if (tt < 1.0 / 2) {
      v = q;
    } else if (tt < 2.0 / 3) {
      v = p + (q - p) * (2.0 / 3 - tt) * 6;
    }
    return js_round(v * 255);
  };
  return Rgba{channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3), a};
}

// The lighter colour goes on top, so the order of the arguments does not matter. Black against
// white gives 1.05 / 0.05, which is 21, and equal colours give 1.
double contrast_ratio(std::string_view a, std::string_view b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  if (std::isnan(la) || std::isnan(lb)) return std::numeric_limits<double>::quiet_NaN();
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string to_hex6(double r, double g, double b) {
  auto two = [](double v) {
    // NaN is replaced first because std::clamp would let it through, and converting it to unsigned
    // is undefined.
    const double n = std::isnan(v) ? 0 : js_round(std::clamp(v, 0.0, 255.0));
    return static_cast<unsigned>(n);
  };
  return fmt::format("#{:02x}{:02x}{:02x}", two(r), two(g), two(b));
}

}  // namespace orv_store::themes::normalize
