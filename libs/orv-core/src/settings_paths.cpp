/*
 * Turns a nested JSON settings object into a flat list of dotted paths with values, writes a value
 * back at such a path, and decides by name and value type whether a setting is a secret.
 * flatten_settings() starts walk_settings() at each top-level key.
 */
#include "orv_core/settings_paths.hpp"

#include <algorithm>
#include <array>

namespace orv_core::settings_paths {
namespace {

// Its value maps file extensions to programs: one setting, not a subtree.
constexpr std::string_view kOneValue = "transferEditorByExt";

// Kept in lower case, as is_secret_name() lowers the name before searching for them.
constexpr std::array<std::string_view, 6> kSecretWords = {"password", "passphrase", "secret",
                                                          "token",    "apikey",     "privatekey"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Objects are descended into and not listed themselves, so an empty one leaves no entry; the
// kOneValue path is the exception.
void walk_settings(const std::string& path, const Json& value, SettingsList& out) {
  if (value.is_object() && path != kOneValue) {
    for (const auto& [key, member] : value.items()) walk_settings(path.empty() ? key : path + "." + key, member, out);
    return;
  }
  out.emplace_back(path, value);
}

SettingsList flatten_settings(const Json& settings) {
  SettingsList out;
  if (!settings.is_object()) return out;
  for (const auto& [key, member] : settings.items()) walk_settings(key, member, out);
  return out;
}

void set_setting_path(Json& root, std::string_view path, Json value) {
  Json* at = &root;
  for (;;) {
    // A scalar in the way is replaced: setting "a.b" in {"a":1} gives {"a":{"b":value}}.
    if (!at->is_object()) *at = Json::object();
    const auto dot = path.find('.');
    const std::string segment(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*at)[segment] = std::move(value);
      return;
    }
    at = &(*at)[segment];
    path.remove_prefix(dot + 1);
  }
}

bool is_secret_name(std::string_view segment) {
  const std::string last = ascii_lower(segment);
  // The prefix wins over the words: hasPassword is not secret, sshPassword is.
  if (last.size() >= 3 && last.starts_with("has")) return false;
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view w) { return last.find(w) != std::string::npos; });
}

bool is_secret_setting(std::string_view path, const Json& value) {
  if (value.is_null() || value.is_boolean() || value.is_number()) return false;
  const auto dot = path.rfind('.');
  return is_secret_name(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

}  // namespace orv_core::settings_paths
