// The user-theme channels and the theme file operations the native shell
// runs around its file choosers. Every change to the user themes is audited.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_store/themes.hpp"

namespace orv_api::themes {

using orv_store::themes::ThemeStore;

// All user themes, in file-name order.
Reply list(const ThemeStore& store);

// Saves (normalised by the store), audits "theme.save" and answers the list.
Reply save(const ThemeStore& store, orv_core::audit::Audit& audit, const Json& theme);

// Deletes the theme with `id`; audits "theme.remove" only when one was deleted.
Reply remove(const ThemeStore& store, orv_core::audit::Audit& audit, std::string_view id);

// Imports the files, audits "theme.import" and answers the store's result.
Reply import_files(const ThemeStore& store, orv_core::audit::Audit& audit,
                   const std::vector<std::filesystem::path>& paths);

// Writes the normalised theme to `path` and audits "theme.export".
std::expected<void, ApiError> export_to(orv_core::audit::Audit& audit,
                                        const std::filesystem::path& path, const Json& theme);

// The file name offered when exporting `theme`.
std::string export_file_name(const Json& theme);

// The themes folder for the file manager, created when missing.
std::expected<std::filesystem::path, ApiError> dir_for_open(const ThemeStore& store);

}  // namespace orv_api::themes
