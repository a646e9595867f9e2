// The application settings as typed records, one per section, with their JSON
// writers (fixed key order, a section's unknown members after its own keys),
// the readers the policy overlay uses to take a section back from JSON, and
// the equality services use to tell whether a section changed.
//
// A default-constructed record holds the values the sanitiser gives a missing
// key. Records carry no checks of their own: they hold what the sanitiser
// (settings_sanitize.hpp) or a reader gives them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/terminal.hpp"

namespace orv_store::settings {

using orv_core::Json;

// Why a reader refused a JSON value; never shown to the user.
struct ReadError {
  std::string message;
};

inline std::string default_log_sort() { return "time:desc"; }
inline std::string default_rec_sort() { return "started:desc"; }
inline std::string default_double_click() { return "open"; }
inline std::string default_log_group_by() { return "server"; }
inline std::string default_workspace_style() { return "simple"; }

// Section `logging`, the audit log.
struct LoggingSettings {
  bool enabled = true;
  std::string level = "basic";
  std::uint32_t retention_days = 90;
  std::string dir;
  bool hash_chain = true;
  std::string chain_mode = "hmac";
  std::uint32_t anchor_every = 100;
  std::string anchor_dir;
  Json extras = Json::object();

  Json serialize() const;
  static std::expected<LoggingSettings, ReadError> deserialize(const Json& value);
  bool operator==(const LoggingSettings& other) const;
};

// Section `recording`, session recordings.
struct RecordingSettings {
  bool default_on = false;
  bool include_input = false;
  std::string dir;
  std::uint32_t retention_days = 90;
  Json extras = Json::object();

  Json serialize() const;
  static std::expected<RecordingSettings, ReadError> deserialize(const Json& value);
  bool operator==(const RecordingSettings& other) const;
};

// Section `syslog`, forwarding of audit events.
struct SyslogSettings {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 514;
  std::string protocol = "udp";
  std::uint8_t facility = 16;
  bool tls_verify = true;
  std::string ca_file;
  std::string client_cert_file;
  std::string client_key_file;
  bool client_key_has_passphrase = false;
  Json extras = Json::object();

  Json serialize() const;
  static std::expected<SyslogSettings, ReadError> deserialize(const Json& value);
  bool operator==(const SyslogSettings& other) const;
};

// Section `updates`; `feedUrl` and `applyMode` are written only when not empty.
struct UpdateSettings {
  bool enabled = false;
  std::string channel = "stable";
  std::uint32_t check_interval_hours = 24;
  bool auto_download = false;
  std::string feed_url;
  std::string apply_mode;
  Json extras = Json::object();

  Json serialize() const;
  static std::expected<UpdateSettings, ReadError> deserialize(const Json& value);
  bool operator==(const UpdateSettings& other) const;
};

// Section `ui`, the user-interface preferences (33 values).
struct UiSettings {
  std::string density = "normal";
  std::string language = "ko";
  std::optional<std::uint32_t> zoom;       // percent
  std::optional<std::uint32_t> font_size;  // pixels
  bool custom_title_bar = false;
  bool show_prod_banner = true;
  std::uint32_t sidebar_width = 260;
  bool sidebar_collapsed = false;
  bool sftp_auto_open = true;
  bool sftp_follow_cwd = true;
  std::optional<bool> sftp_follow_prompt;
  bool sftp_remote_collapsed = false;
  bool sftp_local_collapsed = true;
  double sftp_split = 0.6;
  bool sftp_local_first = false;
  std::string sftp_local_path;
  std::string double_click_action = default_double_click();
  std::string sftp_last_download_dir;
  double sftp_dual_split = 0.5;
  double split_ratio = 0.5;
  double split_ratio_v = 0.5;
  bool confirm_close_many = true;
  bool confirm_close_connected = true;
  bool confirm_close_busy = true;
  bool close_check_remote = true;
  std::string workspace_style = default_workspace_style();
  std::string editor_last_program;
  bool show_vim_edit = false;
  std::string log_group_by = default_log_group_by();
  std::string log_sort = default_log_sort();
  bool log_detail_open = true;
  std::string rec_group_by = default_log_group_by();
  std::string rec_sort = default_rec_sort();
  Json extras = Json::object();

  Json serialize() const;
  static std::expected<UiSettings, ReadError> deserialize(const Json& value);
  bool operator==(const UiSettings& other) const;
};

// Member `autoLock` of `vault`; keeps no unknown members.
struct AutoLockSettings {
  std::optional<std::uint32_t> idle_minutes;
  std::optional<bool> on_os_lock;
  std::optional<bool> on_minimize;

  Json serialize() const;
  bool operator==(const AutoLockSettings& other) const = default;
};

// Section `vault`.
struct VaultSettings {
  bool offer_save = true;
  std::optional<AutoLockSettings> auto_lock;
  Json extras = Json::object();

  Json serialize() const;
  bool operator==(const VaultSettings& other) const;
};

// Section `session`, keeping the machine awake.
struct SessionSettings {
  std::string prevent_sleep = "whileConnected";
  Json extras = Json::object();

  Json serialize() const;
  static std::expected<SessionSettings, ReadError> deserialize(const Json& value);
  bool operator==(const SessionSettings& other) const;
};

// Section `monitor`, the server resource monitor.
struct MonitorSettings {
  bool enabled = true;
  std::uint32_t interval_sec = 5;
  std::uint32_t disk_interval_sec = 30;
  std::uint32_t warn_percent = 80;
  std::uint32_t danger_percent = 90;
  bool show_virtual_fs = false;
  Json extras = Json::object();

  Json serialize() const;
  bool operator==(const MonitorSettings& other) const;
};

// Section `auth`: the agent choice ("auto", "env", ... or {"path"}) and
// passphrase memory.
struct AuthSettings {
  Json agent_source = "auto";
  bool remember_passphrase = false;
  Json extras = Json::object();

  Json serialize() const;
  bool operator==(const AuthSettings& other) const;
};

// One entry of `editorPrograms`.
struct EditorProgram {
  std::string name;
  std::string path;

  Json serialize() const;
  bool operator==(const EditorProgram& other) const = default;
};

// The CSS font list used when `fontFamily` is missing or unusable.
inline constexpr std::string_view kDefaultFontFamily =
    R"("JetBrains Mono", "Cascadia Mono", Consolas, Menlo, "D2Coding", "NanumGothicCoding", )"
    R"("Noto Sans Mono CJK KR", "Malgun Gothic", monospace)";

// The whole settings document. It has no reader: documents become records
// only through sanitize_settings().
struct AppSettings {
  std::string theme_id = "varnhelm-dark";
  std::string font_family{kDefaultFontFamily};
  std::uint32_t font_size = 14;
  LoggingSettings logging;
  RecordingSettings recording;
  SyslogSettings syslog;
  std::string transfer_conflict_default = "ask";
  std::string transfer_backup_pattern = "{name}{ext}_{yyMMdd}";
  std::string transfer_editor;
  Json transfer_editor_by_ext = Json::object();  // extension -> program path
  std::string transfer_editor_no_ext;
  std::vector<EditorProgram> editor_programs;
  UpdateSettings updates;
  UiSettings ui;
  terminal::TerminalSettings terminal;  // the defaults of every platform but Linux
  VaultSettings vault;
  SessionSettings session;
  std::uint64_t compare_hash_max_bytes = 104857600;
  std::optional<MonitorSettings> monitor;
  std::optional<AuthSettings> auth;
  std::optional<Json> serial;
  std::optional<Json> ai;
  std::optional<Json> guard;
  Json extras = Json::object();  // unrecognised top-level members

  // The 18 fixed members, then monitor/auth/serial/ai/guard when held, then
  // the unrecognised members.
  Json serialize() const;
  bool operator==(const AppSettings& other) const;

  // `diag.level` when exactly "debug" or "trace"; "info" otherwise.
  std::string diag_level() const;
  // `tunnels.reconnect` when a boolean; true otherwise.
  bool tunnels_reconnect() const;
  // `ssh.proxyCommand` when a boolean; false otherwise.
  bool ssh_proxy_command_enabled() const;
};

}  // namespace orv_store::settings
