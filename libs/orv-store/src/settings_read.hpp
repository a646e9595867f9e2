// Member readers the settings cleaners share.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::settings::read {

using orv_core::Json;

// The value when it is an object, else a shared empty object.
inline const Json& object_or_empty(const Json* value) {
  static const Json kEmpty = Json::object();
  return value && value->is_object() ? *value : kEmpty;
}

// The member, or nullptr when `obj` is no object or lacks the key.
inline const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline std::optional<bool> opt_bool(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

inline bool bool_or(const Json& obj, std::string_view key, bool fallback) {
  return opt_bool(obj, key).value_or(fallback);
}

// The member's text when it is exactly one of `words`.
inline std::optional<std::string> word(const Json& obj, std::string_view key,
                                       std::initializer_list<std::string_view> words) {
  const Json* v = field(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  for (auto w : words) {
    if (s == w) return s;
  }
  return std::nullopt;
}

inline std::string word_or(const Json& obj, std::string_view key,
                           std::initializer_list<std::string_view> words,
                           std::string_view fallback) {
  return word(obj, key, words).value_or(std::string(fallback));
}

}  // namespace orv_store::settings::read
