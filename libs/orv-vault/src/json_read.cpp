/*
 * Reads single JSON values into typed results and words the failure when a value does not fit.
 * Each reader tests the stored type before it converts and returns either the value or a message
 * for the caller to pass on. A wrong type is reported as "invalid type", a number of the right
 * type but out of range as "invalid value", both with the text from describe().
 */
#include "json_read.hpp"

#include <fmt/format.h>

#include <limits>

#include "orv_core/jsjson.hpp"

namespace orv_vault::detail {
namespace {

// Keeps a whole float from looking like an integer: "2" becomes "2.0", while "2.5" has its point
// and "1e+21" its exponent and both stay as they are.
std::string float_text(double x) {
  std::string s = orv_core::jsjson::js_number(x);
  if (s.find_first_of(".eEnI") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // Signed and unsigned integers are stored apart, and each is read with its own type so that a
    // value above the int64 range is not shown as negative.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: {
      std::string quoted;
      orv_core::jsjson::write_str(quoted, value.get_ref<const std::string&>());
      return "string " + quoted;
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

// A call with 1, "struct X" and 3 gives "invalid length 1, expected struct X with 3 elements".
std::string too_short(std::size_t got, std::string_view record, std::size_t fields) {
  return fmt::format("invalid length {}, expected {} with {} elements", got, record, fields);
}

std::string too_long(std::size_t got) {
  return fmt::format("invalid length {}, expected fewer elements in array", got);
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto s = read_string(value);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  constexpr std::string_view kWant = "u32";
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // 4294967295 still passes; 4294967296 gives "invalid value: integer `4294967296`, expected
    // u32".
    if (v > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), kWant));
    }
    return static_cast<std::uint32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // A signed number can be positive too when it was set from an int in code, like the version 2
    // in migrate_v1, so both bounds are tested.
    if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), kWant));
    }
    return static_cast<std::uint32_t>(v);
  }
  // Floats end here even when whole: 5.0 gives "invalid type: floating point `5.0`, expected u32".
  return std::unexpected(invalid_type(value, kWant));
}

std::expected<std::int64_t, std::string> read_i64(const Json& value) {
  constexpr std::string_view kWant = "i64";
  // is_number_integer() is also true for unsigned values, so this branch must come first.
  // Otherwise 9223372036854775808 would skip the range test and come back as a negative number.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), kWant));
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type(value, kWant));
}

std::expected<types::VaultKind, std::string> read_kind(const Json& value) {
  const auto variant = [](std::string_view name) -> std::expected<types::VaultKind, std::string> {
    if (name == "password") return types::VaultKind::Password;
    if (name == "key") return types::VaultKind::Key;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `password` or `key`", name));
  };
  if (value.is_string()) return variant(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // The size is tested before begin() is read, since an empty object has no first entry.
    if (value.size() != 1) {
      return std::unexpected(
          fmt::format("invalid value: {}, expected map with a single key", describe(value)));
    }
    const auto it = value.begin();
    auto kind = variant(it.key());
    // An unknown name is reported ahead of a bad value: {"x": 1} gives the unknown variant
    // message, {"key": 1} gives "invalid type: integer `1`, expected unit variant".
    if (kind && !it.value().is_null()) {
      return std::unexpected(invalid_type(it.value(), "unit variant"));
    }
    return kind;
  }
  return std::unexpected(invalid_type(value, "enum VaultKind"));
}

// Only a float at the top gets the added ".0"; one inside an array or object is written the way
// to_js_compact writes it.
std::string value_text(const Json& value) {
  if (value.is_number_float()) return float_text(value.get<double>());
  return orv_core::jsjson::to_js_compact(value);
}

}  // namespace orv_vault::detail
