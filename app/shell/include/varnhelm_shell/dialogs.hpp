// The channels that need a native chooser, a confirmation box or the
// desktop's openers, and the exports through a save dialog. Each claimed
// request runs its whole dialog before returning; a cancel answers null.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "varnhelm_shell/shell.hpp"

namespace varnhelm::shell {

Outcome handle_dialogs(App& app, std::string_view window, std::string_view channel,
                       std::span<const Json> args);

// Reads an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();
// Whether the path is an existing folder (following links; errors count as no).
bool is_folder(const std::filesystem::path& path);

// The user's folder: USERPROFILE on Windows, HOME elsewhere.
std::optional<std::filesystem::path> profile_dir(const EnvLookup& env, bool windows);
// The Documents rule: <profile>/Documents when it is a folder, else <profile>;
// nothing without a profile folder.
ChooserRequest with_documents(ChooserRequest request, const std::optional<std::filesystem::path>& profile);
// The key-folder rule: <profile>/.ssh when it is a folder, else nothing.
std::optional<std::filesystem::path> key_folder(const std::optional<std::filesystem::path>& profile);

// "backup:chooseSource": the dialog for an import kind and mode (start folder
// not yet set), or bad_args "be.desktop.shell.unknownKind".
std::expected<ChooserRequest, orv_api::ApiError> import_source_request(std::string_view kind,
                                                                       std::string_view mode);

std::optional<std::filesystem::path> pick_folder(App& app, std::string_view window, std::string title);

// ---- Exports ---------------------------------------------------------------
// Whether the last component has a dot after its first character.
bool has_extension(const std::filesystem::path& path);
// The text as received, owner-only (it may be a recovery code or a key).
std::expected<void, std::string> write_private_text(const std::filesystem::path& path, std::string_view text);
orv_api::Reply term_save_text(App& app, std::string_view window, std::span<const Json> args);
// "logs:export" (query, format): the audit events to a file of that format.
orv_api::Reply logs_export(App& app, std::string_view window, std::span<const Json> args);
// "logs:exportKey": the log keys as JSON.
orv_api::Reply log_key_export(App& app, std::string_view window, std::span<const Json> args);
// "logs:exportCommands" (text, file name, line count): a command list, as
// CSV when the suggested name ends in ".csv", else as text.
orv_api::Reply logs_export_commands(App& app, std::string_view window, std::span<const Json> args);
// "themes:export" (theme): the normalised theme; answers the chosen path.
orv_api::Reply themes_export(App& app, std::string_view window, std::span<const Json> args);
// "keys:exportPrivate" (account id, master password): the stored private key
// to a file the user names, after the keys service allowed it; a refusal is
// answered without a dialog.
orv_api::Reply keys_export_private(App& app, std::string_view window, std::span<const Json> args);
// "backup:export" (export options) and "backup:exportCsv" (server ids or
// null): the policy first, then the save dialog, then the export.
orv_api::Reply backup_export(App& app, std::string_view window, std::span<const Json> args);
orv_api::Reply backup_export_csv(App& app, std::string_view window, std::span<const Json> args);
// "diag:export": the bundle to a zip the user names (".zip" added to a name
// without an extension). Without a window the dialog has no parent, as for
// the crash dialog.
orv_api::Reply diag_export_with(App& app, std::optional<std::string_view> window, std::span<const Json> args);

}  // namespace varnhelm::shell
