// A small JSON value for the few messages the bridge reads and writes:
// objects keep their members in order, integers stay integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vmcp::json {

struct Member;

struct Value {
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v = nullptr;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v(i) {}
  Value(std::uint64_t u) : v(u) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Object o) : v(std::move(o)) {}

  bool is_object() const { return std::holds_alternative<Object>(v); }
  // The member `key` of an object; nothing for other values.
  const Value* find(std::string_view key) const;
  // The member's text; nothing when it is missing or not a string.
  std::optional<std::string_view> text(std::string_view key) const;
  // A non-negative integer or one that fits int64, as int64.
  std::optional<std::int64_t> as_int() const;
};

struct Member {
  std::string key;
  Value value;
};

// Strict RFC 8259 text of one value (surrounding whitespace allowed);
// nothing when it does not parse or nests deeper than 128.
std::optional<Value> parse(std::string_view text);
// Compact form, members in their order.
std::string dump(const Value& value);
void dump_to(const Value& value, std::string& out);

bool valid_utf8(std::string_view text);

}  // namespace vmcp::json
