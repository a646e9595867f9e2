// The audit-log channels of the "logs:" group: queries, facets, event names,
// chain verification, exports, the log key and the anchor check, all over the
// folder the audit logger writes to. Reads flush the writer first so that
// what the caller just did is part of the answer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_log/key.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/secret.hpp"
#include "orv_rec/write_errors.hpp"
#include "orv_store/settings.hpp"
#include "orv_vault/os.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::logs {

using orv_core::Json;

// The log's sealing interface over the operating system's secret store.
std::shared_ptr<const orv_log::secret::Sealer> os_sealer(
    std::shared_ptr<const orv_vault::os::OsSecretStore> store);

class LogsService {
 public:
  // Does not own `core`, which must outlive the service. A failed audit write
  // raises a write-error notice through `notices` (the recording service's);
  // "logs:writeStateChanged" goes to every window when audit events start
  // being lost and when writing works again.
  LogsService(Core& core, std::shared_ptr<orv_log::logger::AuditLogger> logger,
              std::shared_ptr<orv_log::key::LogKeyStore> keys,
              std::shared_ptr<orv_rec::write_errors::WriteErrorNotifier> notices);
  LogsService(const LogsService&) = delete;
  LogsService& operator=(const LogsService&) = delete;

  // Configures the audit logger from the settings' logging section, then
  // writes the start-up records: "vault.migrate" when a vault file was
  // converted (or failed to be), and "app.start".
  void start();

  // Reconfigures the logger from `next` (also when nothing changed); audits
  // "settings.logging" and "settings.recording" for the sections that changed.
  void on_settings_saved(const orv_store::settings::AppSettings& previous,
                         const orv_store::settings::AppSettings& next);

  // "logs:query", "logs:eventNames", "logs:facets", "logs:verify",
  // "logs:keyInfo", "logs:checkAnchors", "logs:writeState" (whether audit
  // events are being lost now); nothing for any other channel.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // ---- For the native shell's save dialogs -------------------------------
  // Open ranges are named after the local day today.
  std::expected<std::string, ApiError> export_file_name(const Json& query,
                                                        std::string_view format) const;
  std::expected<std::string, ApiError> export_extension(std::string_view format) const;
  // Audits "log.export".
  std::expected<Json, ApiError> export_to(const Json& query, std::string_view format,
                                          const std::filesystem::path& path);
  std::expected<std::string, ApiError> key_export_file_name();
  // Audits "log.key.export"; {"path"}.
  std::expected<Json, ApiError> key_export_to(const std::filesystem::path& path);
  // Replaces the file with `text`, owner-only (typed commands may carry a
  // secret); audits "logs.exportCommands" and answers the path.
  std::expected<Json, ApiError> export_commands_to(const std::filesystem::path& path,
                                                   std::string_view text, std::uint64_t lines);

  // Audits "log.anchor.check" with the files' bare names and the flag.
  Json check_anchors(const std::vector<std::filesystem::path>& files, bool automatic);
  // This host's anchor file in the configured anchor folder.
  std::expected<Json, ApiError> check_anchors_auto();

  orv_log::logger::AuditLogger& logger() { return *logger_; }

 private:
  Core& core_;
  std::shared_ptr<orv_log::logger::AuditLogger> logger_;
  std::shared_ptr<orv_log::key::LogKeyStore> keys_;
};

}  // namespace orv_api::logs
