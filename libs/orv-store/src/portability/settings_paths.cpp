/*
 * Decides which settings leave a machine in an export, and which program or CA file paths in a
 * value lead nowhere. settings_for_export flattens the settings, filters and cleans them value by
 * value, and builds a new tree from what is left. The rest works in pairs: missing_programs and
 * missing_ai_ca_files list the paths that the caller's exists callback denies, and the without_
 * functions return a copy with such paths taken out. Nothing is kept between calls.
 */
#include "orv_store/portability/settings_paths.hpp"

#include <algorithm>
#include <array>

#include "orv_core/utf8.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::merge {
namespace {

constexpr std::string_view kOneValue = "transferEditorByExt";

constexpr std::array<std::string_view, 34> kDeviceOnly = {
    "logging.dir",           "logging.anchorDir",     "syslog.clientCertFile", "syslog.clientKeyFile",
    "syslog.clientKeyHasPassphrase", "ui.sidebarWidth", "ui.sidebarCollapsed", "ui.zoom",
    "ui.customTitleBar",     "ui.sftpLocalPath",      "ui.sftpLastDownloadDir", "terminal.textLogDir",
    "transferEditor",        "transferEditorByExt",   "transferEditorNoExt",   "editorPrograms",
    "ui.editorLastProgram",  "ui.logGroupBy",         "ui.logSort",            "ui.logDetailOpen",
    "ui.recGroupBy",         "ui.recSort",            "ai.notices.profiles",   "ai.notices.fullText",
    "ai.notices.agent",      "ai.agentProbe",         "ai.notices.mcp",        "ai.mcp.tabScope",
    "ai.mcp.cliPaths",       "ai.mcp.tabBandCollapsed", "guard.notice",        "guard.noticeOff",
    "vault.recoveryNoticeDismissed", "diag.level"};

// Each prefix ends in a dot, so it covers the keys below a setting but not the setting itself:
// "ai.agentProbe" is caught by its own entry in kDeviceOnly, "ai.agentProbe.x" by the prefix.
constexpr std::array<std::string_view, 3> kDevicePrefixes = {"ai.agentProbe.", "ai.mcp.tabScope.",
                                                             "ai.mcp.cliPaths."};

// Members with a secret name inside array elements go too: a profile list
// can carry its keys.
void drop_secrets_in_arrays(Json& value, bool in_array) {
  if (value.is_array()) {
    for (auto& e : value) drop_secrets_in_arrays(e, true);
  } else if (value.is_object()) {
    // in_array stays true all the way down, so an object nested deeper in an array element is
    // cleaned as well. Outside arrays nothing is removed here; settings_for_export has already
    // tested the value as a whole with is_secret_setting.
    if (in_array) {
      auto& members = value.get_ref<Json::object_t&>();
      for (auto it = members.begin(); it != members.end();) {
        // Numbers, booleans and null stay even under a secret name; strings, arrays and objects
        // are erased.
        const bool secret = !it->second.is_null() && !it->second.is_boolean() && !it->second.is_number() &&
                            is_secret_name(it->first);
        it = secret ? members.erase(it) : std::next(it);
      }
    }
    for (auto& [key, member] : value.items()) drop_secrets_in_arrays(member, in_array);
  }
}

// Accepts Unix, UNC and drive paths whatever the platform. "C:\x" passes; "C:x" and "C:" do not.
bool is_absolute(std::string_view s) {
  if (s.starts_with("/") || s.starts_with("\\\\")) return true;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return s.size() >= 3 && letter(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

bool is_program_path(std::string_view path) {
  return path == "transferEditor" || path == "transferEditorNoExt" || path == "ui.editorLastProgram";
}

const std::string* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_device_only(std::string_view path) {
  return std::find(kDeviceOnly.begin(), kDeviceOnly.end(), path) != kDeviceOnly.end() ||
         std::any_of(kDevicePrefixes.begin(), kDevicePrefixes.end(),
                     [&](std::string_view p) { return path.starts_with(p); });
}

Json settings_for_export(const Json& settings, bool include_device) {
  Json out = Json::object();
  for (auto& [path, value] : flatten_settings(settings)) {
    if (!include_device && is_device_only(path)) continue;
    // Asking for device settings does not lift this test: secrets are left out with either value
    // of include_device.
    if (is_secret_setting(path, value)) continue;
    if (!include_device && path == "ai.profiles" && value.is_array()) value = ai_profiles_without_ca_file(std::move(value));
    drop_secrets_in_arrays(value, false);
    set_setting_path(out, path, std::move(value));
  }
  return out;
}

Json ai_profiles_without_ca_file(Json profiles) {
  if (profiles.is_array()) {
    for (auto& p : profiles) {
      if (p.is_object()) p.erase("caFile");
    }
  }
  return profiles;
}

// Returns the program text that could not be found, or nothing when the command is blank, relative
// or found. A bare name such as vim is not judged, because exists is asked about absolute paths
// only.
std::optional<std::string> missing_program(std::string_view command, const PathExists& exists) {
  const std::string_view text = orv_core::utf8::trim_white_space(command);
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    const std::string_view rest = text.substr(1);
    // Arguments behind the closing quote are cut off. Without a closing quote, find gives npos and
    // the whole rest counts as the program.
    const std::string program(rest.substr(0, rest.find('"')));
    if (program.empty() || !is_absolute(program) || exists(program)) return std::nullopt;
    return program;
  }
  const std::string whole(text);
  // The whole text is tried before it is split, so an unquoted path with spaces, such as /opt/my
  // ed, is recognised when it exists.
  if (!is_absolute(whole) || exists(whole)) return std::nullopt;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end;
    // decode_next moves next past one character, and end follows only if that was not white space,
    // so end stops right after the first word: /opt/ed --wait gives /opt/ed.
    if (orv_store::text::is_unicode_ws(orv_store::text::decode_next(text, next))) break;
    end = next;
  }
  const std::string word(text.substr(0, end));
  if (word != whole && exists(word)) return std::nullopt;
  // The result is the whole text, arguments included, since nothing tells where the path was meant
  // to end.
  return whole;
}

std::vector<std::string> missing_programs(std::string_view path, const Json& value, const PathExists& exists) {
  std::vector<std::string> out;
  const auto check = [&](const std::string& command) {
    if (auto m = missing_program(command, exists)) out.push_back(std::move(*m));
  };
  if (path == "editorPrograms" && value.is_array()) {
    for (const auto& e : value) {
      if (const std::string* p = text_member(e, "path")) check(*p);
    }
  } else if (path == kOneValue && value.is_object()) {
    for (const auto& [ext, command] : value.items()) {
      if (command.is_string()) check(command.get_ref<const std::string&>());
    }
  } else if ((path == "editorPrograms" || path == kOneValue || is_program_path(path)) && value.is_string()) {
    check(value.get_ref<const std::string&>());
  }
  return out;
}

Json without_missing_programs(std::string_view path, const Json& value, const PathExists& exists) {
  if (path == "editorPrograms" && value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) {
      const std::string* p = text_member(e, "path");
      if (p == nullptr || !missing_program(*p, exists)) out.push_back(e);
    }
    return out;
  }
  if (path == kOneValue && value.is_object()) {
    Json out = Json::object();
    for (const auto& [ext, command] : value.items()) {
      if (!command.is_string() || !missing_program(command.get_ref<const std::string&>(), exists)) out[ext] = command;
    }
    return out;
  }
  // path plays no part in this case: a string under any setting is emptied when its program is
  // missing, so callers should pass program settings.
  if (value.is_string() && missing_program(value.get_ref<const std::string&>(), exists)) return "";
  return value;
}

std::vector<std::string> missing_ai_ca_files(const Json* profiles, const PathExists& exists) {
  std::vector<std::string> out;
  if (profiles == nullptr || !profiles->is_array()) return out;
  for (const auto& p : *profiles) {
    const std::string* ca = text_member(p, "caFile");
    // Unlike program paths, a relative path is passed to exists too; an empty one counts as not
    // set.
    if (ca != nullptr && !ca->empty() && !exists(*ca)) out.push_back(*ca);
  }
  return out;
}

Json without_missing_ai_ca_files(const Json& value, const PathExists& exists) {
  if (!value.is_array()) return value;
  Json out = value;
  for (auto& p : out) {
    const std::string* ca = text_member(p, "caFile");
    // The profile itself stays. ca points into p, so it must not be read after the erase.
    if (ca != nullptr && !ca->empty() && !exists(*ca)) p.erase("caFile");
  }
  return out;
}

}  // namespace orv_store::portability::merge
