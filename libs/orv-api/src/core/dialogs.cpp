/*
 * Answers small questions about links, files and language choice. Link and file-name tests work on
 * the text alone, while is_runnable_file may also ask the file system for mode bits. Locale text
 * flows from the environment through system_locale into language_of_locale, which answers ko or
 * en. Letter case is folded for ASCII only, so results do not depend on the process locale.
 */
#include "orv_api/dialogs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace orv_api::dialogs {

namespace {

constexpr std::array<std::string_view, 32> kRunnable{
    "exe", "com", "bat", "cmd",  "msi", "msp", "scr", "pif",      "ps1",     "psm1", "vbs",
    "vbe", "js",  "jse", "wsf",  "wsh", "hta", "cpl", "lnk",      "reg",     "jar",  "app",
    "command", "sh", "bash", "run", "bin", "appimage", "desktop", "py", "pl", "rb"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_trim_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// False for any character below U+0021 or from U+007F to U+009F, and for text
// that is not UTF-8.
bool printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x21 || c == 0x7F) return false;
    if (c < 0x80) continue;
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // 0xC2 0x85 is U+0085, a control character, and fails here; 0xC2 0xA0 passes.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    i += len - 1;
  }
  return true;
}

}  // namespace

std::string_view os_description(orv_core::Platform platform) {
  switch (platform) {
    case orv_core::Platform::Windows:
      return "windows";
    case orv_core::Platform::MacOs:
      return "macos";
    case orv_core::Platform::Linux:
      break;
  }
  return "linux";
}

std::string_view os_description() { return os_description(orv_core::Platform::Linux); }

// Case and outer blanks are ignored: KO_kr.UTF-8 gives ko, while kok gives en because a hyphen or
// underscore must follow ko.
std::string_view language_of_locale(std::optional<std::string_view> locale) {
  if (!locale) return "en";
  std::string_view s = *locale;
  while (!s.empty() && is_trim_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trim_space(s.back())) s.remove_suffix(1);
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  if (l == "ko" || l.starts_with("ko-") || l.starts_with("ko_")) return "ko";
  return "en";
}

// The first non-empty variable wins, in POSIX order of precedence; an empty one counts as unset.
std::optional<std::string> system_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::string_view system_language() {
  const auto locale = system_locale();
  return language_of_locale(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
}

// Accepts http and https links with a non-empty host. If user@host:8080/x follows the scheme, the
// authority is user@host:8080, the part up to the last @ is dropped, and the host is cut at the
// colon.
bool is_openable_link(std::string_view link) {
  if (!printable(link)) return false;
  const std::size_t sep = link.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = link.substr(0, sep);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return false;
  std::string_view authority = link.substr(sep + 3);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  // A bracketed IPv6 host contains colons itself, so it ends at the closing bracket.
  if (authority.starts_with('[')) {
    host = authority.substr(1);
    host = host.substr(0, std::min(host.find(']'), host.size()));
  } else {
    host = authority.substr(0, std::min(authority.find(':'), authority.size()));
  }
  return !host.empty();
}

// Judges the text after the last dot: run.SH matches, a trailing dot gives no extension, and
// dir.app/readme fails because the dot belongs to a directory.
bool is_executable_ext(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.find_first_of("/\\") != std::string_view::npos) return false;
  return std::any_of(kRunnable.begin(), kRunnable.end(),
                     [&](std::string_view known) { return iequals(ext, known); });
}

// A known extension is enough, even if no such file exists. Otherwise stat follows symlinks, and a
// regular file with at least one execute bit counts; the regular-file test keeps out directories,
// whose execute bits mean search permission.
bool is_runnable_file(const std::filesystem::path& path) {
  if (is_executable_ext(path.native())) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace orv_api::dialogs
