#include "orv_api/api.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/dialogs.hpp"

namespace varnhelm::shell {

bool has_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return false;
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

std::expected<void, std::string> write_private_text(const std::filesystem::path& path, std::string_view text) {
  // Replaced as a whole, so an earlier file's wider mode does not carry over.
  auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(written.error().display());
  return {};
}

orv_api::Reply term_save_text(App& app, std::string_view window, std::span<const Json> args) {
  auto text = arg_str_at("term:saveText", args, 0);
  if (!text) return std::unexpected(text.error());
  ChooserRequest request;
  request.kind = ChooserKind::Save;
  request.title = orv_i18n::Msg("be.desktop.shell.scrollbackSaveTitle").render();
  request.file_name = file_name_only(args.size() > 1 && args[1].is_string() ? args[1].get<std::string>()
                                                                             : std::string("scrollback.txt"));
  request.filters = {{orv_i18n::Msg("be.desktop.shell.textFiles").render(), {"txt", "log"}}};
  request = with_documents(std::move(request), profile_dir(process_env(), false));
  if (app.exists(window)) request.parent = std::string(window);
  auto chosen = app.desktop().choose(request);
  if (!chosen || chosen->empty()) return nullptr;
  const auto& path = chosen->front();
  if (auto r = write_private_text(path, *text); !r) {
    return std::unexpected(
        orv_api::ApiError::failed(orv_i18n::Msg("be.desktop.shell.saveFailed").arg("error", r.error()).render()));
  }
  return path_value(path);
}

orv_api::Reply diag_export_with(App& app, std::optional<std::string_view> window, std::span<const Json> args) {
  auto api = api_of(app);
  if (!api) return std::unexpected(api.error());
  ChooserRequest request;
  request.kind = ChooserKind::Save;
  request.title = orv_i18n::Msg("be.desktop.shell.diagExportTitle").render();
  request.file_name = orv_api::diag::default_file_name();
  request.filters = {{orv_i18n::Msg("be.desktop.shell.diagFiles").render(), {"zip"}}};
  request = with_documents(std::move(request), profile_dir(process_env(), false));
  if (window && app.exists(*window)) request.parent = std::string(*window);
  auto chosen = app.desktop().choose(request);
  if (!chosen || chosen->empty()) return nullptr;
  std::filesystem::path path = chosen->front();
  if (!has_extension(path)) path += ".zip";
  auto written = orv_api::diag::export_to((*api)->core(), path, args.empty() ? nullptr : &args[0]);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written);
}

}  // namespace varnhelm::shell
