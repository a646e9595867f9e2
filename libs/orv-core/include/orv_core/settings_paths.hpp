// Settings as dotted paths with values, the one rule every user shares (the
// backup export and import, the diagnostics bundle): flattening a settings
// tree, setting a value at a path, and telling a secret setting. Pure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_core::settings_paths {

using SettingsList = std::vector<std::pair<std::string, Json>>;

// Depth first, keys in stored order; arrays and the top-level
// "transferEditorByExt" are one value each, empty objects give nothing.
// Empty for a non-object.
SettingsList flatten_settings(const Json& settings);
void walk_settings(const std::string& path, const Json& value, SettingsList& out);

// Objects are made (or replace other values) on the way; an existing member
// keeps its place, a new one goes last.
void set_setting_path(Json& root, std::string_view path, Json value);

// A path segment naming a secret (ASCII case ignored), "has…" markers excepted.
bool is_secret_name(std::string_view segment);
// A text, array or object whose last path segment names a secret.
bool is_secret_setting(std::string_view path, const Json& value);

}  // namespace orv_core::settings_paths
