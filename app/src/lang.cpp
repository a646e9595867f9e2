/*
 * Reads the saved language straight from the settings files, resolves it against the system's
 * locale and makes the result current. init_early does this in one pass and then raises the flag
 * behind chosen, by which a later failure path can tell whether a language still has to be picked.
 */
#include "lang.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "orv_api/dialogs.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/settings_languages.hpp"

namespace varnhelm::lang {

namespace {

std::atomic<bool> g_chosen{false};

std::optional<std::string> preference_in(const std::filesystem::path& folder) {
  const auto text = orv_core::fsjson::read_bytes(folder / "settings.json");
  if (!text) return std::nullopt;
  const auto doc = orv_core::json::parse(*text);
  if (!doc) return std::nullopt;
  if (!doc->is_object()) return std::nullopt;
  const auto ui = doc->find("ui");
  if (ui == doc->end() || !ui->is_object()) return std::nullopt;
  const auto language = ui->find("language");
  if (language == ui->end() || !language->is_string()) return std::nullopt;
  return language->get<std::string>();
}

}  // namespace

void init_early(const std::vector<std::filesystem::path>& folders) {
  std::string preference = "system";
  for (const auto& folder : folders) {
    // Any string ends the search, even an empty one; a folder whose file is missing, unparsable or
    // without a string there is passed over.
    if (auto found = preference_in(folder)) {
      preference = std::move(*found);
      break;
    }
  }
  const auto locale = orv_api::dialogs::system_locale();
  orv_i18n::set_language(orv_store::settings::resolve_language(
      preference, locale ? std::optional<std::string_view>(*locale) : std::nullopt));
  g_chosen = true;
}

bool chosen() { return g_chosen; }

}  // namespace varnhelm::lang
