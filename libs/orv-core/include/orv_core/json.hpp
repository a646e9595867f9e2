// The program's one JSON value model and reader. Values are
// nlohmann::ordered_json (objects keep insertion order); every library reads
// JSON through this module and writes it through jsjson.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv_core {

using Json = nlohmann::ordered_json;

}  // namespace orv_core

namespace orv_core::json {

struct ParseError {
  std::string message;  // reader's message, ending in " at line L column C"
  std::size_t line = 0;
  std::size_t column = 0;
};

// Parses one JSON document (surrounding white space allowed). Integers are held
// as unsigned 64-bit when non-negative, signed when negative; numbers with a
// fraction or exponent, or beyond 64 bits, as doubles. A repeated key keeps its
// first position and takes the last value. Invalid UTF-8 inside strings, a
// leading byte-order mark and nesting deeper than 128 arrays or objects are
// errors. Columns count bytes from 1. Never throws.
std::expected<Json, ParseError> parse(std::string_view text);

// As parse(), but a key repeated within one object is an error.
std::expected<Json, ParseError> parse_strict(std::string_view text);

// Reads JSON values one after another, separated by optional white space,
// until the end of the text or right after the `limit`-th value (what follows
// it is not looked at). Anything between values that is not another value is
// an error. Positions in errors count within the whole text. Never throws.
std::expected<std::vector<Json>, ParseError> parse_values(std::string_view text,
                                                          std::size_t limit = SIZE_MAX);

// Compact JSON text with every object's keys in insertion order: for wire
// formats whose key order matters (the ECMAScript order of jsjson puts
// array-index keys first). Strings and doubles are written as jsjson writes
// them. Never fails.
void write_ordered(std::string& out, const Json& value);
std::string to_ordered(const Json& value);

// As parse(), for a document that holds secrets: strings are decoded, and
// members and elements gathered, in zeroing memory, and every string and
// container of the tree is allocated once at its size, so that no buffer that
// held part of the document is released unwiped. The tree itself is the
// caller's to scrub(). The error says where, never what was read.
std::expected<Json, ParseError> parse_wiping(std::string_view text);

// Zeroes every string and key in the tree and empties the strings, so that
// releasing it frees no copy of the text.
void scrub(Json& value) noexcept;

// Structural equality that keeps integers and doubles apart (1 != 1.0), while
// 5 held unsigned equals 5 held signed. Object member order is ignored.
bool same(const Json& a, const Json& b);

// The number as a double when the value is any kind of number.
std::optional<double> as_double(const Json& value);

// Sets members of one object by key in constant time: ordered_json finds a key
// by scanning, so copying n outside keys with `object[key] = v` takes O(n^2).
// The writer indexes the members the object has when it is made; the object
// must not be changed by other means while the writer is in use.
class ObjectWriter {
 public:
  explicit ObjectWriter(Json& object);  // a non-object becomes an empty object

  // The member named `key`, added as null at the end when missing.
  Json& operator[](const std::string& key);
  bool contains(const std::string& key) const { return index_.contains(key); }
  std::size_t size() const { return index_.size(); }

 private:
  Json::object_t* members_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace orv_core::json
