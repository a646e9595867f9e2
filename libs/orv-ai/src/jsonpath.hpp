// Reading members of JSON that a stranger sent: a step into a missing key or
// into something that is not an object gives null, so a path never fails.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_ai::jsonpath {

using orv_core::Json;

inline const Json& null_value() {
  static const Json null;
  return null;
}

inline const Json& get(const Json& v, std::string_view key) {
  if (!v.is_object()) return null_value();
  const auto it = v.find(key);
  return it == v.end() ? null_value() : *it;
}

template <class... Keys>
const Json& get(const Json& v, std::string_view key, Keys... rest) {
  return get(get(v, key), rest...);
}

// The text of a JSON string, nothing for any other value.
inline std::optional<std::string_view> text(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return std::string_view(v.get_ref<const std::string&>());
}

// A non-empty text.
inline std::optional<std::string_view> given(const Json& v) {
  const auto t = text(v);
  return t && !t->empty() ? t : std::nullopt;
}

// An integer that fits a signed 64-bit value; doubles count as none.
inline std::optional<std::int64_t> integer(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get_ref<const Json::number_unsigned_t&>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get_ref<const Json::number_integer_t&>();
  return std::nullopt;
}

// The payload of a Bedrock event's data: the JSON text after its first line
// (an empty object when there is none).
inline std::string_view bedrock_payload(std::string_view data) {
  const auto nl = data.find('\n');
  return nl == data.npos ? std::string_view("{}") : data.substr(nl + 1);
}

// The first element of an array with at least one, else null.
inline const Json& first(const Json& v) {
  return v.is_array() && !v.empty() ? v.front() : null_value();
}

}  // namespace orv_ai::jsonpath
