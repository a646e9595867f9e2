// Reading the batch records, which come as an object (keys matched exactly,
// other keys ignored) or as an array of the values in declared order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_api::batch::record {

using orv_core::Json;

// An object, or an array of at most `fields` values.
inline bool shaped(const Json& value, std::size_t fields) {
  return value.is_object() || (value.is_array() && value.size() <= fields);
}

// The value of field `key` at position `pos`, or nullptr when absent.
inline const Json* field(const Json& record, std::size_t pos, std::string_view key) {
  if (record.is_array()) return pos < record.size() ? &record[pos] : nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// A JSON integer in 0..max (no fraction, no double form).
inline std::optional<std::uint64_t> whole(const Json& value,
                                          std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// A field that may be absent (`out` kept) or must be a string; false when it
// has another type.
inline bool text(const Json* value, std::string& out) {
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// As text(), for a boolean.
inline bool flag(const Json* value, bool& out) {
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

}  // namespace orv_api::batch::record
