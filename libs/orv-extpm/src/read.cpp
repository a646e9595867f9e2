/*
 * Turns tool output into values a record decoder can use: document parses the text, fields picks a
 * record's values by key or position, and opt_text reads one such slot. The pointers from fields
 * lead into the given Value, which must outlive them.
 */
#include "read.hpp"

namespace orv_extpm::read {

std::expected<std::vector<const Value*>, DecodeError> fields(const Value& v, std::string_view record,
                                                             std::span<const std::string_view> keys,
                                                             Form form) {
  std::vector<const Value*> out(keys.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Value* m = v.find(keys[i]);
      if (m != nullptr && !m->is_null()) out[i] = m;
    }
    return out;
  }
  if (v.is_array() && form == Form::ObjectOrArray) {
    // Position alone tells the fields apart here, so three keys need exactly three items, nulls
    // included.
    if (v.items().size() != keys.size())
      return std::unexpected(DecodeError{"invalid length, expected " + std::string(record)});
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (!v.items()[i].is_null()) out[i] = &v.items()[i];
    return out;
  }
  return std::unexpected(DecodeError{"invalid type, expected " + std::string(record)});
}

std::expected<Value, DecodeError> document(std::string_view out) {
  auto v = orv_core::wiped::parse(out);
  if (!v) return std::unexpected(DecodeError{v.error().message});
  return std::move(*v);
}

std::expected<std::optional<std::string>, DecodeError> opt_text(const Value* v) {
  // An empty slot from fields gives no text and no error.
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(DecodeError{"invalid type, expected a string"});
  return std::optional<std::string>(std::string(std::string_view(v->text())));
}

}  // namespace orv_extpm::read
