/*
 * Checks the JSON arguments of a tool call against a small part of JSON Schema, and separately
 * strips a schema of keywords. validate_args looks for required names first, then sends each
 * non-null argument that has a property schema to check_value, which passes arrays on to
 * check_array. The first failure ends the check and comes back as text that names the argument;
 * success is an empty expected. gemini_schema uses none of this: it returns a filtered copy made
 * by the recursive walk.
 */
#include "orv_ai/schema.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "orv_core/utf8.hpp"

namespace orv_ai::schema {
namespace {

using orv_core::Json;

// A property's key when it holds a string; otherwise `fallback`.
std::string string_or(const Json& schema, const char* key, std::string_view fallback) {
  if (schema.is_object()) {
    auto it = schema.find(key);
    if (it != schema.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// A length or count limit: a non-negative integer as written.
std::optional<std::uint64_t> count_limit(const Json& schema, const char* key) {
  if (!schema.is_object()) return std::nullopt;
  auto it = schema.find(key);
  if (it == schema.end()) return std::nullopt;
  // A signed integer that is not negative counts as well, so a limit set from code as a plain int
  // works like a parsed one. A limit written as 2.0 is a float and sets no limit.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<double> number_limit(const Json& schema, const char* key) {
  if (!schema.is_object()) return std::nullopt;
  auto it = schema.find(key);
  if (it == schema.end()) return std::nullopt;
  return orv_core::json::as_double(*it);
}

// The shortest decimal that reads back as `v`, never in exponent form.
std::string decimal(double v) {
  // Fixed notation of a very large or very small double runs to more than 300 characters, and 400
  // holds the longest of them.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buf.data(), end) : std::string("0");
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::expected<void, std::string> check_array(std::string_view name, const Json& prop,
                                             const Json& value) {
  const std::string arg = "argument " + in_quotes(name);
  if (!value.is_array()) return fail(arg + " must be an array");
  // The contains test must come first: the const operator[] may not be used with a key that is
  // absent. Without "items" this is a null value, and string_or then gives "string" as the item
  // type.
  const Json& items = prop.is_object() && prop.contains("items") ? prop["items"] : Json();
  const std::string item_type = string_or(items, "type", "string");
  for (const auto& element : value) {
    // Arrays inside arrays are refused here, because type_ok would accept any inner array without
    // a look at its elements. An empty array has no element to fail and goes on to the count
    // limits.
    if (item_type == "array" || !type_ok(item_type, element)) {
      return fail(arg + " has an item that is not " + item_type);
    }
  }
  if (auto min = count_limit(prop, "minItems"); min && value.size() < *min) {
    return fail(arg + " has too few items");
  }
  if (auto max = count_limit(prop, "maxItems"); max && value.size() > *max) {
    return fail(arg + " has too many items");
  }
  return {};
}

std::expected<void, std::string> check_value(std::string_view name, const Json& prop,
                                             const Json& value) {
  const std::string type = string_or(prop, "type", "string");
  if (type == "array") return check_array(name, prop, value);
  const std::string arg = "argument " + in_quotes(name);
  // type_ok knows five type names. A property of any other type, "object" included, therefore
  // refuses every value.
  if (!type_ok(type, value)) return fail(arg + " must be " + type);
  if (prop.is_object()) {
    if (auto it = prop.find("enum"); it != prop.end() && it->is_array()) {
      bool found = false;
      std::string listed;
      for (const auto& allowed : *it) {
        // The loop runs to the end even after a match, since the list for the message is built in
        // the same pass.
        found = found || orv_core::json::same(allowed, value);
        if (!listed.empty()) listed += ", ";
        listed += orv_core::json::to_ordered(allowed);
      }
      if (!found) return fail(arg + " must be one of " + listed);
    }
  }
  if (value.is_number()) {
    const double v = *orv_core::json::as_double(value);
    // Both limits are inclusive: with a minimum of 1, the value 1 passes and 0.5 fails.
    if (auto min = number_limit(prop, "minimum"); min && *min > v) {
      return fail(arg + " is below the minimum " + decimal(*min));
    }
    if (auto max = number_limit(prop, "maximum"); max && v > *max) {
      return fail(arg + " is above the maximum " + decimal(*max));
    }
  }
  if (value.is_string()) {
    // Lengths are compared in characters and not in bytes, so a two-letter Korean word counts as 2
    // although it takes six bytes in UTF-8.
    const std::size_t chars = orv_core::utf8::count_chars(value.get_ref<const std::string&>());
    if (auto min = count_limit(prop, "minLength"); min && chars < *min) {
      return fail(arg + " is too short");
    }
    if (auto max = count_limit(prop, "maxLength"); max && chars > *max) {
      return fail(arg + " is too long");
    }
  }
  return {};
}

// `properties_map` tells that the keys of this object are property names and not schema keywords.
// A property called "default" is thus kept, while the "default" keyword inside its schema is
// dropped. The flag holds for one level only: the members of a property map are schemas again.
Json walk(const Json& value, bool properties_map) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(walk(element, false));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  orv_core::json::ObjectWriter writer(out);
  for (const auto& [key, member] : value.items()) {
    if (!properties_map && (key == "$ref" || key == "$defs" || key == "$schema" ||
                            key == "default" || key == "additionalProperties")) {
      continue;
    }
    writer[key] = walk(member, !properties_map && key == "properties");
  }
  return out;
}

}  // namespace

bool type_ok(std::string_view type, const Json& value) {
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "integer") {
    // An integral float such as 3.0 passes as an integer, and 3.5 does not. The bound of 9e15 lies
    // just below 2^53, so each whole number under it has an exact double.
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double v = value.get<double>();
    return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9e15;
  }
  return false;
}

std::expected<void, std::string> validate_args(const Json& parameters, const Json& args) {
  if (!args.is_object()) return fail("arguments must be a JSON object");
  static const Json kNone = Json::object();
  const Json* properties = &kNone;
  // Unknown names are refused unless "additionalProperties" is the literal true. A schema object
  // in that place counts as false.
  bool additional = false;
  if (parameters.is_object()) {
    if (auto it = parameters.find("properties"); it != parameters.end() && it->is_object()) {
      properties = &*it;
    }
    if (auto it = parameters.find("additionalProperties"); it != parameters.end()) {
      additional = it->is_boolean() && it->get<bool>();
    }
    if (auto it = parameters.find("required"); it != parameters.end() && it->is_array()) {
      for (const auto& name : *it) {
        if (!name.is_string()) continue;
        const auto& n = name.get_ref<const std::string&>();
        auto arg = args.find(n);
        // A null given for a required name counts as missing.
        if (arg == args.end() || arg->is_null()) {
          return fail("missing required argument " + in_quotes(n));
        }
      }
    }
  }
  for (const auto& [name, value] : args.items()) {
    // The name is looked up before the null test, so an unknown argument is refused even when its
    // value is null.
    auto prop = properties->find(name);
    if (prop == properties->end()) {
      if (additional) continue;
      return fail("unknown argument " + in_quotes(name));
    }
    if (value.is_null()) continue;  // required names were checked above
    if (auto checked = check_value(name, *prop, value); !checked) return checked;
  }
  return {};
}

Json gemini_schema(const Json& schema) { return walk(schema, false); }

}  // namespace orv_ai::schema
