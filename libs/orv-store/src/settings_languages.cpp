/*
 * Turns a language setting into a language code. An explicit code is checked against the list in
 * the catalogue's document, which is parsed anew on each call, while "system" passes
 * valid_language unchanged and is resolved from the locale by resolve_language.
 */
#include "orv_store/settings_languages.hpp"

#include <algorithm>

#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/catalogue.hpp"
#include "orv_store/text.hpp"

namespace orv_store::settings {

std::vector<std::string> known_languages() {
  std::vector<std::string> codes;
  if (auto doc = orv_core::json::parse(orv_i18n::language_list_document());
      doc && doc->is_array()) {
    for (const auto& entry : *doc) {
      if (!entry.is_object()) continue;
      const auto code = entry.find("code");
      if (code != entry.end() && code->is_string()) codes.push_back(code->get<std::string>());
    }
  }
  // Reached when the document does not parse, is no array or has no entry with a text code.
  if (codes.empty()) codes = {"ko", "en"};
  return codes;
}

std::string valid_language(std::string_view setting) {
  if (setting == "system") return std::string(setting);
  const auto codes = known_languages();
  if (std::ranges::find(codes, setting) != codes.end()) return std::string(setting);
  return "en";
}

std::string default_language() { return "ko"; }

std::string resolve_language(std::string_view setting, std::optional<std::string_view> os_locale) {
  if (setting != "system") return valid_language(setting);
  if (!os_locale) return "en";
  std::string name(orv_core::utf8::trim_white_space(*os_locale));
  std::ranges::transform(name, name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // "ko_KR.UTF-8" and "KO" give ko, but "kok-IN" does not, because its third character is no
  // separator.
  if (name == "ko" ||
      (name.size() > 2 && name.starts_with("ko") && (name[2] == '-' || name[2] == '_'))) {
    return "ko";
  }
  return "en";
}

}  // namespace orv_store::settings
