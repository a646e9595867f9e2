// Member access on insertion-ordered JSON objects as the record rules use it:
// lookups that distinguish absent from null, ECMAScript truthiness, and the
// removal that moves the last member into the gap.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::record {

using orv_core::Json;

// The member, or nullptr when `obj` is no object or lacks the key.
inline const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The member's text, or nullptr when absent or not a text.
inline const std::string* text_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// "id"-style reading: the text, or the empty text.
inline std::string_view text_or_empty(const Json& obj, std::string_view key) {
  const std::string* s = text_member(obj, key);
  return s ? std::string_view(*s) : std::string_view();
}

inline bool truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return d != 0.0 && !std::isnan(d);
  }
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;  // arrays and objects
}

// Replaces the value in place when the key exists, appends otherwise.
inline void set(Json& obj, std::string_view key, Json value) {
  obj[std::string(key)] = std::move(value);
}

// Removes `key`, moving the object's last member into its position. Returns
// whether the key was there.
bool swap_remove(Json& obj, std::string_view key);

// The value of a JSON number that is finite and integral, in any of the three
// number forms ("whole number").
std::optional<double> whole(const Json* v);

// The value of a JSON number held as a non-negative integer ("integer form";
// 24.0 does not count).
std::optional<std::uint64_t> integer_form(const Json* v);

// A whole JSON number, as an integer value (signed when negative, unsigned
// otherwise), when `d` is finite and integral; clamps to the 64-bit range.
Json whole_number_json(double d);

// The record's "order" as written by a save: 0 for NaN and zero, an integer
// when whole (saturating), a double with a fraction, null when infinite.
Json order_json(const Json& rec);

}  // namespace orv_store::record
