// The typed administrator policy: every section and member as the document
// gave it (unset kept apart from every value), the effective sections that
// turn a missing section into an empty one, the per-area views with their
// defaults, the serial refusal, the whole policy written back as a document,
// and PolicyInfo, the record of what the policy does now.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_policy/ai.hpp"
#include "orv_policy/common.hpp"
#include "orv_policy/diagnostics.hpp"
#include "orv_policy/guard.hpp"
#include "orv_policy/jumpfwd.hpp"
#include "orv_policy/localshell.hpp"

namespace orv_policy::model {

using orv_policy::glob_match;

enum class FailMode : std::uint8_t { Open, Closed };
enum class Source : std::uint8_t { File, LastGood, Preset };
enum class RecoveryKeyPolicy : std::uint8_t { Off, Optional, Required };
enum class BatchHistory : std::uint8_t { Full, Summary, Off };
enum class RemoteClipboardRule : std::uint8_t { Off, Text, Both };

std::string_view as_str(FailMode v);
std::string_view as_str(Source v);
std::string_view as_str(RecoveryKeyPolicy v);
std::string_view as_str(BatchHistory v);
std::string_view as_str(RemoteClipboardRule v);

// The settings sections a policy can preset, in their fixed order.
inline constexpr std::array<std::string_view, 7> kPresetSections{"logging",  "recording", "syslog", "updates",
                                                                 "terminal", "session",   "ui"};

// ---- section records -------------------------------------------------------

struct PortabilityFlags {
  bool settings_export = true;
  bool settings_import = true;
  bool vault_export = true;
  bool vault_import = true;
  bool import_from_other_tools = true;
  bool security_settings_import = true;

  Json to_json() const;
};

struct PortabilityPolicy {
  std::optional<bool> settings_export;
  std::optional<bool> settings_import;
  std::optional<bool> vault_export;
  std::optional<bool> vault_import;
  std::optional<bool> import_from_other_tools;
  std::optional<bool> security_settings_import;
  bool operator==(const PortabilityPolicy&) const = default;
};

struct ExternalPmInfo {
  std::optional<std::vector<std::string>> allowed_providers;  // null when unset
  bool require_external = false;
  bool allow_local_fallback = true;
  bool allow_write = true;
  std::uint32_t cache_max_seconds = 600;
  std::vector<std::string> cli_paths_locked;  // provider names, sorted

  Json to_json() const;
};

struct ExternalPmPolicy {
  std::optional<std::vector<std::string>> allowed_providers;  // "bitwarden", "1password"
  bool require_external = false;
  bool allow_local_fallback = true;
  bool allow_write = true;
  std::uint32_t cache_max_seconds = 600;
  std::map<std::string, std::string> cli_paths;  // provider -> absolute program path

  ExternalPmInfo info() const;
  bool operator==(const ExternalPmPolicy&) const = default;
};

struct VaultPolicyInfo {
  bool allow_reveal = true;
  std::optional<std::uint32_t> max_idle_minutes;
  RecoveryKeyPolicy recovery_key = RecoveryKeyPolicy::Optional;

  Json to_json() const;
};

struct VaultPolicy {
  std::optional<bool> allow_reveal;
  std::optional<std::uint32_t> max_idle_minutes;
  std::optional<RecoveryKeyPolicy> recovery_key;

  VaultPolicyInfo info() const;
  bool operator==(const VaultPolicy&) const = default;
};

struct BatchPolicyInfo {
  bool allowed = true;
  std::optional<std::uint32_t> max_targets;  // null when unset
  std::uint32_t max_concurrency = 50;
  bool export_allowed = true;
  BatchHistory history = BatchHistory::Full;

  Json to_json() const;
};

struct BatchPolicy {
  std::optional<bool> allowed;
  std::optional<std::uint32_t> max_targets;
  std::optional<std::uint32_t> max_concurrency;
  std::optional<bool> export_allowed;  // document key "export"
  std::optional<BatchHistory> history;

  BatchPolicyInfo info() const;
  bool operator==(const BatchPolicy&) const = default;
};

struct MonitorPolicyInfo {
  bool allowed = true;
  std::optional<std::uint32_t> min_interval_sec;
  std::optional<std::vector<std::string>> server_environments;

  Json to_json() const;
};

struct MonitorPolicy {
  std::optional<bool> allowed{};
  std::optional<std::uint32_t> min_interval_sec{};
  std::optional<std::vector<std::string>> server_environments{};

  MonitorPolicyInfo info() const;
  bool operator==(const MonitorPolicy&) const = default;
};

struct AuthPolicyInfo {
  bool allow_agent_forwarding = true;
  bool allow_custom_agent_path = true;
  bool allow_private_key_export = true;

  Json to_json() const;
};

struct AuthPolicy {
  std::optional<bool> allow_agent_forwarding;
  std::optional<bool> allow_custom_agent_path;
  std::optional<bool> allow_private_key_export;

  AuthPolicyInfo info() const;
  bool operator==(const AuthPolicy&) const = default;
};

struct RemotePolicyInfo {
  bool allow_vnc = true;
  bool allow_rdp = true;
  RemoteClipboardRule clipboard = RemoteClipboardRule::Both;
  bool external_viewer = true;
  bool require_tunnel = false;
  bool allow_unencrypted_vnc = true;
  bool require_nla = false;
  bool audio = true;
  bool multi_monitor = true;
  std::uint32_t max_monitors = 4;

  Json to_json() const;
};

struct RemotePolicy {
  bool drives_off = false;
  std::optional<std::uint8_t> max_monitors;
  std::optional<bool> allow_vnc;
  std::optional<bool> allow_rdp;
  std::optional<bool> external_viewer;
  std::optional<bool> require_tunnel;
  std::optional<bool> allow_unencrypted_vnc;
  std::optional<bool> require_nla;
  std::optional<bool> audio;  // "on" true, "off" false
  std::optional<bool> multi_monitor;
  std::optional<RemoteClipboardRule> clipboard;

  RemotePolicyInfo info() const;
  bool operator==(const RemotePolicy&) const = default;
};

struct SerialPolicyInfo {
  bool allow = true;
  std::optional<std::vector<std::string>> allowed_ports;
  std::optional<std::uint32_t> max_baud;
  bool force_text_log = false;
  bool force_timestamps = false;

  Json to_json() const;
};

struct SerialPolicy {
  std::optional<bool> allow;
  std::optional<std::vector<std::string>> allowed_ports;  // port-name patterns
  std::optional<std::uint32_t> max_baud;
  std::optional<bool> force_text_log;
  std::optional<bool> force_timestamps;

  // A "\\.\" device prefix is dropped from the port name before the checks.
  std::optional<Refusal> refusal(std::string_view port, std::uint32_t baud) const;
  SerialPolicyInfo info() const;
  bool operator==(const SerialPolicy&) const = default;
};

// ---- the policy --------------------------------------------------------------

struct AdminPolicy {
  std::optional<ai::AiPolicy> ai;
  std::array<std::optional<Json>, 7> presets;  // by kPresetSections
  std::optional<localshell::LocalShellPolicy> local_shell;
  std::optional<std::uint32_t> min_retention_days;
  std::optional<FailMode> on_error;
  std::optional<std::string> message;
  std::optional<PortabilityPolicy> portability;
  std::optional<ExternalPmPolicy> external_pm;
  std::optional<VaultPolicy> vault;
  std::optional<BatchPolicy> batch;
  std::optional<MonitorPolicy> monitor;
  std::optional<AuthPolicy> auth;
  std::optional<RemotePolicy> remote_desktop;
  std::optional<SerialPolicy> serial;
  std::optional<jumpfwd::SshPolicy> ssh;
  std::optional<jumpfwd::TunnelsPolicy> tunnels;
  std::optional<guard::GuardPolicy> guard;
  std::optional<diagnostics::DiagnosticsPolicy> diagnostics;

  ai::AiPolicy ai_effective() const;
  jumpfwd::SshPolicy ssh_effective() const;
  guard::GuardPolicy guard_effective() const;
  SerialPolicy serial_effective() const;
  MonitorPolicy monitor_effective() const;
  jumpfwd::TunnelsPolicy tunnels_effective() const;
  ExternalPmPolicy external_pm_effective() const;
  localshell::LocalShellPolicy local_shell_effective() const;
  PortabilityFlags portability_flags() const;

  // The preset object of a settings section, by its exact name.
  const Json* section(std::string_view name) const;
  // Only what is set, under the document's own keys: reading it back gives
  // the same policy.
  Json to_value() const;

  bool operator==(const AdminPolicy&) const = default;
};

// ---- what the policy does now ----------------------------------------------

struct Areas {
  PortabilityFlags portability;
  ExternalPmInfo external_pm;
  VaultPolicyInfo vault;
  BatchPolicyInfo batch;
  MonitorPolicyInfo monitor;
  AuthPolicyInfo auth;
  RemotePolicyInfo remote_desktop;
  SerialPolicyInfo serial;
  jumpfwd::JumpPolicyInfo jump;
  jumpfwd::TunnelPolicyInfo tunnels;
  ai::AiPolicyInfo ai;
  guard::GuardPolicyInfo guard;
  localshell::LocalShellPolicyInfo terminal_local;
};

// Every area's view: of the policy's effective sections, or the defaults.
Areas areas_of(const AdminPolicy* policy);

struct PolicyInfo {
  std::string path;
  bool active = false;
  std::optional<std::string> error;
  std::vector<std::string> locked;
  std::optional<std::uint32_t> min_retention_days;
  std::optional<std::string> message;
  std::optional<std::vector<std::string>> warnings;  // never empty
  std::optional<FailMode> fail_mode;
  std::optional<Source> source;
  Areas areas;

  static PolicyInfo inactive(std::string path);
  static PolicyInfo failed(std::string path, std::string error);

  // Members without a value are left out, never written as null.
  Json to_json() const;
};

}  // namespace orv_policy::model
