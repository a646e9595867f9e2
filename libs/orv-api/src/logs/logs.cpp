#include "orv_api/logs.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "orv_api/core.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/sysinfo.hpp"
#include "orv_log/anchors.hpp"
#include "orv_log/export.hpp"
#include "orv_log/query.hpp"
#include "orv_log/types.hpp"
#include "orv_log/verify.hpp"

namespace orv_api::logs {

namespace {

using orv_core::audit::AuditFields;
namespace exporter = orv_log::exporter;

class OsSealer final : public orv_log::secret::Sealer {
 public:
  explicit OsSealer(std::shared_ptr<const orv_vault::os::OsSecretStore> store)
      : store_(std::move(store)) {}

  bool is_available() const override { return store_->is_available(); }
  std::expected<orv_log::secret::Bytes, std::string> seal(
      std::span<const std::uint8_t> plaintext) const override {
    auto sealed = store_->encrypt(plaintext);
    if (!sealed) return std::unexpected(sealed.error().display());
    return std::move(*sealed);
  }
  std::expected<orv_log::secret::WipedBytes, std::string> open(
      std::span<const std::uint8_t> blob) const override {
    auto opened = store_->decrypt(blob);
    if (!opened) return std::unexpected(opened.error().display());
    return orv_log::secret::WipedBytes(std::span<const std::uint8_t>(opened->data(), opened->size()));
  }

 private:
  std::shared_ptr<const orv_vault::os::OsSecretStore> store_;
};

std::string today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::expected<exporter::Format, ApiError> format_of(std::string_view text) {
  if (auto f = exporter::parse_format(text)) return *f;
  return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.logs.unsupportedFormat").render()));
}

ApiError no_key() { return ApiError::failed(orv_i18n::Msg("be.api.logs.noKey").render()); }

// The audit writer's errors are errno values in the generic category; the
// notices know them by their system-category form.
orv_rec::IoError io_error_of(const std::error_code& error) {
  if (error.category() == std::generic_category()) return orv_rec::IoError::from_errno(error.value());
  return orv_rec::IoError{error, {}};
}

// {"failing", "lost", "since" (ms since 1970, or null), "dir", "message"}:
// the standing notice of a window while audit events are being lost.
Json write_state_json(const orv_log::logger::WriteState& state) {
  Json j = Json::object();
  j["failing"] = state.failing;
  j["lost"] = state.lost;
  j["since"] = state.since ? Json(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      state.since->time_since_epoch())
                                      .count())
                           : Json(nullptr);
  j["dir"] = state.failing ? orv_i18n::param_text(state.path) : std::string();
  j["message"] = state.failing ? orv_rec::write_errors::write_error_reason(io_error_of(state.error)) : std::string();
  return j;
}

}  // namespace

std::shared_ptr<const orv_log::secret::Sealer> os_sealer(
    std::shared_ptr<const orv_vault::os::OsSecretStore> store) {
  return std::make_shared<OsSealer>(std::move(store));
}

LogsService::LogsService(Core& core, std::shared_ptr<orv_log::logger::AuditLogger> logger,
                         std::shared_ptr<orv_log::key::LogKeyStore> keys,
                         std::shared_ptr<orv_rec::write_errors::WriteErrorNotifier> notices)
    : core_(core), logger_(std::move(logger)), keys_(std::move(keys)) {
  logger_->set_error_callback([notices = std::move(notices)](const std::error_code& error,
                                                             const std::filesystem::path& path) {
    const std::string dir = orv_i18n::param_text(path);
    // The notifier lets one notice a minute through; the diagnostic line goes with it.
    if (!notices->notify_reason(orv_rec::write_errors::WriteSource::Audit, dir,
                                orv_rec::write_errors::write_error_reason(io_error_of(error)))) {
      return;
    }
    orv_diag::error("audit", "the audit log could not be written", {{"path", dir}, {"error", error.message()}});
  });
  logger_->set_state_callback([sink = core.sink](const orv_log::logger::WriteState& state) {
    sink->emit("logs:writeStateChanged", {write_state_json(state)});
  });
}

void LogsService::start() {
  if (auto settings = core_.settings.load()) {
    logger_->configure(orv_log::logger::LogConfig::from_section(settings->logging.serialize()));
  }
  const StartupReport& report = core_.startup;
  if (report.vault_migrated) {
    core_.audit->info("vault.migrate",
                      orv_core::audit::detail(Json{{"accounts", *report.vault_migrated}}));
  } else if (report.vault_migration_error) {
    core_.audit->error("vault.migrate",
                       orv_core::audit::detail(Json{{"reason", *report.vault_migration_error}}));
  }
  Json detail{{"version", std::string(orv_diag::program_version())}, {"platform", "linux"}};
  if (report.location && report.location->is_object()) {
    detail["dataDir"] = report.location->value("dir", "");
    detail["dataDirReason"] = report.location->value("reason", "");
  }
  core_.audit->info("app.start", orv_core::audit::detail(std::move(detail)));
}

void LogsService::on_settings_saved(const orv_store::settings::AppSettings& previous,
                                    const orv_store::settings::AppSettings& next) {
  logger_->configure(orv_log::logger::LogConfig::from_section(next.logging.serialize()));
  if (!(previous.logging == next.logging)) {
    core_.audit->info("settings.logging",
                      orv_core::audit::detail(Json{{"before", previous.logging.serialize()},
                                                   {"after", next.logging.serialize()}}));
  }
  if (!(previous.recording == next.recording)) {
    core_.audit->info("settings.recording",
                      orv_core::audit::detail(Json{{"before", previous.recording.serialize()},
                                                   {"after", next.recording.serialize()}}));
  }
}

std::optional<Reply> LogsService::call(std::string_view channel, const Args& args) {
  const auto query_arg = [&](std::size_t i) {
    return orv_log::types::LogQuery::from_json(args.at(i));
  };
  if (channel == "logs:query") {
    logger_->flush();
    return Reply(orv_log::types::to_json(orv_log::query::query_logs(logger_->dir(), query_arg(0))));
  }
  if (channel == "logs:eventNames") {
    logger_->flush();
    return Reply(Json(orv_log::query::event_names(logger_->dir(), query_arg(0))));
  }
  if (channel == "logs:facets") {
    logger_->flush();
    return Reply(orv_log::types::to_json(orv_log::query::facets(logger_->dir(), query_arg(0))));
  }
  if (channel == "logs:verify") {
    std::optional<std::string> from;
    std::optional<std::string> to;
    if (const Json& range = args.at(0); range.is_object()) {
      if (auto f = range.find("from"); f != range.end() && f->is_string()) from = f->get<std::string>();
      if (auto t = range.find("to"); t != range.end() && t->is_string()) to = t->get<std::string>();
    }
    logger_->flush();
    return Reply(orv_log::types::to_json(orv_log::verify::verify(
        logger_->dir(), keys_.get(), from ? std::optional<std::string_view>(*from) : std::nullopt,
        to ? std::optional<std::string_view>(*to) : std::nullopt)));
  }
  if (channel == "logs:keyInfo") return Reply(orv_log::types::to_json(keys_->info()));
  if (channel == "logs:writeState") return Reply(write_state_json(logger_->write_state()));
  if (channel == "logs:checkAnchors") {
    if (args.at(0).is_null()) return check_anchors_auto();
    auto files = args.strings(0);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<std::filesystem::path> paths(files->begin(), files->end());
    return Reply(check_anchors(paths, false));
  }
  return std::nullopt;
}

std::expected<std::string, ApiError> LogsService::export_file_name(const Json& query,
                                                                   std::string_view format) const {
  auto f = format_of(format);
  if (!f) return std::unexpected(std::move(f.error()));
  return exporter::file_name(orv_log::types::LogQuery::from_json(query), *f, today_local());
}

std::expected<std::string, ApiError> LogsService::export_extension(std::string_view format) const {
  auto f = format_of(format);
  if (!f) return std::unexpected(std::move(f.error()));
  return std::string(exporter::extension(*f));
}

std::expected<Json, ApiError> LogsService::export_to(const Json& query, std::string_view format,
                                                     const std::filesystem::path& path) {
  auto f = format_of(format);
  if (!f) return std::unexpected(std::move(f.error()));
  logger_->flush();
  auto summary =
      exporter::export_to(logger_->dir(), orv_log::types::LogQuery::from_json(query), *f, path);
  if (!summary) return std::unexpected(ApiError::failed(std::move(summary.error())));
  Json detail = Json::object();
  detail["file"] = orv_i18n::param_text(path.filename());
  detail["format"] = std::string(format);
  detail["count"] = summary->count;
  core_.audit->info("log.export", AuditFields{.detail = std::move(detail)});
  return exporter::to_json(*summary);
}

std::expected<std::string, ApiError> LogsService::key_export_file_name() {
  if (auto name = keys_->export_file_name()) return std::move(*name);
  return std::unexpected(no_key());
}

std::expected<Json, ApiError> LogsService::key_export_to(const std::filesystem::path& path) {
  if (auto written = keys_->export_to(path); !written) {
    if (written.error().no_key) return std::unexpected(no_key());
    return std::unexpected(ApiError::failed(std::move(written.error().message)));
  }
  Json detail = Json::object();
  detail["file"] = orv_i18n::param_text(path.filename());
  core_.audit->info("log.key.export", AuditFields{.detail = std::move(detail)});
  Json out = Json::object();
  out["path"] = orv_i18n::param_text(path);
  return out;
}

std::expected<Json, ApiError> LogsService::export_commands_to(const std::filesystem::path& path,
                                                              std::string_view text,
                                                              std::uint64_t lines) {
  auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate);
  if (!written) {
    const auto* io = std::get_if<orv_core::error::Io>(&written.error().variant());
    return std::unexpected(ApiError::failed(
        orv_i18n::Msg("be.api.logs.saveFailed")
            .arg("e", io ? orv_i18n::param_text(io->code) : written.error().display())
            .render()));
  }
  Json detail = Json::object();
  detail["file"] = orv_i18n::param_text(path.filename());
  detail["lines"] = lines;
  core_.audit->info("logs.exportCommands", AuditFields{.detail = std::move(detail)});
  return Json(orv_i18n::param_text(path));
}

Json LogsService::check_anchors(const std::vector<std::filesystem::path>& files, bool automatic) {
  logger_->flush();
  const auto report = orv_log::anchors::check_anchors(logger_->dir(), files, keys_.get());
  Json names = Json::array();
  for (const auto& file : files) names.push_back(orv_i18n::param_text(file.filename()));
  Json detail = Json::object();
  detail["files"] = std::move(names);
  detail["auto"] = automatic;
  detail["ok"] = report.ok;
  core_.audit->info("log.anchor.check", AuditFields{.detail = std::move(detail)});
  return orv_log::anchors::to_json(report);
}

std::expected<Json, ApiError> LogsService::check_anchors_auto() {
  auto settings = core_.settings.load();
  if (!settings) return std::unexpected(failed(settings.error()));
  const auto config = orv_log::logger::LogConfig::from_section(settings->logging.serialize());
  const std::string name = orv_log::anchors::anchor_file_name(orv_diag::sysinfo::host_name());
  const std::filesystem::path file = config.anchor_dir / name;
  std::error_code ec;
  if (config.anchor_dir.empty() || !std::filesystem::is_regular_file(file, ec)) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.api.logs.anchorMissing").arg("name", name).render()));
  }
  return check_anchors({file}, true);
}

}  // namespace orv_api::logs
