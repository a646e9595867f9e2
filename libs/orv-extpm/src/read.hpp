// Reading tool output records from a wiped JSON value: an object by key (or an
// array by position where the record allows it), unknown keys skipped, null
// the same as absent, a wrong type failing the whole document.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/wiped_json.hpp"
#include "orv_extpm/types.hpp"

namespace orv_extpm::read {

using orv_core::wiped::Value;
using types::DecodeError;

enum class Form { ObjectOnly, ObjectOrArray };

// Slot i holds the value of keys[i], or null when absent or null.
std::expected<std::vector<const Value*>, DecodeError> fields(const Value& v, std::string_view record,
                                                             std::span<const std::string_view> keys,
                                                             Form form);

// One whole document of tool output.
std::expected<Value, DecodeError> document(std::string_view out);

std::expected<std::optional<std::string>, DecodeError> opt_text(const Value* v);

// The list of records in a document that must be one array.
template <class T, class F>
std::expected<std::vector<T>, DecodeError> list(const Value& v, F&& one) {
  if (!v.is_array()) return std::unexpected(DecodeError{"invalid type, expected a sequence"});
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    auto r = one(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace orv_extpm::read
