/*
 * Works out per-user folders from environment variables alone, without touching the disk. The
 * platform is a parameter and variables come through the given lookup, so the rules of one system
 * can be run on another. In the folder functions a variable that names the folder directly goes
 * before one built from the home folder, and no usable variable gives nullopt.
 */
#include "orv_core/paths.hpp"

#include <string>

namespace orv_core::paths {
namespace {

// A variable that is set but empty counts as unset, so the callers go on to their fallback instead
// of building a relative path.
std::optional<std::filesystem::path> nonempty(const envvar::Lookup& env, const std::string& name) {
  if (auto value = env(name); value && !value->empty()) return std::filesystem::path(*value);
  return std::nullopt;
}

}  // namespace

// HOME is the fallback on Windows as well, when USERPROFILE is missing or empty.
std::optional<std::filesystem::path> home(Platform platform, const envvar::Lookup& env) {
  if (platform == Platform::Windows) {
    if (auto profile = nonempty(env, "USERPROFILE")) return profile;
  }
  return nonempty(env, "HOME");
}

std::optional<std::filesystem::path> app_data_dir_for(Platform platform,
                                                      const envvar::Lookup& env) {
  switch (platform) {
    case Platform::Windows:
      if (auto roaming = nonempty(env, "APPDATA")) return roaming;
      if (auto h = home(platform, env)) return *h / "AppData" / "Roaming";
      return std::nullopt;
    case Platform::Linux:
      if (auto config = nonempty(env, "XDG_CONFIG_HOME")) return config;
      if (auto h = nonempty(env, "HOME")) return *h / ".config";
      return std::nullopt;
    case Platform::MacOs:
      if (auto h = nonempty(env, "HOME")) return *h / "Library" / "Application Support";
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir_for(Platform platform,
                                                        const envvar::Lookup& env) {
  switch (platform) {
    case Platform::Windows:
      if (auto local = nonempty(env, "LOCALAPPDATA")) return local;
      if (auto h = home(platform, env)) return *h / "AppData" / "Local";
      return std::nullopt;
    case Platform::Linux:
      // A relative value is ignored and the home folder is used, so the result doesn't depend on
      // the working directory.
      if (auto data = nonempty(env, "XDG_DATA_HOME"); data && data->is_absolute()) return data;
      if (auto h = nonempty(env, "HOME")) return *h / ".local" / "share";
      return std::nullopt;
    case Platform::MacOs:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_override(const envvar::Lookup& env) {
  if (auto value = envvar::lookup(env, "USER_DATA")) return std::filesystem::path(*value);
  return std::nullopt;
}

// Empty pieces are kept: "a::b" split at ':' gives "a", "" and "b", and an empty value gives one
// empty piece.
std::vector<std::string> split_list(std::string_view value, char separator) {
  std::vector<std::string> out;
  while (true) {
    const auto at = value.find(separator);
    out.emplace_back(value.substr(0, at));
    if (at == std::string_view::npos) return out;
    value.remove_prefix(at + 1);
  }
}

}  // namespace orv_core::paths
