// Settings as dotted paths with values: flattening a tree and setting a path,
// the secret and device-only classes, the settings part of an export, and the
// references to programs and certificate files missing on this machine.
// Pure; the existence test is the caller's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_core/settings_paths.hpp"

namespace orv_store::portability::merge {

using orv_core::Json;
using orv_core::settings_paths::SettingsList;
using PathExists = std::function<bool(const std::string&)>;

// Flattening, setting a path and the secret test are the program's one copy.
using orv_core::settings_paths::flatten_settings;
using orv_core::settings_paths::is_secret_name;
using orv_core::settings_paths::is_secret_setting;
using orv_core::settings_paths::set_setting_path;
using orv_core::settings_paths::walk_settings;

bool is_device_only(std::string_view path);

// Without secrets (also inside array elements) and, unless asked, without
// device-only settings and the profiles' certificate files.
Json settings_for_export(const Json& settings, bool include_device);
Json ai_profiles_without_ca_file(Json profiles);

// The absolute program a command names when it does not exist.
std::optional<std::string> missing_program(std::string_view command, const PathExists& exists);
std::vector<std::string> missing_programs(std::string_view path, const Json& value, const PathExists& exists);
Json without_missing_programs(std::string_view path, const Json& value, const PathExists& exists);

std::vector<std::string> missing_ai_ca_files(const Json* profiles, const PathExists& exists);
Json without_missing_ai_ca_files(const Json& value, const PathExists& exists);

}  // namespace orv_store::portability::merge
