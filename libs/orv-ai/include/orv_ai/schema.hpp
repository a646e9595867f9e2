// Tool arguments checked against a tool's JSON-schema parameters (a small
// subset: properties, required, additionalProperties, type, items, enum and
// the numeric, length and count limits), and the schema form Gemini takes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_ai::schema {

// Nothing, or the first violation as an English sentence for the model.
std::expected<void, std::string> validate_args(const orv_core::Json& parameters,
                                               const orv_core::Json& args);

// Whether `value` passes the type named "string", "number", "integer",
// "boolean" or "array"; every other name lets nothing pass.
bool type_ok(std::string_view type, const orv_core::Json& value);

// The schema without "$ref", "$defs", "$schema", "default" and
// "additionalProperties" at any depth; property names are never dropped.
orv_core::Json gemini_schema(const orv_core::Json& schema);

}  // namespace orv_ai::schema
