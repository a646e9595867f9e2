// The program's environment variables: a product prefix followed by a suffix.
// The product carried two earlier names, so a lookup tries the current prefix
// first and then the two former ones, and returns the first non-empty value.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv_core::envvar {

inline constexpr std::array<std::string_view, 3> kPrefixes{"VARNHELM_", "ORNIVALE_", "QUORBEL_"};

// Lookup of one full variable name; nullopt when the variable is unset.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The three full names for a suffix, in the order they are tried.
std::array<std::string, 3> names(std::string_view suffix);

// The first present, non-empty value among the three names. Values are returned
// untrimmed; later names are not asked once one is found.
std::optional<std::string> lookup(const Lookup& env, std::string_view suffix);

// The process environment as a Lookup.
std::optional<std::string> process_env(const std::string& name);

// lookup() on the process environment, additionally skipping values that are
// not valid UTF-8.
std::optional<std::string> var(std::string_view suffix);

// Whether development overrides are switched on: "DEV" equal to "1".
bool development_overrides(const Lookup& env);

}  // namespace orv_core::envvar
