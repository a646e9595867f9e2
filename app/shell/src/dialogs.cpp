/*
 * Answers the channels that need a native dialog or the desktop's file manager. handle_dialogs
 * matches the channel name and calls one handler, which builds a ChooserRequest, shows it through
 * app.desktop() and returns the chosen path or passes it to the API core. Three outcomes must stay
 * apart: no Outcome means the channel belongs to another layer, a null reply usually means the
 * user cancelled or that there is nothing to report, and an error carries a message for the page.
 * Handlers fetch the API through api_of on each call, so a back end that is not ready gives an
 * error instead of a crash.
 */
#include "varnhelm_shell/dialogs.hpp"

#include <cstdlib>
#include <system_error>

#include "orv_api/api.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_api/syslog.hpp"
#include "orv_api/themes.hpp"
#include "orv_i18n/message.hpp"

namespace varnhelm::shell {
namespace {

using orv_api::ApiError;
using orv_api::Reply;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

FileFilter all_files() { return {tr("be.desktop.shell.allFiles"), {"*"}}; }

std::optional<std::filesystem::path> home() { return profile_dir(process_env(), false); }

// Keeps the request's kind, so it serves both files and folders. A dialog that gives no result and
// one that gives an empty list both count as cancelled.
std::optional<std::filesystem::path> choose_one(App& app, std::string_view window, ChooserRequest request) {
  // The window may have closed since its request was sent; the dialog then opens without a parent.
  if (app.exists(window)) request.parent = std::string(window);
  auto chosen = app.desktop().choose(request);
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

// Sets the kind itself, overriding whatever the caller put in the request. A returned list has at
// least one path.
std::optional<std::vector<std::filesystem::path>> choose_many(App& app, std::string_view window,
                                                              ChooserRequest request) {
  request.kind = ChooserKind::OpenFiles;
  if (app.exists(window)) request.parent = std::string(window);
  auto chosen = app.desktop().choose(request);
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen;
}

Reply folder_channel(App& app, std::string_view window, std::string title) {
  return path_value(pick_folder(app, window, std::move(title)));
}

Reply open_file_channel(App& app, std::string_view window, ChooserRequest request) {
  request.kind = ChooserKind::OpenFile;
  return path_value(choose_one(app, window, std::move(request)));
}

// A password manager's program, starting where one was found on this machine.
Reply choose_extpm_cli(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  // The core checks the argument first, so a bad one fails before a dialog appears. It also yields
  // the profile id that the finish call below needs.
  auto start = (*api)->extpm_choose_cli_start(args.empty() ? Json(nullptr) : args[0]);
  if (!start) return std::unexpected(std::move(start.error()));
  ChooserRequest request;
  request.title = tr("be.desktop.shell.extpmCliChooseTitle");
  request.filters = {{tr("be.desktop.shell.programFiles"), {"exe", "cmd"}, true}, all_files()};
  std::error_code ec;
  // The suggested folder may not exist; then no start folder is set. The error_code overload makes
  // an unreadable path count as no folder instead of throwing.
  if (start->start_folder && std::filesystem::is_directory(*start->start_folder, ec)) {
    request.start_dir = start->start_folder;
  }
  // Cancelling is not cut short here: the finish call also runs with no path, and its reply is the
  // channel's.
  return (*api)->extpm_choose_cli_finish(start->profile_id, choose_one(app, window, std::move(request)));
}

// Arguments are the kind and an optional mode, "file" when missing or not a string. For example,
// ["putty", "zip"] asks for a zip archive under the PuTTY title, starting in the Documents folder.
Reply choose_source(App& app, std::string_view window, std::span<const Json> args) {
  auto kind = arg_str_at("backup:chooseSource", args, 0);
  if (!kind) return std::unexpected(kind.error());
  const std::string mode = args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : "file";
  auto request = import_source_request(*kind, mode);
  if (!request) return std::unexpected(request.error());
  // An OpenSSH configuration normally sits in .ssh, so the dialog starts there when that folder
  // exists; the other kinds start in Documents or the home folder.
  if (*kind == "ssh-config") {
    request->start_dir = key_folder(home());
  } else {
    *request = with_documents(std::move(*request), home());
  }
  return path_value(choose_one(app, window, std::move(*request)));
}

Reply choose_ca_file(App& app, std::string_view window) {
  ChooserRequest request;
  request.title = tr("be.desktop.shell.caChooseTitle");
  request.filters = {{tr("be.desktop.shell.certPem"), {"pem", "crt", "cer"}}, all_files()};
  auto chosen = choose_one(app, window, std::move(request));
  if (!chosen) return nullptr;
  // Fetched after the dialog, so cancelling gives null even while the back end is not ready.
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  // Hands the path to the core's own channel as its single argument, so the reply of this channel
  // is the result of the inspection, not the path.
  return (*api)->call_from(std::nullopt, "ai:inspectCaFile", {path_value(chosen)});
}

Reply choose_cert_file(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  // The API object is not used further; the check makes the channel fail before a dialog opens
  // when the back end is not ready.
  if (!api) return std::unexpected(api.error());
  auto dialog = orv_api::syslog::cert_dialog(args.empty() ? Json(nullptr) : args[0]);
  if (!dialog) return std::unexpected(std::move(dialog.error()));
  ChooserRequest request;
  request.title = std::move(dialog->title);
  for (auto& f : dialog->filters) request.filters.push_back({std::move(f.name), std::move(f.extensions)});
  return open_file_channel(app, window, std::move(request));
}

// Several files may be chosen at once; they go to the importer in one call, together with the
// core's audit object.
Reply import_themes(App& app, std::string_view window) {
  ChooserRequest request;
  request.title = tr("be.desktop.shell.themeImportTitle");
  request.filters = {{tr("be.desktop.shell.themeFiles"), {"json", "itermcolors"}}};
  auto chosen = choose_many(app, window, std::move(request));
  if (!chosen) return nullptr;
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  const auto& core = (*api)->core();
  return orv_api::themes::import_files(orv_api::themes::ThemeStore(core->data_dir), *core->audit, *chosen);
}

Reply check_anchors(App& app, std::string_view window, std::span<const Json> args) {
  if (!args.empty() && args[0].is_object()) {
    // Only a boolean true skips the dialog: {"auto": true} checks at once, while {"auto": 1},
    // {"auto": "true"} or no argument lets the user choose the files.
    if (auto it = args[0].find("auto"); it != args[0].end() && it->is_boolean() && it->get<bool>()) {
      auto api = api_of(app);
      if (!api) return std::unexpected(api.error());
      return (*api)->logs()->check_anchors_auto();
    }
  }
  ChooserRequest request;
  request.title = tr("be.desktop.shell.anchorCheckTitle");
  request.filters = {{tr("be.desktop.shell.anchorFiles"), {"jsonl", "json", "log", "txt"}}, all_files()};
  auto chosen = choose_many(app, window, std::move(request));
  if (!chosen) return nullptr;
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  return (*api)->logs()->check_anchors(*chosen, false);
}

Reply open_themes_folder(App& app) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto dir = orv_api::themes::dir_for_open(orv_api::themes::ThemeStore((*api)->core()->data_dir));
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The folder exists now; a desktop without a file manager is no error here.
  (void)app.desktop().open(dir->string());
  return nullptr;
}

// Two failures are told apart: the core could not supply the folder, whose error is passed on as
// it is, or the desktop could not open it, which gets a translated message with the cause. The
// recordings and backup folders work the same way.
Reply open_logs_folder(App& app) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto dir = (*api)->logs_dir_for_open();
  if (!dir) return std::unexpected(dir.error());
  if (auto r = app.desktop().open(dir->string()); !r) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.desktop.shell.logFolderOpenFailed").arg("error", r.error()).render()));
  }
  return nullptr;
}

Reply open_recordings_folder(App& app) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto dir = (*api)->recordings_dir_for_open();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto r = app.desktop().open(dir->string()); !r) {
    return std::unexpected(ApiError::failed(
        orv_i18n::Msg("be.desktop.shell.recordingFolderOpenFailed").arg("error", r.error()).render()));
  }
  return nullptr;
}

Reply open_backup_folder(App& app) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto dir = (*api)->backups_dir_for_open();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto r = app.desktop().open(dir->string()); !r) {
    return std::unexpected(ApiError::failed(
        orv_i18n::Msg("be.desktop.shell.backupFolderOpenFailed").arg("error", r.error()).render()));
  }
  return nullptr;
}

Reply reveal_recording(App& app, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  // A missing or non-text argument becomes an empty name, and the core decides what that means, so
  // there is no argument error of the shell's own here.
  const std::string file = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : std::string();
  auto path = (*api)->recording_reveal_target(file);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto r = app.desktop().reveal(*path); !r) return std::unexpected(ApiError::failed(std::move(r.error())));
  return nullptr;
}

Reply open_diag_folder(App& app) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  // A plain path, not a result that can fail, so after the API check the desktop is the only
  // source of an error.
  const auto dir = orv_api::diag::diag_dir(*(*api)->core());
  if (auto r = app.desktop().open(dir.string()); !r) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.desktop.shell.diagFolderOpenFailed").arg("error", r.error()).render()));
  }
  return nullptr;
}

// The core resolves the argument to a path and says whether opening it would run something. A path
// that runs is opened only after the user has confirmed; others open directly.
Reply local_open(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto target = (*api)->local_open_target(args.empty() ? Json(nullptr) : args[0]);
  if (!target) return std::unexpected(target.error());
  const auto& [path, runs] = *target;
  if (runs) {
    ConfirmRequest box;
    box.title = tr("be.desktop.shell.runConfirmTitle");
    box.description = orv_i18n::Msg("be.desktop.shell.runConfirmBody").arg("path", path.string()).render();
    box.accept_label = tr("be.desktop.shell.runButton");
    box.cancel_label = tr("be.desktop.shell.cancelButton");
    if (app.exists(window)) box.parent = std::string(window);
    // confirm returns the label of the button that was pressed. Comparing it with the label just
    // rendered works in any language, and whatever else comes back, such as the cancel label,
    // leaves the file unopened with a null reply.
    if (app.desktop().confirm(box) != box.accept_label) return nullptr;
  }
  if (auto r = app.desktop().open(path.string()); !r) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.desktop.shell.openFailed").arg("error", r.error()).render()));
  }
  return nullptr;
}

}  // namespace

// A variable that is set but empty comes back as an empty string, not as nothing; callers that
// care must check, as profile_dir does.
EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
}

// Missing and unreadable paths give false rather than an exception; a symbolic link to a folder
// counts as a folder.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// An empty variable is treated like an unset one, since an empty path would make "Documents" or
// ".ssh" relative to the working directory.
std::optional<std::filesystem::path> profile_dir(const EnvLookup& env, bool windows) {
  auto v = env(windows ? "USERPROFILE" : "HOME");
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(*v);
}

// With the profile /home/u the dialog starts in /home/u/Documents if that is a folder, else in
// /home/u. Without a profile the request comes back unchanged, with the start folder it already
// had.
ChooserRequest with_documents(ChooserRequest request, const std::optional<std::filesystem::path>& profile) {
  if (!profile) return request;
  const auto documents = *profile / "Documents";
  request.start_dir = is_folder(documents) ? documents : *profile;
  return request;
}

// Gives nothing when .ssh is absent, instead of falling back to the home folder; the request then
// has no start folder.
std::optional<std::filesystem::path> key_folder(const std::optional<std::filesystem::path>& profile) {
  if (!profile) return std::nullopt;
  auto ssh = *profile / ".ssh";
  if (!is_folder(ssh)) return std::nullopt;
  return ssh;
}

// Builds the request without showing it. The mode picks the shape: "folder" has no filters, "zip"
// replaces the kind's own extensions with those of archives, and any other text is treated as a
// single file of that kind.
std::expected<ChooserRequest, ApiError> import_source_request(std::string_view kind, std::string_view mode) {
  struct Kind {
    std::string_view kind, title, filter;  // filter: a key, the literal "CSV", or empty
    std::vector<std::string> extensions;
  };
  // Titles and filters are stored as message keys and rendered on each call. Rendered text in this
  // static table would stay in the language of the first call.
  static const std::vector<Kind> kinds{
      {"csv", "be.desktop.shell.importCsvTitle", "CSV", {"csv", "txt"}},
      {"putty", "be.desktop.shell.importPuttyTitle", "be.desktop.shell.registryFiles", {"reg"}},
      {"xshell", "be.desktop.shell.importXshellTitle", "be.desktop.shell.xshellFiles", {"xsh"}},
      {"winscp", "be.desktop.shell.importWinScpTitle", "be.desktop.shell.winScpFiles", {"ini"}},
      {"orbackup", "be.desktop.shell.importBackupTitle", "be.desktop.shell.backupFiles", {"orbackup"}},
      {"mobaxterm", "be.desktop.shell.importMobaTitle", "be.desktop.shell.mobaFiles", {"mxtsessions", "ini"}},
      {"filezilla", "be.desktop.shell.importFileZillaTitle", "be.desktop.shell.fileZillaFiles", {"xml"}},
      {"securecrt", "be.desktop.shell.importSecureCrtTitle", "be.desktop.shell.secureCrtFiles", {"xml"}},
      {"mremoteng", "be.desktop.shell.importMRemoteTitle", "be.desktop.shell.mRemoteFiles", {"xml"}},
      {"ssh-config", "be.desktop.shell.importSshConfigTitle", "", {}},
  };
  const Kind* found = nullptr;
  for (const auto& k : kinds) {
    if (k.kind == kind) found = &k;
  }
  if (!found) {
    return std::unexpected(ApiError::bad_args("backup:chooseSource", tr("be.desktop.shell.unknownKind")));
  }
  const std::string title = tr(found->title);
  ChooserRequest request;
  if (mode == "folder") {
    request.kind = ChooserKind::Folder;
    request.title = orv_i18n::Msg("be.desktop.shell.chooseFolderOf").arg("title", title).render();
  } else if (mode == "zip") {
    request.title = orv_i18n::Msg("be.desktop.shell.chooseZipOf").arg("title", title).render();
    request.filters = {{"zip", {"zip", "xts"}}, all_files()};
  } else {
    request.title = title;
    // "ssh-config" has an empty filter, so its dialog offers just the all-files entry. "csv" shows
    // the literal CSV as the name, with csv and txt as extensions, followed by all files.
    if (!found->filter.empty()) {
      const std::string name = found->filter == "CSV" ? std::string("CSV") : tr(found->filter);
      request.filters.push_back({name, found->extensions});
    }
    request.filters.push_back(all_files());
  }
  return request;
}

std::optional<std::filesystem::path> pick_folder(App& app, std::string_view window, std::string title) {
  ChooserRequest request;
  request.kind = ChooserKind::Folder;
  request.title = std::move(title);
  return choose_one(app, window, std::move(request));
}

// Names are compared exactly. A new channel needs its own line before the final return, otherwise
// the request is reported as not claimed and moves on to the next layer.
Outcome handle_dialogs(App& app, std::string_view window, std::string_view channel, std::span<const Json> args) {
  if (channel == "local:chooseFolder") {
    // A text argument replaces the default title, even when it is empty.
    return folder_channel(app, window,
                          !args.empty() && args[0].is_string() ? args[0].get<std::string>()
                                                               : tr("be.desktop.shell.folderChooseTitle"));
  }
  // This and the other folder choosers only report the path; nothing is saved here.
  if (channel == "settings:chooseLogs") return folder_channel(app, window, tr("be.desktop.shell.logFolderChooseTitle"));
  if (channel == "logs:chooseRecordings") {
    return folder_channel(app, window, tr("be.desktop.shell.recordingFolderChooseTitle"));
  }
  if (channel == "logs:openRecordings") return open_recordings_folder(app);
  if (channel == "logs:revealRecording") return reveal_recording(app, args);
  if (channel == "logs:chooseAnchorFolder") {
    return folder_channel(app, window, tr("be.desktop.shell.anchorFolderChooseTitle"));
  }
  if (channel == "keys:chooseFile") {
    // No filters are set: usual private key names such as id_ed25519 have no extension to match.
    ChooserRequest request;
    request.title = tr("be.desktop.shell.privateKeyChooseTitle");
    request.start_dir = key_folder(home());
    return open_file_channel(app, window, std::move(request));
  }
  if (channel == "edit:chooseProgram") {
    ChooserRequest request;
    request.title = tr("be.desktop.shell.editorChooseTitle");
    request.filters = {{tr("be.desktop.shell.programFiles"), {"exe", "cmd", "bat", "com"}}, all_files()};
    return open_file_channel(app, window, std::move(request));
  }
  if (channel == "extpm:chooseCli") return choose_extpm_cli(app, window, args);
  if (channel == "logs:chooseCertFile") return choose_cert_file(app, window, args);
  if (channel == "backup:chooseSource") return choose_source(app, window, args);
  if (channel == "themes:import") return import_themes(app, window);
  if (channel == "ai:chooseCaFile") return choose_ca_file(app, window);
  if (channel == "logs:checkAnchors") return check_anchors(app, window, args);
  if (channel == "local:open") return local_open(app, window, args);
  if (channel == "settings:openLogs") return open_logs_folder(app);
  if (channel == "settings:openThemes") return open_themes_folder(app);
  if (channel == "diag:openFolder") return open_diag_folder(app);
  if (channel == "logs:export") return logs_export(app, window, args);
  if (channel == "logs:exportKey") return log_key_export(app, window, args);
  if (channel == "logs:exportCommands") return logs_export_commands(app, window, args);
  if (channel == "term:saveText") return term_save_text(app, window, args);
  if (channel == "diag:export") return diag_export_with(app, window, args);
  if (channel == "themes:export") return themes_export(app, window, args);
  if (channel == "keys:exportPrivate") return keys_export_private(app, window, args);
  if (channel == "backup:export") return backup_export(app, window, args);
  if (channel == "backup:exportCsv") return backup_export_csv(app, window, args);
  if (channel == "backup:openFolder") return open_backup_folder(app);
  return std::nullopt;
}

}  // namespace varnhelm::shell
