/*
 * Looks up settings by suffix under three prefixes, in the order of kPrefixes. The first non-empty
 * value wins, so an empty variable counts as unset and the search goes on.
 */
#include "orv_core/envvar.hpp"

#include <cstdlib>

#include "orv_core/utf8.hpp"

namespace orv_core::envvar {

std::array<std::string, 3> names(std::string_view suffix) {
  std::array<std::string, 3> out;
  for (std::size_t i = 0; i < kPrefixes.size(); ++i) {
    out[i] = std::string(kPrefixes[i]) + std::string(suffix);
  }
  return out;
}

std::optional<std::string> lookup(const Lookup& env, std::string_view suffix) {
  for (const auto& name : names(suffix)) {
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> process_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> var(std::string_view suffix) {
  return lookup(
      [](const std::string& name) -> std::optional<std::string> {
        auto value = process_env(name);
        // A value that is not valid UTF-8 is reported as unset, so lookup moves on to the next
        // prefix instead of failing.
        if (value && !utf8::is_valid(*value)) return std::nullopt;
        return value;
      },
      suffix);
}

// Only the exact text "1" turns this on; "true" or "01" does not.
bool development_overrides(const Lookup& env) { return lookup(env, "DEV") == "1"; }

}  // namespace orv_core::envvar
