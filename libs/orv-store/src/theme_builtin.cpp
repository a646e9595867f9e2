/*
 * Finds a built-in theme by its id, either directly in the parsed JSON document or through a table
 * that maps former ids to current ones. The document is parsed on first use, and the lookups hand
 * out pointers into that one list.
 */
#include "orv_store/theme_builtin.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "builtin_themes_data.hpp"
#include "record.hpp"

namespace orv_store::themes::normalize {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFormerIds{{
    {"quorbel-dark", "varnhelm-dark"},
    {"quorbel-light", "varnhelm-light"},
    {"ornivale-dark", "varnhelm-dark"},
    {"ornivale-light", "varnhelm-light"},
    {"ornivale-dim", "varnhelm-dim"},
    {"ornivale-high-contrast", "varnhelm-high-contrast"},
}};

const orv_core::Json* exact(std::string_view id) {
  for (const auto& theme : builtin_themes::THEMES()) {
    if (record::text_or_empty(theme, "id") == id) return &theme;
  }
  return nullptr;
}

}  // namespace

namespace builtin_themes {

const std::vector<orv_core::Json>& THEMES() {
  // Being static, the list is built once and never moves, so pointers returned by exact and
  // find_builtin stay valid until the program shuts down. A document that is not a JSON array ends
  // the process.
  static const std::vector<orv_core::Json> themes = [] {
    auto parsed = orv_core::json::parse(document());
    if (!parsed || !parsed->is_array()) {
      std::fprintf(stderr, "builtin-themes.json: %s\n",
                   parsed ? "not an array" : parsed.error().message.c_str());
      std::abort();
    }
    return std::vector<orv_core::Json>(parsed->begin(), parsed->end());
  }();
  return themes;
}

}  // namespace builtin_themes

const orv_core::Json* find_builtin(std::string_view id) {
  if (const auto* theme = exact(id)) return theme;
  for (const auto& [former, current] : kFormerIds) {
    if (former == id) return exact(current);
  }
  return nullptr;
}

bool is_builtin_theme_id(std::string_view id) {
  if (exact(id)) return true;
  // A former id counts on the strength of the table alone, so "quorbel-dark" is reserved just as
  // "varnhelm-dark" is.
  for (const auto& [former, current] : kFormerIds) {
    if (former == id) return true;
  }
  return false;
}

}  // namespace orv_store::themes::normalize
