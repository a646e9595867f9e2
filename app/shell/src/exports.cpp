/*
 * Answers the save and export channels. The handlers check what they can first, then ask for a
 * path through choose_save, and write only once a path is chosen. A cancelled dialog is answered
 * with null rather than an error, and nothing is written. The Api is held in a local shared
 * pointer, so it stays alive while the dialog is open.
 */
#include <cstdint>

#include "orv_api/api.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_api/themes.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/dialogs.hpp"

namespace varnhelm::shell {
namespace {

using orv_api::Reply;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Returns a reference, so the fallback has to be static. A real argument is borrowed from args and
// lives only as long as that does.
const Json& arg_or_null(std::span<const Json> args, std::size_t n) {
  static const Json null;
  return n < args.size() ? args[n] : null;
}

// The title comes as a message key and is translated here, while the filter's name must already be
// translated. No start folder is set; in_documents is a separate step.
ChooserRequest save_request(std::string_view title_key, std::string file_name, FileFilter filter) {
  ChooserRequest request;
  request.kind = ChooserKind::Save;
  request.title = tr(title_key);
  request.file_name = std::move(file_name);
  request.filters = {std::move(filter)};
  return request;
}

// Theme and private key exports do not go through this step.
ChooserRequest in_documents(ChooserRequest request) {
  return with_documents(std::move(request), profile_dir(process_env(), false));
}

// Modal to the window while it exists; nothing after a cancel.
std::optional<std::filesystem::path> choose_save(App& app, std::optional<std::string_view> window,
                                                 ChooserRequest request) {
  // A window that has closed meanwhile is left out, and the dialog then opens without a parent.
  if (window && app.exists(*window)) request.parent = std::string(*window);
  auto chosen = app.desktop().choose(request);
  // Both no result and an empty list count as a cancel. The second test also guards front(), which
  // is undefined on an empty list.
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

// A non-negative integer, else 0.
std::uint64_t line_count(const Json& value) {
  // Unsigned comes first because a value above the signed 64-bit maximum fits only there. 12 gives
  // 12, while -3, 2.5 and "12" give 0.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return 0;
}

// Compares the last four bytes with ASCII letters lowered, so "List.CSV" matches and "csv" alone
// is too short.
bool ends_with_csv(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".csv";
}

}  // namespace

// A leading dot does not start an extension: ".orbackup" has none, while "backup.v2" and even
// "backup." count as having one. The ".." test is needed because its second dot would otherwise
// match.
bool has_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return false;
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

// The error comes back as display text, which the caller wraps into its own reply.
std::expected<void, std::string> write_private_text(const std::filesystem::path& path, std::string_view text) {
  // Replaced as a whole, so an earlier file's wider mode does not carry over.
  auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(written.error().display());
  return {};
}

Reply term_save_text(App& app, std::string_view window, std::span<const Json> args) {
  // The text is a view into args, so args must stay alive until the write after the dialog.
  auto text = arg_str_at("term:saveText", args, 0);
  if (!text) return std::unexpected(text.error());
  // The suggested name is optional. Any folder part is cut off, so the page proposes a name and
  // not a place.
  auto path = choose_save(
      app, window,
      in_documents(save_request("be.desktop.shell.scrollbackSaveTitle",
                                file_name_only(args.size() > 1 && args[1].is_string() ? args[1].get<std::string>()
                                                                                       : std::string("scrollback.txt")),
                                {tr("be.desktop.shell.textFiles"), {"txt", "log"}})));
  if (!path) return nullptr;
  if (auto r = write_private_text(*path, *text); !r) {
    return std::unexpected(
        orv_api::ApiError::failed(orv_i18n::Msg("be.desktop.shell.saveFailed").arg("error", r.error()).render()));
  }
  // Answers with the path as text, made valid UTF-8 where its bytes are not.
  return path_value(path);
}

// Argument 0 is the query, or null when absent, and argument 1 the format. Both go to the logs
// service twice: for the suggested name before the dialog, and for the export itself after it.
Reply logs_export(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto& logs = *(*api)->logs();
  const Json& query = arg_or_null(args, 0);
  // A format that is not a text is refused by the logs service as unsupported.
  const std::string format = args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : std::string();
  // Name and extension are resolved before the dialog, so a refused format fails without the user
  // being asked for a path.
  auto name = logs.export_file_name(query, format);
  if (!name) return std::unexpected(std::move(name.error()));
  auto extension = logs.export_extension(format);
  if (!extension) return std::unexpected(std::move(extension.error()));
  // Only the label varies here; the pattern comes from the extension the service returned.
  // Whatever is neither json nor csv is labelled JSON Lines.
  const std::string filter = *extension == "json"  ? std::string("JSON")
                             : *extension == "csv" ? tr("be.desktop.shell.csvExcel")
                                                   : std::string("JSON Lines");
  auto path = choose_save(app, window,
                          in_documents(save_request("be.desktop.shell.auditExportTitle", std::move(*name),
                                                    {filter, {*extension}})));
  if (!path) return nullptr;
  auto summary = logs.export_to(query, format, *path);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return std::move(*summary);
}

// Takes no arguments from the page. The suggested name can already fail, and then no dialog opens.
Reply log_key_export(App& app, std::string_view window, std::span<const Json>) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto& logs = *(*api)->logs();
  auto name = logs.key_export_file_name();
  if (!name) return std::unexpected(std::move(name.error()));
  auto path = choose_save(app, window,
                          in_documents(save_request("be.desktop.shell.logKeyExportTitle", std::move(*name),
                                                    {"JSON", {"json"}})));
  if (!path) return nullptr;
  auto written = logs.key_export_to(*path);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written);
}

Reply logs_export_commands(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto text = arg_str_at("logs:exportCommands", args, 0);
  if (!text) return std::unexpected(text.error());
  std::string name =
      file_name_only(args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : std::string("commands.txt"));
  // Must be worked out before the name is moved into the request. The suggested name alone picks
  // the filter: "list.CSV" offers csv, and "list" or "list.txt" offers txt.
  const bool csv = ends_with_csv(name);
  FileFilter filter = csv ? FileFilter{tr("be.desktop.shell.csvExcel"), {"csv"}}
                          : FileFilter{tr("be.desktop.shell.textFiles"), {"txt"}};
  auto path = choose_save(app, window,
                          in_documents(save_request("be.desktop.shell.commandListExportTitle", std::move(name),
                                                    std::move(filter))));
  if (!path) return nullptr;
  // A count that is missing, negative or not an integer is passed on as 0.
  auto written = (*api)->logs()->export_commands_to(*path, *text, line_count(arg_or_null(args, 2)));
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written);
}

// The theme is not checked here, and an absent one is passed on as null. The core's audit object
// goes along with the write.
Reply themes_export(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  const Json& theme = arg_or_null(args, 0);
  auto path = choose_save(app, window,
                          save_request("be.desktop.shell.themeExportTitle", orv_api::themes::export_file_name(theme),
                                       {tr("be.desktop.shell.themeJson"), {"json"}}));
  if (!path) return nullptr;
  if (auto written = orv_api::themes::export_to(*(*api)->core()->audit, *path, theme); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path_value(path);
}

Reply keys_export_private(App& app, std::string_view window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  // The preparation sees the same arguments as the export below. If it fails, no path is asked
  // for.
  auto name = (*api)->keys_export_private_prepare(args);
  // Returned without std::unexpected, unlike in the other handlers, because this error converts to
  // a Reply by itself.
  if (!name) return std::move(name.error());
  // Built by hand, since save_request would require a filter. The dialog therefore offers neither
  // a file type nor a start folder.
  ChooserRequest request;
  request.kind = ChooserKind::Save;
  request.title = tr("be.desktop.shell.privateKeyExportTitle");
  request.file_name = std::move(*name);
  auto path = choose_save(app, window, std::move(request));
  if (!path) return nullptr;
  return (*api)->keys_export_private_to(args, *path);
}

Reply backup_export(App& app, std::string_view window, std::span<const Json> args) {
  // Options are read before the Api is fetched, so malformed arguments are reported even while the
  // app is not ready.
  auto options = orv_store::portability::view::read_export_options(arg_or_null(args, 0));
  if (!options) return std::unexpected(orv_api::ApiError::bad_args("backup:export", options.error()));
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  // The permission check needs the parsed sections and has to pass before the user is asked for a
  // path.
  if (auto allowed = (*api)->backup_export_allowed(options->sections); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto path = choose_save(app, window,
                          in_documents(save_request("be.desktop.shell.backupExportTitle",
                                                    (*api)->backup_export_file_name(),
                                                    {tr("be.desktop.shell.backupFiles"), {"orbackup"}})));
  if (!path) return nullptr;
  // The suffix is joined straight onto the name: "backup" becomes "backup.orbackup", while
  // "backup.old" is kept as typed.
  if (!has_extension(*path)) *path += ".orbackup";
  return (*api)->backup_export(*path, *options);
}

Reply backup_export_csv(App& app, std::string_view window, std::span<const Json> args) {
  // Stays empty when the argument is absent or null. That differs from an empty array, which is
  // passed on as a list with no ids.
  std::optional<std::vector<std::string>> ids;
  if (const Json& arg = arg_or_null(args, 0); !arg.is_null()) {
    bool strings = arg.is_array();
    // Anything but an array is swapped for an empty one, so an object's values are not walked and
    // the flag stays false. For ["a", 1] the second element turns it false.
    for (const Json& id : strings ? arg : Json::array()) strings = strings && id.is_string();
    if (!strings) {
      return std::unexpected(orv_api::ApiError::bad_args(
          "backup:exportCsv", orv_i18n::Msg("be.api.args.badArg").arg("n", 1).arg("want", tr("be.api.args.stringArray")).render()));
    }
    // Converting only after the check matters, because a non-string element would make the
    // conversion throw.
    ids = arg.get<std::vector<std::string>>();
  }
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto path = choose_save(app, window,
                          in_documents(save_request("be.desktop.shell.serverCsvExportTitle", "varnhelm-servers.csv",
                                                    {tr("be.desktop.shell.csvExcel"), {"csv"}})));
  if (!path) return nullptr;
  return (*api)->backup_export_csv(*path, ids);
}

// The window is optional here; without one the dialog has no parent.
Reply diag_export_with(App& app, std::optional<std::string_view> window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  auto path = choose_save(app, window,
                          in_documents(save_request("be.desktop.shell.diagExportTitle",
                                                    orv_api::diag::default_file_name(),
                                                    {tr("be.desktop.shell.diagFiles"), {"zip"}})));
  if (!path) return nullptr;
  if (!has_extension(*path)) *path += ".zip";
  // The first argument is passed as a pointer into args, and null means the caller gave none.
  auto written = orv_api::diag::export_to((*api)->core(), *path, args.empty() ? nullptr : &args[0]);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written);
}

}  // namespace varnhelm::shell
