#include "orv_diag/sysinfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "orv_core/jsjson.hpp"
#include "orv_core/settings_paths.hpp"
#include "orv_core/utf8.hpp"
#include "unicode.hpp"

namespace orv_diag::sysinfo {

namespace {

using orv_core::Json;
using orv_core::settings_paths::is_secret_setting;

// Settings that hold paths, identities or mere display state.
constexpr std::array<std::string_view, 36> kDroppedPaths{
    "logging.dir", "logging.anchorDir", "syslog.clientCertFile", "syslog.clientKeyFile",
    "syslog.clientKeyHasPassphrase", "ui.sidebarWidth", "ui.sidebarCollapsed", "ui.zoom",
    "ui.customTitleBar", "ui.sftpLocalPath", "ui.sftpLastDownloadDir", "terminal.textLogDir",
    "transferEditor", "transferEditorByExt", "transferEditorNoExt", "editorPrograms",
    "ui.editorLastProgram", "ui.logGroupBy", "ui.logSort", "ui.logDetailOpen", "ui.recGroupBy",
    "ui.recSort", "ai.notices.profiles", "ai.notices.fullText", "ai.notices.agent", "ai.agentProbe",
    "ai.notices.mcp", "ai.mcp.tabScope", "ai.mcp.cliPaths", "ai.mcp.tabBandCollapsed", "guard.notice",
    "guard.noticeOff", "vault.recoveryNoticeDismissed", "diag.level", "recording.dir", "syslog.caFile"};
constexpr std::array<std::string_view, 3> kDroppedPrefixes{"ai.agentProbe.", "ai.mcp.tabScope.",
                                                           "ai.mcp.cliPaths."};
constexpr std::array<std::string_view, 14> kIdentityWords{"host", "url",  "addr",     "user", "dir",
                                                          "path", "file", "proxy",    "endpoint",
                                                          "cert", "domain", "email", "token", "key"};
constexpr std::size_t kMaxTextChars = 80;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool dropped(const std::string& path, const Json& value) {
  if (std::find(kDroppedPaths.begin(), kDroppedPaths.end(), path) != kDroppedPaths.end()) return true;
  if (std::any_of(kDroppedPrefixes.begin(), kDroppedPrefixes.end(),
                  [&](std::string_view p) { return path.starts_with(p); })) {
    return true;
  }
  if (is_secret_setting(path, value)) return true;
  if (path.starts_with("ai.profiles")) return true;
  const std::string lower = ascii_lower(path);
  return contains_any(lower, kIdentityWords) && lower.find("keybind") == std::string::npos &&
         lower.find("hotkey") == std::string::npos;
}

std::string_view note_or(const SystemFacts& facts, std::string_view key, std::string_view fallback) {
  const auto it = facts.notes.find(key);
  return it != facts.notes.end() ? std::string_view(it->second) : fallback;
}

std::string location_text(const Json& location, const char* key) {
  if (location.is_object()) {
    if (const auto it = location.find(key); it != location.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

bool location_has_text(const Json& location, const char* key) {
  if (!location.is_object()) return false;
  const auto it = location.find(key);
  return it != location.end() && it->is_string();
}

std::string unquote_os_release(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char quote = v.front();
    v = v.substr(1, v.size() - 2);
    if (quote == '\'') return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<std::string> locale_name(const orv_core::envvar::Lookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env(name);
    if (!value || value->empty() || !orv_core::utf8::is_valid(*value)) continue;
    std::string tag = value->substr(0, value->find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (!tag.empty()) return tag;
  }
  return std::nullopt;
}

std::optional<std::string> host_name() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  const std::string name(buf.data());
  if (name.empty() || !orv_core::utf8::is_valid(name)) return std::nullopt;
  return name;
}

std::string os_description(std::optional<std::string_view> os_release, std::string_view kernel_name,
                           std::string_view kernel_release) {
  std::string pretty, name, version;
  if (os_release) {
    std::istringstream in{std::string(*os_release)};
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      std::string value = unquote_os_release(orv_core::utf8::trim_white_space(std::string_view(line).substr(eq + 1)));
      if (key == "PRETTY_NAME") pretty = std::move(value);
      if (key == "NAME") name = std::move(value);
      if (key == "VERSION") version = std::move(value);
    }
  }
  std::string distro = !pretty.empty() ? pretty : version.empty() ? name : name + " " + version;
  std::string kernel = fmt::format("{} {}", kernel_name, kernel_release);
  return distro.empty() ? kernel : distro + "; " + kernel;
}

std::string os_description() {
  auto release = read_text("/etc/os-release");
  if (!release) release = read_text("/usr/lib/os-release");
  struct utsname u {};
  if (::uname(&u) != 0) return os_description(release, "Linux", "");
  return os_description(release, u.sysname, u.release);
}

std::string_view build_profile() {
#ifdef NDEBUG
  return "release";
#else
  return "debug";
#endif
}

std::string system_txt(const SystemFacts& f) {
  std::string out;
  const auto line = [&](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("Varnhelm system information");
  line(fmt::format("app: Varnhelm {} ({} build, {} {})", f.version, build_profile(), target_os(), target_arch()));
  line(fmt::format("build: {} {} {}", f.build.commit, f.build.time, f.build.channel));
  line(fmt::format("os: {}", note_or(f, "os", target_os())));
  line(fmt::format("arch: {}", target_arch()));
  line(fmt::format("webview: {}", note_or(f, "webview", "unknown")));
  if (const auto scale = f.notes.find("scale"); scale != f.notes.end()) {
    line(fmt::format("display scale: {}", scale->second));
  }
  line(fmt::format("locale: {}", f.locale.value_or("unknown")));

  const std::string dir = location_has_text(f.location, "dir") ? location_text(f.location, "dir")
                                                               : unicode::lossy(f.data_dir.native());
  const std::string reason = location_has_text(f.location, "reason") ? location_text(f.location, "reason")
                                                                     : std::string("unknown");
  const std::string_view described = reason == "env"         ? "custom folder (VARNHELM_USER_DATA)"
                                     : reason == "besideExe" ? "portable (next to the program)"
                                                             : "installed (user data folder)";
  line(fmt::format("data dir: {} (reason: {}; {})", dir, reason, described));
  if (location_has_text(f.location, "renamedFrom")) {
    line(fmt::format("data moved from: {}", location_text(f.location, "renamedFrom")));
  }

  if (f.migration_error) {
    line(fmt::format("migration: vault migration failed: {}", *f.migration_error));
  } else {
    line(fmt::format("migration: {}", f.migration == Migration::MigratedNow ? "vault migrated at this start"
                                      : f.migration == Migration::Recovered ? "vault migration recovered"
                                                                            : "none needed"));
  }

  if (f.os_store) line(fmt::format("os secret store: {}", *f.os_store));

  if (f.policy.active || f.policy.error) {
    std::string text = fmt::format("policy: {}", f.policy.active ? "present" : "unreadable");
    if (f.policy.error) text += fmt::format(" (error: {})", *f.policy.error);
    text += fmt::format(" locked: [{}]", fmt::join(f.policy.locked, ", "));
    line(text);
  } else {
    line("policy: none");
  }

  const bool policy_level = std::find(f.policy.locked.begin(), f.policy.locked.end(), "diagnostics.level") !=
                            f.policy.locked.end();
  line(fmt::format("diagnostic log: level {}{}{}", core::level_debug_name(f.log.level),
                   f.log.env_override ? " (VARNHELM_LOG)" : "", policy_level ? " (policy)" : ""));
  line("settings: see settings-sanitized.json");
  return out;
}

std::string offline_system_txt(const OfflineFacts& f) {
  std::string out;
  const auto line = [&](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("Varnhelm system information (made by --export-diag, the app was not started)");
  line(fmt::format("app: Varnhelm {} ({} {})", f.version, target_os(), target_arch()));
  line(fmt::format("build: {} {} {}", f.build.commit, f.build.time, f.build.channel));
  line(fmt::format("os: {}", f.os));
  line(fmt::format("locale: {}", f.locale.value_or("unknown")));
  const std::string reason = location_has_text(f.location, "reason") ? location_text(f.location, "reason")
                                                                     : std::string("unknown");
  line(fmt::format("data dir: {} (reason: {})", unicode::lossy(f.data_dir.native()), reason));
  line("settings: see settings-sanitized.json");
  return out;
}

std::vector<std::pair<std::string, Json>> sanitized_settings(const Json& settings) {
  std::vector<std::pair<std::string, Json>> out;
  for (auto& [path, value] : orv_core::settings_paths::flatten_settings(settings)) {
    if (dropped(path, value)) continue;
    if (value.is_string() && char_count(value.get_ref<const std::string&>()) > kMaxTextChars) continue;
    if (value.is_array()) {
      out.emplace_back(path, fmt::format("[{} items]", value.size()));
    } else {
      out.emplace_back(path, std::move(value));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string settings_document(const std::optional<Json>& settings, std::uint64_t servers, std::uint64_t groups) {
  Json doc = Json::object();
  if (settings) {
    for (auto& [path, value] : sanitized_settings(*settings)) {
      orv_core::settings_paths::set_setting_path(doc, path, std::move(value));
    }
  }
  doc.erase("_counts");  // the counts come last, whatever the settings held
  Json counts = Json::object();
  counts["servers"] = servers;
  counts["serverGroups"] = groups;
  doc["_counts"] = std::move(counts);
  return orv_core::jsjson::to_js_value_string(doc);
}

}  // namespace orv_diag::sysinfo
