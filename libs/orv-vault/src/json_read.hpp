// Field readers that describe a bad value the way the JSON reader's standard
// wording does ("invalid type: null, expected a string").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_vault/types.hpp"

namespace orv_vault::detail {

using types::Json;

// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"x\"", "sequence" or "map".
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string missing_field(std::string_view name);
std::string too_short(std::size_t got, std::string_view record, std::size_t fields);
std::string too_long(std::size_t got);

std::expected<std::string, std::string> read_string(const Json& value);
// Null is absent.
std::expected<std::optional<std::string>, std::string> read_opt_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<std::uint32_t, std::string> read_u32(const Json& value);
std::expected<std::int64_t, std::string> read_i64(const Json& value);
// "password" or "key", or an object with one of them as its only key and null
// as its value.
std::expected<types::VaultKind, std::string> read_kind(const Json& value);

// The JSON text of a value with a float written with a decimal point ("2.0").
std::string value_text(const Json& value);

}  // namespace orv_vault::detail
