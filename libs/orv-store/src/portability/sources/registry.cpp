/*
 * Turns saved sessions kept as files in a folder into records of key and value text. The listing,
 * reading and counting paths share one helper that finds the folder and sorts the file names, so
 * reading and counting walk the same order. The folder comes from the environment and the home
 * directory at the time of the call, and nothing is cached between calls. Reading opens the files
 * and applies size and value limits, while counting looks at names and file types alone.
 */
#include "orv_store/portability/sources/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "fileio.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_store::portability::sources::registry {

namespace fs = std::filesystem;

namespace {

using orv_core::ascii::iequal;

bool is_default(std::string_view name) {
  return iequal(name, "Default Settings") || iequal(name, "Default%20Settings");
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The store's valid session names in byte order; nothing when the store
// can't be listed.
std::optional<std::vector<std::string>> session_names(std::string_view path) {
  // The other prefixes that read_sessions recognises end here with nothing, so they are reported
  // as empty rather than unknown.
  if (path != "registry:putty") return std::nullopt;
  const auto folder = putty_sessions_folder();
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that fails midway keeps the names gathered so far instead of giving up on the
    // store.
    if (ec) break;
    std::string name = it->path().filename().string();
    if (orv_core::utf8::is_valid(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool is_registry_path(std::string_view path) { return path.starts_with("registry:"); }

std::optional<fs::path> putty_sessions_folder() {
  if (const char* dir = std::getenv("PUTTYDIR")) return fs::path(dir) / "sessions";
  const auto home = home_dir();
  if (!home) return std::nullopt;
  const fs::path old_dir = *home / ".putty";
  // The old folder wins when it exists, then the XDG one. With neither present the result is still
  // a path under ".putty", so callers must expect a folder that isn't there.
  if (path_exists(old_dir)) return old_dir / "sessions";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path xdg_dir = (xdg && *xdg ? fs::path(xdg) : *home / ".config") / "putty";
  return (path_exists(xdg_dir) ? xdg_dir : old_dir) / "sessions";
}

std::expected<std::vector<RegistrySession>, SourceError> read_sessions(std::string_view path) {
  if (path != "registry:putty" && path != "registry:kitty" && path != "registry:winscp") {
    return std::unexpected(orv_i18n::Msg("be.store.import.registryUnknown").render());
  }
  const auto names = session_names(path);
  if (!names) return std::unexpected(orv_i18n::Msg("be.store.import.registryEmpty").render());
  const fs::path folder = *putty_sessions_folder();
  std::vector<RegistrySession> out;
  // The default settings count toward the limit here, not when counting.
  for (std::size_t i = 0; i < names->size() && i < kMaxSessions; ++i) {
    const std::string& name = (*names)[i];
    if (is_default(name)) continue;
    // Only regular files, never waited on; an unreadable one is passed over.
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a regular file is passed over too, and a
    // failed lookup counts as not regular.
    if (!fs::is_regular_file(fs::symlink_status(folder / name, ec))) continue;
    // Asking for one byte over the limit tells a file of exactly kMaxFileBytes, which is kept,
    // from a longer one, which is dropped whole.
    auto bytes = fileio::read_prefix(folder / name, kMaxFileBytes + 1);
    if (!bytes || bytes->size() > kMaxFileBytes) continue;
    RegistrySession session{name, {}};
    std::size_t taken = 0;
    std::string_view rest = *bytes;
    while (!rest.empty() && taken < kMaxValues) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // The first "=" splits the line, so "a=b=c" stores "b=c" under "a". Lines without one don't
      // use up kMaxValues, but a repeated key does, and its last value stays.
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      ++taken;
      session.values[orv_core::utf8::lossy(line.substr(0, eq))] = orv_core::utf8::lossy(line.substr(eq + 1));
    }
    out.push_back(std::move(session));
  }
  return out;
}

std::size_t count_sessions(std::string_view path) {
  const auto names = session_names(path);
  if (!names) return 0;
  const fs::path folder = *putty_sessions_folder();
  std::size_t count = 0;
  for (const std::string& name : *names) {
    if (count == kMaxSessions) break;
    std::error_code ec;
    // The contents aren't opened, so an oversized or unreadable file counts here although
    // read_sessions leaves it out.
    if (!is_default(name) && fs::is_regular_file(fs::symlink_status(folder / name, ec))) ++count;
  }
  return count;
}

}  // namespace orv_store::portability::sources::registry
