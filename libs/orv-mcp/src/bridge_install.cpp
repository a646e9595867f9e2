/*
 * Copies the bridge program into a per-user folder and removes it again. install() refuses
 * synchronized or roaming locations, hashes the source and checks the folders before it writes
 * anything into them. The copy goes to a temporary file, is hashed again and only then renamed
 * over the final name, so a reader of that name finds the old program or the complete new one. A
 * failure after the temporary file's name is chosen unlinks that file.
 */
#include "orv_mcp/bridge_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "orv_core/datadir.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_mcp/identity.hpp"

namespace orv_mcp::bridge_install {
namespace {

using orv_core::Platform;

// Compared with folder names that went through datadir::comparable, so entries are written in
// lower case.
constexpr std::array<std::string_view, 14> kServices{
    "onedrive",  "dropbox",  "google drive", "googledrive", "icloud", "iclouddrive", "nextcloud",
    "owncloud", "syncthing", "box sync",     "pcloud",      "mega",   "sync.com",    "resilio sync"};

// Accepts "C:\x", "C:/x" and paths that begin with two backslashes. "C:x" is refused, since it
// depends on the drive's current folder.
bool windows_absolute(std::string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && (p[2] == '\\' || p[2] == '/');
  return drive || p.starts_with("\\\\");
}

// Matches the plain name or the name with a suffix, such as "onedrive - work" or "dropbox (old)".
// "megaphone" does not match "mega", because what follows must start with " -" or " (".
bool service_component(const std::string& lower) {
  for (std::string_view name : kServices) {
    if (lower == name) return true;
    if (lower.size() > name.size() + 1 && lower.starts_with(name)) {
      const std::string_view rest = std::string_view(lower).substr(name.size());
      if (rest.starts_with(" -") || rest.starts_with(" (")) return true;
    }
  }
  return false;
}

InstallError io_error(std::string what, int err) {
  return InstallError{ErrorKind::Io, {}, std::move(what) + ": " + std::strerror(err)};
}

// Our own folder, no link, not writable by others.
std::optional<InstallError> check_folder(const fs::path& dir) {
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails the next test as NotRegular.
  if (::lstat(dir.c_str(), &st) != 0) return io_error(dir.string(), errno);
  if (!S_ISDIR(st.st_mode)) return InstallError{ErrorKind::NotRegular, dir, {}};
  if (st.st_uid != ::geteuid()) return InstallError{ErrorKind::Owner, dir, {}};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return InstallError{ErrorKind::Writable, dir, {}};
  return std::nullopt;
}

// Creates the missing folders down to `dir`, each 0700.
std::optional<InstallError> make_folders(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    // An existing entry is accepted here whatever its type, owner or mode; install() runs
    // check_folder() afterwards on the two folders that matter.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return io_error(at.string(), errno);
  }
  return std::nullopt;
}

std::optional<InstallError> copy_to(const fs::path& source, const fs::path& temp) {
  orv_core::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return io_error(source.string(), errno);
  // O_EXCL makes the open fail when the name already exists, so the data goes into a file created
  // by this call.
  orv_core::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!out) return io_error(temp.string(), errno);
  std::vector<char> buffer(65'536);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(source.string(), errno);
    }
    std::size_t done = 0;
    // write() may take fewer bytes than offered, so the rest is offered again. A result of zero is
    // reported as EIO instead of looping forever.
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return io_error(temp.string(), w < 0 ? errno : EIO);
      done += static_cast<std::size_t>(w);
    }
  }
  // The mode given to open() is reduced by the umask; this sets exactly 0700.
  if (::fchmod(out.get(), 0700) != 0) return io_error(temp.string(), errno);
  // The contents reach the disk before install() renames the file, so a crash cannot leave the
  // final name on unwritten data.
  if (::fsync(out.get()) != 0) return io_error(temp.string(), errno);
  // release() gives up ownership first, so the descriptor is closed once and an error from close()
  // can still be reported.
  if (::close(out.release()) != 0) return io_error(temp.string(), errno);
  return std::nullopt;
}

}  // namespace

// On Windows a missing or relative LOCALAPPDATA gives nothing, so no path is built relative to the
// current folder.
std::optional<fs::path> data_home(Platform platform, const orv_core::envvar::Lookup& env) {
  if (platform == Platform::Windows) {
    auto local = env("LOCALAPPDATA");
    if (local && windows_absolute(*local)) return fs::path(*local);
    return std::nullopt;
  }
  return orv_core::paths::local_data_dir_for(platform, env);
}

fs::path bridge_dir(const fs::path& home) { return home / "Varnhelm" / "bin"; }

fs::path bridge_path(const fs::path& home, Platform platform) {
  return bridge_dir(home) / (platform == Platform::Windows ? "varnhelm-mcp.exe" : "varnhelm-mcp");
}

fs::path keys_dir(const fs::path& home) { return home / "Varnhelm" / "mcp"; }


// True when the path lies in the given roaming folder, has "roaming" directly below "appdata", or
// has a component named after a sync service.
bool is_sync_or_roaming(const fs::path& path, const std::optional<fs::path>& roaming) {
  if (roaming && !roaming->empty()) {
    auto r = roaming->begin();
    auto p = path.begin();
    // Compares whole components, so "/a/roam" contains "/a/roam/x" but not "/a/roamer". Reaching
    // the end of the roaming path means everything in it matched.
    while (r != roaming->end() && p != path.end() && *r == *p) {
      ++r;
      ++p;
    }
    if (r == roaming->end()) return true;
  }
  std::string previous;
  for (const auto& part : path) {
    const std::string lower = orv_core::datadir::comparable(part.string());
    if (previous == "appdata" && lower == "roaming") return true;
    if (service_component(lower)) return true;
    previous = lower;
  }
  return false;
}

std::string_view code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::SourceMissing: return "sourceMissing";
    case ErrorKind::Hash: return "hash";
    case ErrorKind::Owner: return "owner";
    case ErrorKind::Writable: return "writable";
    case ErrorKind::SyncFolder: return "syncFolder";
    case ErrorKind::NotRegular: return "notRegular";
    case ErrorKind::Io: return "io";
  }
  return "io";
}

std::string message_key(ErrorKind kind) { return "be.api.mcp.bridge." + std::string(code(kind)); }

std::expected<Installed, InstallError> install(const fs::path& source, const fs::path& home,
                                               const std::optional<Digest>& expected,
                                               const std::optional<fs::path>& roaming) {
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(InstallError{ErrorKind::SourceMissing, source, {}});
  }
  const fs::path copy = bridge_path(home, Platform::Linux);
  if (is_sync_or_roaming(copy, roaming)) return std::unexpected(InstallError{ErrorKind::SyncFolder, copy, {}});
  // Hashed before any folder is created, so a source that fails the expected hash leaves the disk
  // unchanged.
  auto digest = identity::hash_file(source);
  if (!digest) return std::unexpected(InstallError{ErrorKind::Io, {}, digest.error()});
  if (expected && *expected != *digest) return std::unexpected(InstallError{ErrorKind::Hash, source, {}});

  const fs::path dir = bridge_dir(home);
  if (auto e = make_folders(dir)) return std::unexpected(*e);
  // Outer folder first: whoever can write to it could replace the inner one.
  for (const fs::path& folder : {dir.parent_path(), dir}) {
    if (auto e = check_folder(folder)) return std::unexpected(*e);
  }

  struct stat old{};
  // An identical regular file is left in place and reported with false. A link is not followed
  // here, and the rename below replaces the link itself.
  if (::lstat(copy.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (auto same = identity::hash_file(copy); same && *same == *digest) return Installed{copy, *digest, false};
  }

  std::array<std::uint8_t, 6> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return std::unexpected(InstallError{ErrorKind::Io, {}, "no random bytes"});
  }
  // Lies in the target folder so that the rename stays on one file system and is atomic. Six
  // random bytes add 12 hexadecimal digits to the name.
  const fs::path temp = dir / (copy.filename().string() + ".tmp-" + orv_core::hex::encode(random));
  // The error is built before the unlink, so its text keeps the errno of the step that failed.
  auto fail = [&](InstallError e) -> std::expected<Installed, InstallError> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto e = copy_to(source, temp)) return fail(*e);
  // Hashes what was really written, which catches a source that changed after the first hash as
  // well as a bad copy.
  auto copied = identity::hash_file(temp);
  if (!copied) return fail(InstallError{ErrorKind::Io, {}, copied.error()});
  if (*copied != *digest) return fail(InstallError{ErrorKind::Hash, temp, {}});
  if (::rename(temp.c_str(), copy.c_str()) != 0) return fail(io_error(copy.string(), errno));
  // Makes the rename itself durable. The new program is already in place, so a failure here is not
  // reported.
  if (orv_core::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) ::fsync(d.get());
  return Installed{copy, *digest, true};
}

// Deletes the program folder and the keys folder and returns how many direct entries they held; a
// subfolder counts as one. A missing folder or a link is skipped. An error in the second folder
// comes after the first is already gone.
std::expected<std::size_t, std::string> remove(const fs::path& home) {
  std::size_t count = 0;
  for (const fs::path& dir : {bridge_dir(home), keys_dir(home)}) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    fs::remove_all(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  }
  return count;
}

}  // namespace orv_mcp::bridge_install
