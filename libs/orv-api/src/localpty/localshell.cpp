#include "orv_api/localshell.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "orv_api/localpty.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

extern char** environ;

namespace orv_api::localshell {

namespace {

constexpr std::size_t kMaxWslName = 128;

std::string win_join(std::string base, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    base += p;
  }
  return base;
}

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) orv_core::utf8::append(out, c);
  return out;
}

std::u32string trim_points(std::u32string s, bool zero_and_bom) {
  auto strip = [&](char32_t c) { return is_space(c) || (zero_and_bom && (c == 0 || c == 0xFEFF)); };
  while (!s.empty() && strip(s.front())) s.erase(s.begin());
  while (!s.empty() && strip(s.back())) s.pop_back();
  return s;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
  }
  std::string out;
  const std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      orv_core::utf8::append(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      orv_core::utf8::append(out, 0xFFFD);
    } else {
      orv_core::utf8::append(out, u);
    }
  }
  return out;
}

}  // namespace

// ---- This machine -----------------------------------------------------------

std::vector<ShellEntry> unix_shells(const UnixFacts& facts) {
  std::vector<std::string> candidates;
  if (!facts.login_shell.empty()) candidates.push_back(facts.login_shell);
  std::istringstream lines(facts.shells_file);
  for (std::string line; std::getline(lines, line);) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const auto last = line.find_last_not_of(" \t\r");
    candidates.push_back(line.substr(first, last - first + 1));
  }
  std::vector<ShellEntry> out;
  std::set<std::string> seen;
  for (const std::string& path : candidates) {
    if (path.empty() || path.front() != '/' || !orv_core::utf8::is_valid(path)) continue;
    if (!facts.is_executable_file(path)) continue;
    if (!seen.insert(facts.canonical(path)).second) continue;
    const auto slash = path.rfind('/');
    out.push_back(ShellEntry{"path:" + path, path.substr(slash + 1), path, {}});
  }
  return out;
}

std::vector<ShellEntry> detect() {
  UnixFacts facts;
  if (std::ifstream in("/etc/shells"); in) {
    facts.shells_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell) facts.login_shell = pw->pw_shell;
  facts.is_executable_file = [](const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  facts.canonical = [](const std::string& path) {
    std::error_code ec;
    auto c = std::filesystem::canonical(path, ec);
    return ec ? path : c.string();
  };
  return unix_shells(facts);
}

// ---- Windows ----------------------------------------------------------------

std::string windows_dir(const std::function<std::optional<std::string>(const std::string&)>& env) {
  if (auto v = env("SystemRoot")) return *v;
  if (auto v = env("windir")) return *v;
  return "C:\\Windows";
}

bool usable_wsl_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxWslName || name.front() == '-') return false;
  if (!orv_core::utf8::is_valid(name)) return false;
  for (char32_t c : orv_core::utf8::code_points(name)) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0) continue;
    if (c == ' ' || c == '-' || c == '.' || c == '_') continue;
    return false;
  }
  return true;
}

std::vector<ShellEntry> windows_shells(const WindowsFacts& f) {
  std::vector<ShellEntry> out;
  const std::string sys = win_join(f.windows_dir, {"System32"});
  std::optional<std::string> pwsh;
  for (const auto& p : f.program_files) {
    if (auto c = win_join(p, {"PowerShell", "7", "pwsh.exe"}); f.is_file(c)) {
      pwsh = c;
      break;
    }
  }
  if (!pwsh && f.local_app_data) {
    if (auto c = win_join(*f.local_app_data, {"Microsoft", "WindowsApps", "pwsh.exe"}); f.is_file(c)) pwsh = c;
  }
  if (pwsh) out.push_back(ShellEntry{"pwsh", "PowerShell 7", *pwsh, {"-NoLogo"}});
  if (auto c = win_join(sys, {"WindowsPowerShell", "v1.0", "powershell.exe"}); f.is_file(c)) {
    out.push_back(ShellEntry{"powershell", "Windows PowerShell", c, {"-NoLogo"}});
  }
  if (auto c = win_join(sys, {"cmd.exe"}); f.is_file(c)) {
    out.push_back(ShellEntry{"cmd", orv_i18n::Msg("be.api.localshell.cmd").render(), c, {}});
  }
  if (auto wsl = win_join(sys, {"wsl.exe"}); f.is_file(wsl)) {
    for (const auto& name : f.wsl_names) {
      if (!usable_wsl_name(name)) continue;
      out.push_back(ShellEntry{"wsl:" + name, "WSL \u00B7 " + name, wsl, {"-d", name}});
    }
  }
  for (const auto& p : f.program_files) {
    if (auto c = win_join(p, {"Git", "bin", "bash.exe"}); f.is_file(c)) {
      out.push_back(ShellEntry{"gitbash", "Git Bash", c, {"--login", "-i"}});
      break;
    }
  }
  return out;
}

std::vector<std::string> decode_wsl_list(std::string_view bytes) {
  std::string text;
  const bool utf16 = bytes.find('\0') != std::string_view::npos ||
                     (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xFE);
  if (utf16) {
    text = utf16le_to_utf8(bytes);
  } else {
    text = orv_core::utf8::lossy(bytes);
  }
  std::vector<std::string> names;
  std::u32string all = orv_core::utf8::code_points(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != '\r' && all[i] != '\n') continue;
    std::u32string line = trim_points(all.substr(start, i - start), true);
    start = i + 1;
    if (line.empty()) continue;
    bool control = false;
    for (char32_t c : line) control = control || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || utf8_of(line).size() > kMaxWslName) continue;
    if (auto cut = line.find(U" ("); cut != std::u32string::npos) line.erase(cut);
    line = trim_points(std::move(line), false);
    const std::string name = utf8_of(line);
    if (name.empty() || name.starts_with("docker-desktop")) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
  }
  return names;
}

// ---- Environment ------------------------------------------------------------

std::map<std::string, std::string> shell_env(const std::vector<std::pair<std::string, std::string>>& own,
                                             const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> env;
  constexpr std::string_view kOwnPrefix = "VARNHELM_";
  for (const auto& [name, value] : own) {
    std::string upper = name.substr(0, kOwnPrefix.size());
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == kOwnPrefix) continue;
    env[name] = value;
  }
  env["TERM"] = "xterm-256color";
  env["COLORTERM"] = "truecolor";
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::vector<std::pair<std::string, std::string>> process_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

}  // namespace orv_api::localshell
