// The back end's facade: built once at start by open_with, it owns the shared
// core and the services, answers every request through call_from (timed,
// dispatched by channel name, failures completed with their public code and
// logged), applies window events to the session services, moves tabs between
// windows, and stops everything at exit in a fixed order.
//
// The dispatcher asks the services in their fixed order; the first that
// claims a channel answers it. Channels no service claims are answered by the
// core's own arms (catalogue, vault, known hosts, bookmarks, settings, tab
// claims), or fail as not implemented.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/certs_agent.hpp"
#include "orv_api/core.hpp"
#include "orv_api/error.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/keys.hpp"
#include "orv_api/localpty.hpp"
#include "orv_api/logs.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/runtime.hpp"
#include "orv_api/syslog.hpp"
#include "orv_api/tabs.hpp"
#include "orv_api/updates/service.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_store/portability/view.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault/vault.hpp"

namespace orv_api {

namespace arms {
enum class Arm;
}
namespace ssh {
class SshService;
}
namespace sftp {
class SftpService;
}
namespace edit {
class EditService;
}
namespace compare {
class CompareService;
}
namespace tunnels {
class TunnelService;
}
namespace monitor {
class MonitorService;
}
namespace recording {
class RecordingService;
}
namespace serial {
class SerialService;
}
namespace remote {
class RemoteService;
}
namespace remote_external {
class RemoteExternal;
}
namespace policy {
class PolicyService;
}
namespace batch {
class BatchService;
}
namespace guard {
class GuardService;
}
namespace extpm {
class ExtPmService;
struct ChooseCli;
}
namespace ai {
class AiService;
namespace agent {
class AgentService;
}
}  // namespace ai
namespace portability {
class PortabilityService;
}

struct ApiOptions {
  // The data folder's location record, kept for the start-up audit records.
  std::optional<Json> location;
  // The audit sink handed to every service; none: the audit log of the data
  // folder.
  std::shared_ptr<orv_core::audit::Audit> audit;
  // Replaces the desktop's secret store (system_os_store).
  std::shared_ptr<const orv_vault::os::OsSecretStore> os_store;
  // The scrypt cost of new master passwords; N 131072, r 8, p 1 when none.
  std::optional<orv_vault::vault::KdfCost> vault_kdf;
  // When false the core never changes the interface language.
  bool apply_language = true;
  // The updater's construction options; none in production.
  std::optional<updates::UpdatesOptions> updates;
  // The policy file read in place of the machine's (then there is no former
  // location), and who must own it and its folder (root when none).
  std::optional<std::filesystem::path> policy_path;
  std::optional<uid_t> policy_owner;
  // The bridge program the MCP service copies, in place of the one beside
  // the running executable.
  std::optional<std::filesystem::path> mcp_bridge;
  // Adjusts the MCP listener's options before each start.
  std::function<void(orv_mcp::listener::ListenerOptions&)> mcp_options;
  // The clock that ages pending import previews; the steady clock when none.
  std::function<std::chrono::steady_clock::time_point()> portability_clock;
};

class Api {
  struct Private {};

 public:
  // Opens the stores of the data folder (a catalogue, known-hosts or
  // bookmarks file that cannot be read fails with an error naming the file),
  // starts the network runtime and builds the core and the services.
  static std::expected<std::shared_ptr<Api>, ApiError> open_with(
      const std::filesystem::path& data_dir, std::shared_ptr<EventSink> sink, ApiOptions options);

  Api(Private, std::shared_ptr<Core> core, std::shared_ptr<tabs::Windows> windows,
      std::shared_ptr<Runtime> runtime);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  // Without a previous shutdown only the policy watcher and the runtime are
  // stopped, the runtime without waiting.
  ~Api();

  const std::shared_ptr<Core>& core() const { return core_; }
  const std::shared_ptr<logs::LogsService>& logs() const { return logs_; }
  const std::shared_ptr<syslog::SyslogService>& syslog() const { return syslog_; }
  const std::shared_ptr<updates::UpdatesService>& updates() const { return updates_; }
  // Installed by the start-up once the main window exists.
  void set_update_hooks(updates::Hooks::Quit quit, updates::Hooks::Reveal reveal);
  // Then, with the installer mode's result file of this start, if any.
  void update_started(const std::optional<std::filesystem::path>& result);
  const std::shared_ptr<keys::KeysService>& keys() const { return keys_; }
  const std::shared_ptr<ssh::SshService>& ssh() const { return ssh_; }
  const std::shared_ptr<tunnels::TunnelService>& tunnels() const { return tunnels_; }
  const std::shared_ptr<localpty::LocalPtyService>& localpty() const { return localpty_; }
  const std::shared_ptr<mcp::McpService>& mcp() const { return mcp_; }
  const std::shared_ptr<sftp::SftpService>& sftp() const { return sftp_; }
  const std::shared_ptr<edit::EditService>& edit() const { return edit_; }
  const std::shared_ptr<compare::CompareService>& compare() const { return compare_; }
  const std::shared_ptr<monitor::MonitorService>& monitor() const { return monitor_; }
  const std::shared_ptr<recording::RecordingService>& recording() const { return recording_; }
  const std::shared_ptr<serial::SerialService>& serial() const { return serial_; }
  const std::shared_ptr<remote::RemoteService>& remote() const { return remote_; }
  const std::shared_ptr<policy::PolicyService>& policy() const { return policy_; }
  const std::shared_ptr<guard::GuardService>& guard() const { return guard_; }
  const std::shared_ptr<ai::AiService>& ai() const { return ai_; }
  const std::shared_ptr<ai::agent::AgentService>& agent() const { return agent_; }
  const std::shared_ptr<batch::BatchService>& batch() const { return batch_; }
  const std::shared_ptr<portability::PortabilityService>& portability() const { return portability_; }

  // ---- Requests ----------------------------------------------------------
  Reply call_from(std::optional<std::string_view> window, std::string_view channel,
                  std::vector<Json> args);
  Reply call(std::string_view channel, std::vector<Json> args);
  // An absent window becomes "main".
  Reply dispatch(std::optional<std::string_view> window, std::string_view channel,
                 std::vector<Json> args);

  // After a settings change made by a request: the reactions of the
  // services, in their fixed order. Never fails.
  void settings_hooks(const orv_store::settings::AppSettings& previous,
                      const orv_store::settings::AppSettings& next);

  // ---- Windows -----------------------------------------------------------
  void set_focused(std::string_view window);
  void singleton_set(std::string_view kind, std::string_view window, bool on);
  std::optional<std::string> singleton_owner(std::string_view kind) const;
  void singletons_clear(std::string_view window);
  void on_page_reload(std::string_view window);
  void on_window_gone(std::string_view window, std::string_view reason);
  std::size_t on_renderer_crash(std::string_view window, std::string_view reason);
  std::size_t connected_session_count_of(std::string_view window);
  void close_all(std::string_view reason);

  // ---- Tab moves ---------------------------------------------------------
  std::expected<std::string, ApiError> tabs_begin(std::string_view from, std::string_view to,
                                                  const Json& desc, Json snapshot, Json last_seq,
                                                  Json client_x, Json client_y);
  Json tabs_claim(std::string_view window, std::string_view token);
  void tabs_abort(std::string_view token);

  // ---- Remote-desktop viewer streams ---------------------------------------
  // The session's bytes go to `sink` (one chunk per call, false once the page
  // is gone) from now on.
  std::expected<void, ApiError> remote_stream(std::string_view window, std::string_view session,
                                              std::function<bool(std::string_view bytes)> sink);
  void remote_ack(std::string_view window, std::string_view session, std::uint64_t n);
  // One block of viewer input.
  std::expected<void, ApiError> remote_send(std::string_view window, std::string_view session,
                                            std::string_view bytes);

  // ---- Folders for the native shell --------------------------------------
  // An absolute path in a string, and whether opening it runs something.
  std::expected<std::pair<std::filesystem::path, bool>, ApiError> local_open_target(
      const Json& value) const;
  // The audit log folder of the settings, else "logs" in the data folder.
  std::filesystem::path logs_dir() const;
  // logs_dir(), created with its parents.
  std::expected<std::filesystem::path, ApiError> logs_dir_for_open() const;
  // "logs:revealRecording": the path of an existing recording file.
  std::expected<std::filesystem::path, ApiError> recording_reveal_target(std::string_view file) const;
  // "logs:openRecordings": the recordings folder, created when missing.
  std::expected<std::filesystem::path, ApiError> recordings_dir_for_open() const;

  // ---- Private-key export for the native shell ----------------------------
  // "keys:exportPrivate" (account id, master password): the default file
  // name for the save dialog, else the final answer.
  std::expected<std::string, Reply> keys_export_private_prepare(std::span<const Json> args);
  // After the dialog: writes the key of the account in the first argument.
  Reply keys_export_private_to(std::span<const Json> args, const std::filesystem::path& path);

  // ---- Choosing a password manager's program for the native shell ----------
  // "extpm:chooseCli" (profile id): the profile and the dialog's start folder.
  std::expected<extpm::ChooseCli, ApiError> extpm_choose_cli_start(const Json& arg);
  // After the dialog (no path: cancelled).
  Reply extpm_choose_cli_finish(std::string_view profile_id, const std::optional<std::filesystem::path>& path);

  // ---- Backup and CSV export for the native shell ---------------------------
  // The policy checks, run before the save dialog opens.
  std::expected<void, ApiError> backup_export_allowed(const std::vector<orv_store::portability::view::BackupSection>& sections) const;
  // "varnhelm-backup-YYYYMMDD-HHMM.orbackup", from the UTC time.
  std::string backup_export_file_name() const;
  // The export result as JSON; a "failed" error is audited first.
  Reply backup_export(const std::filesystem::path& path, const orv_store::portability::view::ExportOptions& options);
  // The written path as JSON.
  Reply backup_export_csv(const std::filesystem::path& path, const std::optional<std::vector<std::string>>& server_ids);
  // The undo-snapshot folder, created with its parents.
  std::expected<std::filesystem::path, ApiError> backups_dir_for_open() const;

  // Stops everything in its fixed order; call once, at exit.
  void shutdown();

 private:
  Reply own_channel(arms::Arm arm, std::string_view window, const Args& args);
  // After the policy was reloaded, on the watcher's thread: the policy
  // applied again and the settings, with their new locks, handed on.
  void on_policy_reloaded();
  std::optional<orv_store::settings::AppSettings> swap_last_settings(orv_store::settings::AppSettings next);

  std::shared_ptr<Core> core_;
  std::shared_ptr<tabs::Windows> windows_;
  mutable std::mutex runtime_mu_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<orv_log::logger::AuditLogger> audit_log_;
  std::shared_ptr<logs::LogsService> logs_;
  std::shared_ptr<syslog::SyslogService> syslog_;
  std::shared_ptr<updates::UpdatesService> updates_;
  std::shared_ptr<keys::KeysService> keys_;
  std::shared_ptr<ssh::SshService> ssh_;
  std::shared_ptr<tunnels::TunnelService> tunnels_;
  std::shared_ptr<certs_agent::CertsAgentService> certs_;
  std::shared_ptr<localpty::LocalPtyService> localpty_;
  std::shared_ptr<mcp::McpService> mcp_;
  std::shared_ptr<sftp::SftpService> sftp_;
  std::shared_ptr<edit::EditService> edit_;
  std::shared_ptr<compare::CompareService> compare_;
  std::shared_ptr<monitor::MonitorService> monitor_;
  std::shared_ptr<recording::RecordingService> recording_;
  std::shared_ptr<serial::SerialService> serial_;
  std::shared_ptr<remote::RemoteService> remote_;
  std::shared_ptr<remote_external::RemoteExternal> remote_external_;
  std::shared_ptr<policy::PolicyService> policy_;
  std::shared_ptr<guard::GuardService> guard_;
  std::shared_ptr<extpm::ExtPmService> extpm_;
  std::shared_ptr<ai::AiService> ai_;
  std::shared_ptr<ai::agent::AgentService> agent_;
  std::shared_ptr<batch::BatchService> batch_;
  std::shared_ptr<portability::PortabilityService> portability_;
  // The settings the services last reacted to: "previous" of a reload.
  std::mutex last_settings_mu_;
  std::optional<orv_store::settings::AppSettings> last_settings_;
};

}  // namespace orv_api
