// Finding the installed password-manager programs, and pinning the one the
// user chose to a profile with its stamp.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "orv_core/paths.hpp"
#include "orv_core/utf8.hpp"
#include "orv_extpm/manager.hpp"

namespace orv_extpm::manager {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<fs::path> search_folders() {
  std::vector<fs::path> out;
  if (const auto path = env("PATH"))
    for (const auto& entry : orv_core::paths::split_list(*path, ':'))
      if (fs::path(entry).is_absolute()) out.emplace_back(entry);
  for (const char* fixed : {"/usr/bin", "/usr/local/bin", "/snap/bin", "/opt/homebrew/bin"}) out.emplace_back(fixed);
  auto home = env("HOME");
  if (!home) home = env("USERPROFILE");
  if (home) {
    out.push_back(fs::path(*home) / ".npm-global" / "bin");
    out.push_back(fs::path(*home) / ".local" / "bin");
  }
  const auto under = [&](const char* var, std::initializer_list<const char*> parts) {
    if (const auto base = env(var)) {
      fs::path p(*base);
      for (const char* part : parts) p /= part;
      out.push_back(std::move(p));
    }
  };
  under("APPDATA", {"npm"});
  under("LOCALAPPDATA", {"Microsoft", "WinGet", "Links"});
  under("LOCALAPPDATA", {"Programs", "Bitwarden CLI"});
  under("ProgramFiles", {"1Password CLI"});
  under("ProgramFiles", {"Bitwarden CLI"});
  under("ProgramFiles(x86)", {"1Password CLI"});
  under("ProgramFiles(x86)", {"Bitwarden CLI"});
  return out;
}

// With links followed, a file that is neither a folder nor a link.
bool is_program_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

}  // namespace

std::vector<fs::path> ExtPmManager::detect_cli(ProviderKind kind) {
  static const std::vector<const char*> kBitwarden{"bw", "bw.exe", "bw.cmd"};
  static const std::vector<const char*> kOnePassword{"op", "op.exe"};
  const auto& names = kind == ProviderKind::Bitwarden ? kBitwarden : kOnePassword;
  std::vector<fs::path> found;
  for (const auto& folder : search_folders()) {
    for (const char* name : names) {
      fs::path candidate = folder / name;
      if (!is_program_file(candidate)) continue;
      if (std::find(found.begin(), found.end(), candidate) == found.end()) found.push_back(std::move(candidate));
    }
  }
  return found;
}

Result ExtPmManager::set_cli_path(const std::string& profile_id, const fs::path& program) {
  using Code = ExtPmError::Code;
  if (!types::is_valid_profile_id(profile_id)) return std::unexpected(ExtPmError::failed("badId"));
  const ExtPmPolicy rules = policy();
  const ProfilesFile f = load();
  const auto found = std::find_if(f.profiles.begin(), f.profiles.end(),
                                  [&](const ExtPmProfile& p) { return p.id == profile_id; });
  if (found == f.profiles.end()) return std::unexpected(ExtPmError(Code::NotFound));
  if (rules.cli_paths.contains(found->provider) || !rules.allows(found->provider))
    return std::unexpected(ExtPmError(Code::PolicyBlocked));
  auto stamp = runner::check_cli(program);
  if (!stamp) return std::unexpected(stamp.error());
  const std::string text = program.native();
  if (!orv_core::utf8::is_valid(text)) return std::unexpected(ExtPmError(Code::UnsafeCli));
  return update([&](ProfilesFile& file) -> Result {
    const auto p = std::find_if(file.profiles.begin(), file.profiles.end(),
                                [&](const ExtPmProfile& q) { return q.id == profile_id; });
    if (p == file.profiles.end()) return std::unexpected(ExtPmError(Code::NotFound));
    p->cli_path = text;
    file.cli_stamps[profile_id] = *stamp;
    return {};
  });
}

}  // namespace orv_extpm::manager
