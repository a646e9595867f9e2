// Lenient reads of object members for the guard modules: a member of the
// wrong type reads as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_api::guard::json_read {

using orv_core::Json;

// The member, or nullptr when `obj` is no object or lacks it.
inline const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline std::optional<std::string> text_of(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<bool> flag_of(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace orv_api::guard::json_read
