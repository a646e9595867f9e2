// Reading the batch records, which come as an object (keys matched exactly,
// other keys ignored) or as an array of the values in declared order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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

}  // namespace orv_api::batch::record
