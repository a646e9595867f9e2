/*
 * Resolves an administrator's policy into effective values, renders those as JSON views, and
 * writes the policy back in document form. Many section fields are optionals, so "not set" is kept
 * apart from "set to the default". The info() methods fill the gaps with defaults, and the
 * matching to_json() methods print the result. areas_of() gathers the resolved sections, and
 * PolicyInfo carries them along with the path, error and warnings. AdminPolicy::to_value() skips
 * that resolving step and writes what the policy itself holds, so an unset optional leaves no key
 * behind.
 */
#include "orv_policy/model.hpp"

#include <algorithm>

#include "orv_i18n/message.hpp"

namespace orv_policy::model {
namespace {

// An empty optional adds no key at all, rather than a null. A reader of the JSON can therefore
// tell "not set" from a set value such as false or 0.
template <class T>
void put(Json& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}

// Same rule as put(), for enums: the value goes through the as_str() overload for its type, so the
// JSON holds a word and not a number.
template <class T>
void put_text(Json& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = as_str(*v);
}

}  // namespace

std::string_view as_str(FailMode v) { return v == FailMode::Open ? "open" : "closed"; }

// The returned views point at string literals, so they stay valid for the whole run and callers
// needn't copy them.
std::string_view as_str(Source v) {
  switch (v) {
    case Source::File:
      return "file";
    case Source::LastGood:
      return "lastGood";
    case Source::Preset:
      return "preset";
  }
  return "file";
}

std::string_view as_str(RecoveryKeyPolicy v) {
  switch (v) {
    case RecoveryKeyPolicy::Off:
      return "off";
    case RecoveryKeyPolicy::Optional:
      return "optional";
    case RecoveryKeyPolicy::Required:
      return "required";
  }
  // Reached only when no case matches, for instance if an enumerator is added without a case here.
  // The word is the one info() yields for an unset key, and the fallbacks for BatchHistory and
  // RemoteClipboardRule follow the same pattern.
  return "optional";
}

std::string_view as_str(BatchHistory v) {
  switch (v) {
    case BatchHistory::Full:
      return "full";
    case BatchHistory::Summary:
      return "summary";
    case BatchHistory::Off:
      return "off";
  }
  return "full";
}

std::string_view as_str(RemoteClipboardRule v) {
  switch (v) {
    case RemoteClipboardRule::Off:
      return "off";
    case RemoteClipboardRule::Text:
      return "text";
    case RemoteClipboardRule::Both:
      return "both";
  }
  return "both";
}

// ---- views ---------------------------------------------------------------------

Json PortabilityFlags::to_json() const {
  return Json{{"settingsExport", settings_export},
              {"settingsImport", settings_import},
              {"vaultExport", vault_export},
              {"vaultImport", vault_import},
              {"importFromOtherTools", import_from_other_tools},
              {"securitySettingsImport", security_settings_import}};
}

ExternalPmInfo ExternalPmPolicy::info() const {
  // Filled by position, so the order must follow the members of ExternalPmInfo. The empty braces
  // at the end are the locked provider list, which the loop below fills.
  ExternalPmInfo v{allowed_providers, require_external,  allow_local_fallback,
                   allow_write,       cache_max_seconds, {}};
  // Only the provider names reach the view. The configured paths stay in the policy and are
  // written by to_value() alone.
  for (const auto& [provider, path] : cli_paths) v.cli_paths_locked.push_back(provider);
  return v;
}

Json ExternalPmInfo::to_json() const {
  Json o = Json::object();
  // Here an unset list becomes an explicit null, unlike fields written through put(), so the key
  // is present either way. An empty list stays an empty array and is not the same as null.
  o["allowedProviders"] = allowed_providers ? Json(*allowed_providers) : Json(nullptr);
  o["requireExternal"] = require_external;
  o["allowLocalFallback"] = allow_local_fallback;
  o["allowWrite"] = allow_write;
  o["cacheMaxSeconds"] = cache_max_seconds;
  o["cliPathsLocked"] = Json(cli_paths_locked);
  return o;
}

VaultPolicyInfo VaultPolicy::info() const {
  // max_idle_minutes has no default to fall back on: it stays optional in the view, and to_json()
  // drops the key when it is unset.
  return {allow_reveal.value_or(true), max_idle_minutes, recovery_key.value_or(RecoveryKeyPolicy::Optional)};
}

Json VaultPolicyInfo::to_json() const {
  Json o = Json::object();
  o["allowReveal"] = allow_reveal;
  put(o, "maxIdleMinutes", max_idle_minutes);
  o["recoveryKey"] = as_str(recovery_key);
  return o;
}

BatchPolicyInfo BatchPolicy::info() const {
  // Unset concurrency becomes 50, and a set value is held to 1..50: 0 gives 1, 8 stays 8, 200
  // gives 50. The type is spelled out for clamp because the bounds are int literals and deduction
  // would not agree on one type.
  return {allowed.value_or(true), max_targets, std::clamp<std::uint32_t>(max_concurrency.value_or(50), 1, 50),
          export_allowed.value_or(true), history.value_or(BatchHistory::Full)};
}

Json BatchPolicyInfo::to_json() const {
  Json o = Json::object();
  o["allowed"] = allowed;
  // Unset means no limit is configured, shown as null so that the key is still there for readers.
  o["maxTargets"] = max_targets ? Json(*max_targets) : Json(nullptr);
  o["maxConcurrency"] = max_concurrency;
  o["export"] = export_allowed;
  o["history"] = as_str(history);
  return o;
}

MonitorPolicyInfo MonitorPolicy::info() const {
  return {allowed.value_or(true), min_interval_sec, server_environments};
}

Json MonitorPolicyInfo::to_json() const {
  Json o = Json::object();
  o["allowed"] = allowed;
  put(o, "minIntervalSec", min_interval_sec);
  put(o, "serverEnvironments", server_environments);
  return o;
}

AuthPolicyInfo AuthPolicy::info() const {
  return {allow_agent_forwarding.value_or(true), allow_custom_agent_path.value_or(true),
          allow_private_key_export.value_or(true)};
}

Json AuthPolicyInfo::to_json() const {
  return Json{{"allowAgentForwarding", allow_agent_forwarding},
              {"allowCustomAgentPath", allow_custom_agent_path},
              {"allowPrivateKeyExport", allow_private_key_export}};
}

RemotePolicyInfo RemotePolicy::info() const {
  // Assigned by name rather than by position, which keeps this long run of booleans from being
  // swapped unnoticed. Unset permissions resolve to true and unset requirements (tunnel, NLA) to
  // false, so an empty section restricts nothing.
  RemotePolicyInfo v;
  v.allow_vnc = allow_vnc.value_or(true);
  v.allow_rdp = allow_rdp.value_or(true);
  v.clipboard = clipboard.value_or(RemoteClipboardRule::Both);
  v.external_viewer = external_viewer.value_or(true);
  v.require_tunnel = require_tunnel.value_or(false);
  v.allow_unencrypted_vnc = allow_unencrypted_vnc.value_or(true);
  v.require_nla = require_nla.value_or(false);
  v.audio = audio.value_or(true);
  v.multi_monitor = multi_monitor.value_or(true);
  // Unset gives 4, 0 is raised to 1 and 40 is cut to 16, so users of the view never see a count
  // outside 1..16.
  v.max_monitors = std::clamp<std::uint32_t>(max_monitors.value_or(4), 1, 16);
  return v;
}

Json RemotePolicyInfo::to_json() const {
  Json o = Json::object();
  o["allowVnc"] = allow_vnc;
  o["allowRdp"] = allow_rdp;
  o["clipboard"] = as_str(clipboard);
  o["externalViewer"] = external_viewer;
  o["requireTunnel"] = require_tunnel;
  o["allowUnencryptedVnc"] = allow_unencrypted_vnc;
  o["requireNla"] = require_nla;
  o["audio"] = audio;
  o["multiMonitor"] = multi_monitor;
  o["maxMonitors"] = max_monitors;
  return o;
}

SerialPolicyInfo SerialPolicy::info() const {
  return {allow.value_or(true), allowed_ports, max_baud, force_text_log.value_or(false),
          force_timestamps.value_or(false)};
}

Json SerialPolicyInfo::to_json() const {
  Json o = Json::object();
  o["allow"] = allow;
  put(o, "allowedPorts", allowed_ports);
  put(o, "maxBaud", max_baud);
  o["forceTextLog"] = force_text_log;
  o["forceTimestamps"] = force_timestamps;
  return o;
}

// Checks run in a fixed order and the first that fails decides the answer: serial switched off,
// then the port, then the speed. The refusal pairs the policy key responsible with a rendered
// message; nullopt means the connection may go ahead.
std::optional<Refusal> SerialPolicy::refusal(std::string_view port, std::uint32_t baud) const {
  // Drops the Windows device prefix, so \\.\COM12 is matched and reported as COM12. The size test
  // lets through names of four or more characters, exactly the length of the prefix removed.
  if (port.size() > 3 && port.starts_with("\\\\.\\")) port.remove_prefix(4);
  if (!allow.value_or(true)) return Refusal{"allow", orv_i18n::Msg("be.policy.refusal.serialOff").render()};
  // An unset list allows every port, but a list that is set and empty refuses them all, since
  // none_of is true for an empty range.
  if (allowed_ports && std::none_of(allowed_ports->begin(), allowed_ports->end(),
                                    [&](const std::string& p) { return glob_match(p, port); })) {
    return Refusal{"allowedPorts", orv_i18n::Msg("be.policy.refusal.serialPort").arg("name", port).render()};
  }
  // The limit itself is still allowed: with a maximum of 115200, a baud of 115200 passes and
  // 115201 is refused.
  if (max_baud && baud > *max_baud) {
    return Refusal{"maxBaud", orv_i18n::Msg("be.policy.refusal.maxBaud").arg("max", *max_baud).render()};
  }
  return std::nullopt;
}

// ---- effective sections ------------------------------------------------------------

ai::AiPolicy AdminPolicy::ai_effective() const { return ai.value_or(ai::AiPolicy{}); }
// The *_effective() getters return by value, and an absent section yields a default-constructed
// one. Callers can use the result without testing for absence, but changing it doesn't change the
// policy.
jumpfwd::SshPolicy AdminPolicy::ssh_effective() const { return ssh.value_or(jumpfwd::SshPolicy{}); }
guard::GuardPolicy AdminPolicy::guard_effective() const { return guard.value_or(guard::GuardPolicy{}); }
SerialPolicy AdminPolicy::serial_effective() const { return serial.value_or(SerialPolicy{}); }
MonitorPolicy AdminPolicy::monitor_effective() const { return monitor.value_or(MonitorPolicy{}); }
jumpfwd::TunnelsPolicy AdminPolicy::tunnels_effective() const {
  return tunnels.value_or(jumpfwd::TunnelsPolicy{});
}
ExternalPmPolicy AdminPolicy::external_pm_effective() const {
  return external_pm.value_or(ExternalPmPolicy{});
}
localshell::LocalShellPolicy AdminPolicy::local_shell_effective() const {
  return local_shell.value_or(localshell::LocalShellPolicy{});
}

PortabilityFlags AdminPolicy::portability_flags() const {
  // Two levels can be missing here, the whole section or a single flag in it. Both end up as true,
  // so only an explicit false blocks an import or export.
  const PortabilityPolicy p = portability.value_or(PortabilityPolicy{});
  return {p.settings_export.value_or(true),
          p.settings_import.value_or(true),
          p.vault_export.value_or(true),
          p.vault_import.value_or(true),
          p.import_from_other_tools.value_or(true),
          p.security_settings_import.value_or(true)};
}

// Returns a pointer into this policy, so it must not outlive the policy or a change to its
// presets. Null covers both an unknown name and a known section with no presets; local shell
// settings are kept elsewhere and aren't included.
const Json* AdminPolicy::section(std::string_view name) const {
  for (std::size_t i = 0; i < kPresetSections.size(); ++i) {
    if (kPresetSections[i] == name) return presets[i] ? &*presets[i] : nullptr;
  }
  return nullptr;
}

// ---- document form -------------------------------------------------------------------

Json AdminPolicy::to_value() const {
  Json o = Json::object();
  // The reader rejects a document whose version isn't 1, so this key is what lets the output be
  // parsed again.
  o["version"] = 1u;
  for (std::size_t i = 0; i < kPresetSections.size(); ++i) {
    const std::string name(kPresetSections[i]);
    // Works on a copy, because the terminal section may get local shell settings merged in and the
    // stored presets must stay as they are. A null here stands for "no presets".
    Json section = presets[i] ? *presets[i] : Json();
    if (name == "terminal" && local_shell && local_shell->sets_anything()) {
      // With local shell settings but no terminal presets there is no object yet, so one is made
      // to hold them.
      if (!section.is_object()) section = Json::object();
      section["local"] = local_shell->to_value();
      // The local section goes last, as the reader meets it after the presets.
      Json ordered = Json::object();
      // Rebuilds the object without "local" and then appends it: presets a and b with local
      // settings come out as a, b, local.
      for (const auto& [k, v] : section.items()) {
        if (k != "local") ordered[k] = v;
      }
      ordered["local"] = section["local"];
      section = std::move(ordered);
    }
    // Still null when the section had neither presets nor local settings, and then its key is left
    // out.
    if (!section.is_null()) o[name] = std::move(section);
  }
  put(o, "minRetentionDays", min_retention_days);
  put_text(o, "onError", on_error);
  put(o, "message", message);
  // For this section and the ones below, presence is kept even if no field is set: such a section
  // is written as an empty object, while an absent one has no key.
  if (portability) {
    Json s = Json::object();
    put(s, "settingsExport", portability->settings_export);
    put(s, "settingsImport", portability->settings_import);
    put(s, "vaultExport", portability->vault_export);
    put(s, "vaultImport", portability->vault_import);
    put(s, "importFromOtherTools", portability->import_from_other_tools);
    put(s, "securitySettingsImport", portability->security_settings_import);
    o["portability"] = std::move(s);
  }
  if (external_pm) {
    Json s = Json::object();
    put(s, "allowedProviders", external_pm->allowed_providers);
    // These four are plain values, not optionals, so they are written whenever the section exists,
    // even if the file it came from didn't mention them.
    s["requireExternal"] = external_pm->require_external;
    s["allowLocalFallback"] = external_pm->allow_local_fallback;
    s["allowWrite"] = external_pm->allow_write;
    s["cacheMaxSeconds"] = external_pm->cache_max_seconds;
    if (!external_pm->cli_paths.empty()) {
      Json paths = Json::object();
      for (const auto& [provider, path] : external_pm->cli_paths) paths[provider] = path;
      s["cliPaths"] = std::move(paths);
    }
    o["externalPm"] = std::move(s);
  }
  if (vault) {
    Json s = Json::object();
    put(s, "allowReveal", vault->allow_reveal);
    put(s, "maxIdleMinutes", vault->max_idle_minutes);
    put_text(s, "recoveryKey", vault->recovery_key);
    o["vault"] = std::move(s);
  }
  if (batch) {
    Json s = Json::object();
    put(s, "allowed", batch->allowed);
    put(s, "maxTargets", batch->max_targets);
    // The stored number is written unclamped; the 1..50 bound applies only in info().
    put(s, "maxConcurrency", batch->max_concurrency);
    put(s, "export", batch->export_allowed);
    put_text(s, "history", batch->history);
    o["batch"] = std::move(s);
  }
  if (monitor) {
    Json s = Json::object();
    put(s, "allowed", monitor->allowed);
    put(s, "minIntervalSec", monitor->min_interval_sec);
    put(s, "serverEnvironments", monitor->server_environments);
    o["monitor"] = std::move(s);
  }
  if (auth) {
    Json s = Json::object();
    put(s, "allowAgentForwarding", auth->allow_agent_forwarding);
    put(s, "allowCustomAgentPath", auth->allow_custom_agent_path);
    put(s, "allowPrivateKeyExport", auth->allow_private_key_export);
    o["auth"] = std::move(s);
  }
  if (remote_desktop) {
    const RemotePolicy& r = *remote_desktop;
    Json s = Json::object();
    put(s, "allowVnc", r.allow_vnc);
    put(s, "allowRdp", r.allow_rdp);
    put_text(s, "clipboard", r.clipboard);
    put(s, "externalViewer", r.external_viewer);
    put(s, "requireTunnel", r.require_tunnel);
    put(s, "allowUnencryptedVnc", r.allow_unencrypted_vnc);
    put(s, "requireNla", r.require_nla);
    // There is only one word to write: when drives_off is false the key is simply left out.
    if (r.drives_off) s["drives"] = "off";
    // The document form spells audio as "on" or "off", whereas the RemotePolicyInfo view uses a
    // boolean. The two forms aren't interchangeable.
    if (r.audio) s["audio"] = *r.audio ? "on" : "off";
    put(s, "multiMonitor", r.multi_monitor);
    if (r.max_monitors) s["maxMonitors"] = static_cast<std::uint32_t>(*r.max_monitors);
    o["remoteDesktop"] = std::move(s);
  }
  if (serial) {
    Json s = Json::object();
    put(s, "allow", serial->allow);
    put(s, "allowedPorts", serial->allowed_ports);
    put(s, "maxBaud", serial->max_baud);
    put(s, "forceTextLog", serial->force_text_log);
    put(s, "forceTimestamps", serial->force_timestamps);
    o["serial"] = std::move(s);
  }
  if (ssh) o["ssh"] = ssh->to_value();
  if (tunnels) o["tunnels"] = tunnels->to_value();
  if (ai) o["ai"] = ai->to_value();
  if (guard) o["guard"] = guard->to_value();
  if (diagnostics) o["diagnostics"] = diagnostics->to_value();
  return o;
}

// ---- PolicyInfo ------------------------------------------------------------------------

Areas areas_of(const AdminPolicy* policy) {
  if (!policy) {
    // Without a policy, an empty one is resolved the same way, so the defaults live only in the
    // info() methods. The recursion goes one level deep, as the pointer is then non-null, and the
    // static object is built once.
    static const AdminPolicy kNone;
    return areas_of(&kNone);
  }
  const AdminPolicy& p = *policy;
  // Initialised by position, so this order must match the members of Areas. A section added to the
  // struct needs its entry at the same place here.
  return Areas{p.portability_flags(),
               p.external_pm_effective().info(),
               p.vault.value_or(VaultPolicy{}).info(),
               p.batch.value_or(BatchPolicy{}).info(),
               p.monitor_effective().info(),
               p.auth.value_or(AuthPolicy{}).info(),
               p.remote_desktop.value_or(RemotePolicy{}).info(),
               p.serial_effective().info(),
               p.ssh_effective().info(),
               p.tunnels_effective().info(),
               p.ai_effective().info(),
               p.guard_effective().info(),
               p.local_shell_effective().info()};
}

PolicyInfo PolicyInfo::inactive(std::string path) {
  PolicyInfo info;
  info.path = std::move(path);
  // The areas are filled in even without a policy, so readers of PolicyInfo find every area with
  // its default values.
  info.areas = areas_of(nullptr);
  return info;
}

PolicyInfo PolicyInfo::failed(std::string path, std::string error) {
  // Starts from the inactive state, so the areas show plain defaults and not anything from the
  // failed file. The error is what tells the two states apart.
  PolicyInfo info = inactive(std::move(path));
  info.error = std::move(error);
  return info;
}

Json PolicyInfo::to_json() const {
  Json o = Json::object();
  o["path"] = path;
  o["active"] = active;
  put(o, "error", error);
  o["locked"] = Json(locked);
  put(o, "minRetentionDays", min_retention_days);
  put(o, "message", message);
  // An empty list is treated like a missing one, so the key appears only when there is something
  // to report.
  if (warnings && !warnings->empty()) o["warnings"] = Json(*warnings);
  put_text(o, "failMode", fail_mode);
  put_text(o, "source", source);
  o["portability"] = areas.portability.to_json();
  o["externalPm"] = areas.external_pm.to_json();
  o["vault"] = areas.vault.to_json();
  o["batch"] = areas.batch.to_json();
  o["monitor"] = areas.monitor.to_json();
  o["auth"] = areas.auth.to_json();
  o["remoteDesktop"] = areas.remote_desktop.to_json();
  o["serial"] = areas.serial.to_json();
  // The key differs from the document here: this is the view of the "ssh" section, and
  // "terminalLocal" below is the view of "local" inside "terminal".
  o["jump"] = areas.jump.to_json();
  o["tunnels"] = areas.tunnels.to_json();
  o["ai"] = areas.ai.to_json();
  o["guard"] = areas.guard.to_json();
  o["terminalLocal"] = areas.terminal_local.to_json();
  return o;
}

}  // namespace orv_policy::model
