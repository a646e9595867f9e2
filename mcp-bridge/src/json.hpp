// JSON for the few messages the bridge reads and writes, through nlohmann:
// objects keep their members in order and integers stay integers. The one
// value the bridge echoes, a request's top-level "id", also keeps its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vmcp::json {

using Value = nlohmann::ordered_json;

struct Document {
  Value value;
  // The top-level "id" of an object exactly as written, so that an answer
  // carries 12345678901234567890123, 1.0 or -0 back unchanged.
  std::optional<std::string> id;
};

// One strict JSON text (surrounding white space allowed, no byte-order
// mark); nothing when it does not parse or nests deeper than 128. Of a key
// repeated in one object the first counts.
std::optional<Document> parse(std::string_view text);
// Compact form, members in their order.
std::string dump(const Value& value);

// The member `key` of an object; nothing for other values.
const Value* find(const Value& value, std::string_view key);
// The member's text; nothing when it is missing or not a string.
std::optional<std::string_view> text(const Value& value, std::string_view key);
// An integer that fits int64.
std::optional<std::int64_t> as_int(const Value& value);

bool valid_utf8(std::string_view text);

}  // namespace vmcp::json
