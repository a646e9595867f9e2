/*
 * Holds the value rules that the settings sections share: paths, day counts, whole numbers,
 * ratios, widths and the collecting of unknown members. The functions are pure and never fail;
 * unusable input gives an empty, absent or fallback value.
 */
#include "orv_store/settings_values.hpp"

#include <algorithm>
#include <cmath>

#include "orv_store/jsx.hpp"

namespace orv_store::settings {
namespace {

constexpr std::size_t kMaxPathUnits = 1024;

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

// Halves go up, also below zero: -2.5 gives -2, where std::round gives -3.
double round_half_up(double x) { return std::floor(x + 0.5); }

std::string program_path(const Json* value) {
  if (!value || !value->is_string()) return {};
  std::string_view s = jsx::js_trim(value->get_ref<const std::string&>());
  // Quotes are removed until none are left around the path, so that the
  // stored form is already what the next save would make of it.
  while (s.size() >= 2 && is_quote(s.front()) && s.back() == s.front()) {
    // Trimmed again, because blanks inside the quotes may hide another pair.
    s = jsx::js_trim(s.substr(1, s.size() - 2));
  }
  // The length 3 is needed: without it the view would end at its leading NUL and match nothing.
  if (jsx::utf16_len(s) > kMaxPathUnits ||
      s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return {};
  }
  return std::string(s);
}

std::string abs_path(const Json* value) {
  if (!value || !value->is_string()) return {};
  const std::string_view s = jsx::js_trim(value->get_ref<const std::string&>());
  // Too long or relative paths are refused, never shortened or completed.
  if (jsx::utf16_len(s) > kMaxPathUnits || s.find('\0') != std::string_view::npos ||
      !jsx::is_absolute_native(s)) {
    return {};
  }
  return std::string(s);
}

std::uint32_t days(const Json* value) {
  const double v = jsx::to_number(value);
  // Written as a negation so that NaN also gives 90. 0 is kept, and 3651 gives 90 rather than
  // 3650.
  if (!(v >= 0 && v <= 3650)) return 90;
  return static_cast<std::uint32_t>(round_half_up(v));
}

std::optional<double> int_range(const Json* value, double lo, double hi) {
  const double v = jsx::to_number(value);
  if (!std::isfinite(v) || std::trunc(v) != v || v < lo || v > hi) return std::nullopt;
  return v;
}

double ratio_or(const Json* value, double fallback) {
  const double v = jsx::to_number(value);
  if (!std::isfinite(v)) return fallback;
  // 0.9 becomes 0.8, and 0.33333 becomes 0.333.
  return std::round(std::clamp(v, 0.2, 0.8) * 1000) / 1000;
}

std::uint32_t clamp_width(const Json* value, std::uint32_t upper, std::uint32_t fallback) {
  const double v = jsx::to_number(value);
  if (!std::isfinite(v)) return fallback;
  return static_cast<std::uint32_t>(
      round_half_up(std::clamp(v, 200.0, static_cast<double>(upper))));
}

Json extras(const Json& value, std::span<const std::string_view> known) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Keys match exactly, so a known name in other case is kept as unknown.
    if (std::ranges::find(known, std::string_view(it.key())) == known.end()) {
      out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace orv_store::settings
