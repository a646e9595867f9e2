/*
 * Turns eight sections of a parsed JSON policy document into typed policy structs. Each reader
 * starts from a default struct and walks the members of its section; an accepted value goes into
 * its field, while a refused or unknown one adds a warning to the caller's list and leaves the
 * field alone. One bad setting therefore costs only itself, not the section. Warnings carry a
 * dotted path such as "vault.recoveryKey" and come in the order the members are visited. The
 * helpers in the unnamed namespace cover what the sections share: optional flags, borrowed
 * strings, absolute paths and provider names.
 */
#include "sections.hpp"

#include <algorithm>
#include <cmath>

#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"

namespace orv_policy::sections {
namespace {

using namespace model;

// Ties a JSON key to the optional it fills. The pointer leads into the calling reader's local
// struct, so a table of these is built for one call and must not be kept.
struct Flag {
  const char* key;
  std::optional<bool>* field;
};

// A true/false member of `flags`; false when the key is none of them.
bool read_flag(std::initializer_list<Flag> flags, const std::string& key, const Json& v,
               const std::string& path, Warnings& w) {
  for (const Flag& f : flags) {
    if (key != f.key) continue;
    if (v.is_boolean()) {
      *f.field = v.get<bool>();
    } else {
      // The field stays unset, so a value of the wrong type ends up the same as a missing key,
      // apart from the warning.
      warn(w, "be.policy.warn.mustBeBool", path);
    }
    // True even after a wrong type: the key was known, and the caller must not add an
    // unknown-entry warning on top.
    return true;
  }
  return false;
}

// Borrows the string inside v instead of copying it, so the pointer is good only while that JSON
// value lives unchanged. Null stands for every other JSON type, and callers test for it before
// they dereference.
const std::string* text(const Json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

// Accepts "/usr/bin/bw", "\\host\share" and "C:\bw" or "C:/bw", whatever platform this runs on.
// "C:bw" fails because it depends on the drive's current directory, and so does a path with a
// single leading backslash.
bool is_absolute(std::string_view p) {
  if (p.starts_with("/") || p.starts_with("\\\\")) return true;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The length test has to come first, as it guards the three index reads.
  return p.size() >= 3 && letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// Exact and case-sensitive. It checks both the entries of allowedProviders and the keys of
// cliPaths, so a new provider is added here once for both.
bool is_provider(std::string_view s) { return s == "bitwarden" || s == "1password"; }

}  // namespace

PortabilityPolicy read_portability(const Json& s, Warnings& w) {
  PortabilityPolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "portability." + key;
    // This section holds nothing but flags, so a key the table does not match can go straight to
    // the unknown-entry warning.
    if (!read_flag({{"settingsExport", &p.settings_export},
                    {"settingsImport", &p.settings_import},
                    {"vaultExport", &p.vault_export},
                    {"vaultImport", &p.vault_import},
                    {"importFromOtherTools", &p.import_from_other_tools},
                    {"securitySettingsImport", &p.security_settings_import}},
                   key, v, path, w)) {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

ExternalPmPolicy read_external_pm(const Json& s, Warnings& w) {
  ExternalPmPolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "externalPm." + key;
    if (key == "allowedProviders") {
      if (!v.is_array()) {
        warn(w, "be.policy.warn.notArray", path);
        // Skips the assignment below, so the field keeps its default instead of becoming an empty
        // list.
        continue;
      }
      std::vector<std::string> list;
      for (const Json& e : v) {
        const std::string* t = text(e);
        // Entries are judged one at a time: ["bitwarden","x","bitwarden"] yields one name and one
        // warning, since a repeat is dropped silently.
        if (!t || !is_provider(*t)) {
          warn(w, "be.policy.warn.unknownKind", path);
        } else if (std::find(list.begin(), list.end(), *t) == list.end()) {
          list.push_back(*t);
        }
      }
      // Assigned even when every entry was refused, so ["x"] gives an empty list plus a warning.
      p.allowed_providers = std::move(list);
    } else if (key == "cacheMaxSeconds") {
      const auto d = orv_core::json::as_double(v);
      // The finite test is needed for infinity, which equals its own floor and would otherwise
      // reach the cap below. 1.5 fails the floor comparison, -1 fails the sign test, and 0 is
      // accepted.
      if (!d || !std::isfinite(*d) || std::floor(*d) != *d || *d < 0) {
        orv_i18n::Msg m("be.policy.warn.mustBeIntMin");
        w.push_back(m.arg("path", path).arg("min", 0).render());
      } else if (*d > 3600) {
        // Too large a value is lowered, not refused: 7200 is stored as 3600 and still gets a
        // warning.
        p.cache_max_seconds = 3600;
        w.push_back(
            orv_i18n::Msg("be.policy.warn.cacheReduced").arg("path", path).arg("limit", 3600).render());
      } else {
        // Only whole numbers from 0 to 3600 get here, so the cast loses nothing.
        p.cache_max_seconds = static_cast<std::uint32_t>(*d);
      }
    } else if (key == "cliPaths") {
      if (!v.is_object()) {
        warn(w, "be.policy.warn.notObject", path);
        continue;
      }
      // Each provider's path stands alone; a bad one is skipped with its own warning and the
      // others are kept.
      for (const auto& [provider, value] : v.items()) {
        const std::string item_path = path + "." + provider;
        if (!is_provider(provider)) {
          warn(w, "be.policy.warn.unknownKind", item_path);
          continue;
        }
        const std::string* t = text(value);
        // A value that is not a string becomes an empty view, so it shares the warning for blank
        // and relative paths.
        const std::string_view trimmed = t ? orv_store::jsx::js_trim(*t) : std::string_view{};
        if (trimmed.empty() || !is_absolute(trimmed)) {
          warn(w, "be.policy.warn.mustBeAbsolute", item_path);
          continue;
        }
        // Stored trimmed, and copied because the view does not own its characters.
        p.cli_paths[provider] = std::string(trimmed);
      }
    } else if (bool* plain = key == "requireExternal"      ? &p.require_external
                             : key == "allowLocalFallback" ? &p.allow_local_fallback
                             : key == "allowWrite"         ? &p.allow_write
                                                           : nullptr) {
      // These always hold a value once the section exists.
      if (v.is_boolean()) {
        *plain = v.get<bool>();
      } else {
        // The struct's default stays in force. These are plain bools with no unset state, which is
        // why they cannot go through read_flag and its optionals.
        warn(w, "be.policy.warn.mustBeBool", path);
      }
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

VaultPolicy read_vault(const Json& s, Warnings& w) {
  VaultPolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "vault." + key;
    if (read_flag({{"allowReveal", &p.allow_reveal}}, key, v, path, w)) continue;
    if (key == "recoveryKey") {
      const std::string* t = text(v);
      // The three words are matched exactly, so "Off" ends in the warning, as does any value that
      // is not a string.
      if (t && *t == "off") {
        p.recovery_key = RecoveryKeyPolicy::Off;
      } else if (t && *t == "optional") {
        p.recovery_key = RecoveryKeyPolicy::Optional;
      } else if (t && *t == "required") {
        p.recovery_key = RecoveryKeyPolicy::Required;
      } else {
        warn(w, "be.policy.warn.mustBeRecovery", path);
      }
    } else if (key == "maxIdleMinutes") {
      // The bounds appear twice, here for the check and below for the warning text; change them
      // together.
      if (const auto n = integer_literal(v, 1, 1440)) {
        p.max_idle_minutes = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(w, "be.policy.warn.mustBeIntRange", path, 1, 1440);
      }
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

BatchPolicy read_batch(const Json& s, Warnings& w) {
  BatchPolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "batch." + key;
    // The JSON key is "export", but that is a C++ keyword, hence the longer field name.
    if (read_flag({{"allowed", &p.allowed}, {"export", &p.export_allowed}}, key, v, path, w)) continue;
    if (key == "history") {
      const std::string* t = text(v);
      if (t && *t == "full") {
        p.history = BatchHistory::Full;
      } else if (t && *t == "summary") {
        p.history = BatchHistory::Summary;
      } else if (t && *t == "off") {
        p.history = BatchHistory::Off;
      } else {
        warn(w, "be.policy.warn.mustBeHistory", path);
      }
    } else if (key == "maxTargets") {
      // The upper bound is the largest 32-bit unsigned value, which keeps the cast below from
      // wrapping.
      if (const auto n = integer_literal(v, 1, 4294967295ull)) {
        p.max_targets = static_cast<std::uint32_t>(*n);
      } else {
        w.push_back(orv_i18n::Msg("be.policy.warn.mustBeIntMin").arg("path", path).arg("min", 1).render());
      }
    } else if (key == "maxConcurrency") {
      if (const auto n = integer_literal(v, 1, 50)) {
        p.max_concurrency = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(w, "be.policy.warn.mustBeIntRange", path, 1, 50);
      }
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

MonitorPolicy read_monitor(const Json& s, Warnings& w) {
  MonitorPolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "monitor." + key;
    if (read_flag({{"allowed", &p.allowed}}, key, v, path, w)) continue;
    if (key == "minIntervalSec") {
      if (const auto n = integer_literal(v, 1, 3600)) {
        p.min_interval_sec = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(w, "be.policy.warn.mustBeIntRange", path, 1, 3600);
      }
    } else if (key == "serverEnvironments") {
      // Engaged only while the whole list is good. An empty array is accepted as an empty list,
      // and repeats are kept.
      std::optional<std::vector<std::string>> list;
      if (v.is_array()) {
        list.emplace();
        for (const Json& e : v) {
          const std::string* t = text(e);
          if (!t || (*t != "prod" && *t != "stage" && *t != "dev" && *t != "test")) {
            // One bad entry discards the names already collected and ends the loop, so
            // ["prod","x","y"] stores nothing and warns once. The provider list in
            // read_external_pm filters entry by entry instead.
            list.reset();
            break;
          }
          list->push_back(*t);
        }
      }
      if (list) {
        p.server_environments = std::move(*list);
      } else {
        warn(w, "be.policy.warn.mustBeEnvList", path);
      }
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

AuthPolicy read_auth(const Json& s, Warnings& w) {
  AuthPolicy p;
  // Looked up before the loop so that the result does not depend on member order. The newer name
  // wins by being present, even if its own value is then refused.
  const bool has_new_name = s.contains("allowAgentForwarding");
  for (const auto& [key, v] : s.items()) {
    const std::string path = "auth." + key;
    if (key == "allowAgentForward") {
      // Read into a temporary so that the older name gets the usual type check and warning without
      // touching the real field. With allowAgentForward true and allowAgentForwarding false, the
      // result is false in either order.
      std::optional<bool> older;
      read_flag({{"allowAgentForward", &older}}, key, v, path, w);
      if (older && !has_new_name) p.allow_agent_forwarding = older;
      continue;
    }
    if (!read_flag({{"allowAgentForwarding", &p.allow_agent_forwarding},
                    {"allowCustomAgentPath", &p.allow_custom_agent_path},
                    {"allowPrivateKeyExport", &p.allow_private_key_export}},
                   key, v, path, w)) {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

RemotePolicy read_remote(const Json& s, Warnings& w) {
  RemotePolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "remoteDesktop." + key;
    if (read_flag({{"allowVnc", &p.allow_vnc},
                   {"allowRdp", &p.allow_rdp},
                   {"externalViewer", &p.external_viewer},
                   {"requireTunnel", &p.require_tunnel},
                   {"allowUnencryptedVnc", &p.allow_unencrypted_vnc},
                   {"requireNla", &p.require_nla},
                   {"multiMonitor", &p.multi_monitor}},
                  key, v, path, w)) {
      continue;
    }
    // Null for anything but a string. The text settings below rely on that to refuse numbers and
    // bools, while maxMonitors reads v itself.
    const std::string* t = text(v);
    if (key == "clipboard") {
      if (t && *t == "off") {
        p.clipboard = RemoteClipboardRule::Off;
      } else if (t && *t == "text") {
        p.clipboard = RemoteClipboardRule::Text;
      } else if (t && *t == "both") {
        p.clipboard = RemoteClipboardRule::Both;
      } else {
        warn(w, "be.policy.warn.mustBeClipboard", path);
      }
    } else if (key == "audio") {
      if (t && (*t == "on" || *t == "off")) {
        // The document says "on" or "off" but the field is a bool; the test above has already
        // excluded other words.
        p.audio = *t == "on";
      } else {
        warn(w, "be.policy.warn.mustBeOnOff", path);
      }
    } else if (key == "maxMonitors") {
      if (const auto n = integer_literal(v, 1, 16)) {
        // The upper bound of 16 keeps the value well inside eight bits.
        p.max_monitors = static_cast<std::uint8_t>(*n);
      } else {
        warn_range(w, "be.policy.warn.mustBeIntRange", path, 1, 16);
      }
    } else if (key == "drives") {
      if (t && *t == "off") {
        // A policy can only switch drives off. Any other value, "on" included, is warned about and
        // changes nothing.
        p.drives_off = true;
      } else {
        warn(w, "be.policy.warn.offOnly", path);
      }
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

SerialPolicy read_serial(const Json& s, Warnings& w) {
  SerialPolicy p;
  for (const auto& [key, v] : s.items()) {
    const std::string path = "serial." + key;
    if (read_flag({{"allow", &p.allow},
                   {"forceTextLog", &p.force_text_log},
                   {"forceTimestamps", &p.force_timestamps}},
                  key, v, path, w)) {
      continue;
    }
    if (key == "allowedPorts") {
      // The list is taken whole or not at all; without a result the field stays as it was and one
      // warning covers the entire list.
      if (auto list = text_list(v)) {
        p.allowed_ports = std::move(*list);
      } else {
        warn(w, "be.policy.warn.mustBeTextList", path);
      }
    } else if (key == "maxBaud") {
      if (const auto n = integer_literal(v, 50, 4000000)) {
        p.max_baud = static_cast<std::uint32_t>(*n);
      } else {
        warn_range(w, "be.policy.warn.mustBeIntRange", path, 50, 4000000);
      }
    } else if (key == "fileTransfer" || key == "zmodemOverSsh" || key == "autoLogin") {
      // These names are recognised but their values are never looked at. They get a warning of
      // their own so that they are not mistaken for misspelt keys.
      warn(w, "be.policy.warn.notUsedYet", path);
    } else {
      warn(w, "be.policy.warn.unknown", path);
    }
  }
  return p;
}

}  // namespace orv_policy::sections
