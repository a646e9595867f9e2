/*
 * Manages the local copies of remote files opened for editing. They lie under a cache root, in one
 * folder per server and below it one per session, with owner-only modes. Server names and remote
 * paths are first turned into local names, then make_session_folder() builds the levels and
 * create_copy() opens the file in the last one. remove_folder() deletes a session, and sweep()
 * clears those left behind. The stat functions bring local and remote files to one form, size and
 * milliseconds.
 */
#include "orv_api/edit/copies.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "orv_core/unique_fd.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::edit {

namespace fs = std::filesystem;
using orv_core::Json;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// A folder of ours: a real folder (not a link) owned by the user.
std::error_code check_own_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  return {};
}

// mkdir 0700 unless it exists; then it must be a folder of ours.
std::error_code ensure_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return check_own_folder(path);
}

// Drops the part below a millisecond: 5 s and 1,999,999 ns give 5001. Times before 1970 become 0.
double ms_of(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1'000'000);
}

}  // namespace

Json Stat::json() const {
  Json out = Json::object();
  out["size"] = size;
  // JSON has no infinity or NaN, hence null. Whole values below 2^53, where a double is still
  // exact, are written as integers: 5001, not 5001.0.
  if (!std::isfinite(mtime)) {
    out["mtime"] = nullptr;
  } else if (std::trunc(mtime) == mtime && std::fabs(mtime) < 9007199254740992.0) {
    out["mtime"] = static_cast<std::int64_t>(mtime);
  } else {
    out["mtime"] = mtime;
  }
  return out;
}

// Uses lstat, so a link reports its own size and time, not those of its target.
std::optional<Stat> local_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stat{static_cast<std::uint64_t>(st.st_size), ms_of(st.st_mtim)};
}

Stat remote_stat(const orv_sftp::fs::RStat& st) {
  // Read as unsigned 32-bit seconds, the time runs from 0 to 4294967295000 ms. It has whole
  // seconds only, while local_stat() keeps milliseconds.
  return Stat{st.size, static_cast<double>(static_cast<std::uint32_t>(st.mtime)) * 1000.0};
}

fs::path temp_root() {
  fs::path base;
  // A relative XDG_CACHE_HOME is passed over, since it would depend on the current folder.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".cache";
  } else {
    base = fs::temp_directory_path();
  }
  return base / "varnhelm" / "edit";
}

// Replaces other characters with "_" and trims the ends: " .prod/db. " becomes " .prod_db. ", then
// ".prod_db." and at last "prod_db".
std::string safe_dir_name(std::string_view server_name) {
  std::u32string chars;
  for (std::size_t i = 0; i < server_name.size();) {
    std::size_t len = 1;
    char32_t c = orv_core::utf8::decode_at(server_name, i, len);
    i += len;
    const bool keep = c == U' ' || c == U'-' || c == U'.' || c == U'_' || alnum(c);
    chars.push_back(keep ? c : U'_');
  }
  auto trim = [&chars](auto drop) {
    std::size_t b = 0;
    std::size_t e = chars.size();
    while (b < e && drop(chars[b])) ++b;
    while (e > b && drop(chars[e - 1])) --e;
    chars = chars.substr(b, e - b);
  };
  trim([](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
  trim([](char32_t c) { return c == U'.'; });
  // The two trims leave " " of " . . "; a name of only dots and spaces is no
  // name at all.
  if (chars.find_first_not_of(U" .") == std::u32string::npos) return "server";
  // Counts code points, so the cut cannot split a UTF-8 sequence.
  if (chars.size() > 60) chars.resize(60);
  std::string out;
  for (char32_t c : chars) orv_core::utf8::append(out, c);
  return out;
}

// Unlike a server name, an unsuitable file name is refused and not altered.
std::optional<std::string> safe_file_name(std::string_view remote_path) {
  const auto slash = remote_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The explicit length 9 is needed because the set starts with a NUL, which would otherwise end
  // it at once.
  if (name.find_first_of(std::string_view("\0\\*:?\"<>|", 9)) != std::string_view::npos) return std::nullopt;
  if (name.size() > 200) return std::nullopt;
  return std::string(name);
}

std::expected<fs::path, std::error_code> make_session_folder(const fs::path& root, std::string_view server_dir,
                                                             std::string_view session) {
  // The levels above the root are the user's own cache folders: made when
  // missing, used as they are otherwise.
  std::error_code ec;
  fs::create_directories(root.parent_path().parent_path(), ec);
  if (ec) return std::unexpected(ec);
  if (auto e = ensure_folder(root.parent_path())) return std::unexpected(e);
  if (auto e = ensure_folder(root)) return std::unexpected(e);
  // A root that existed already may have a wider mode; mkdir's mode applies only to new folders.
  if (::chmod(root.c_str(), 0700) != 0) return std::unexpected(last_error());
  const fs::path server = root / std::string(server_dir);
  if (auto e = ensure_folder(server)) return std::unexpected(e);
  const fs::path folder = server / std::string(session);
  // Here an existing folder is an error, so two sessions cannot share one.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  return folder;
}

std::expected<int, std::error_code> create_copy(const fs::path& path) {
  // O_EXCL makes an existing file or link at this path an error instead of opening it. The caller
  // owns the returned descriptor.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  // The umask may only narrow the mode, never add an execute bit; make it
  // exactly 0600 whatever it was.
  if (::fchmod(fd, 0600) != 0) {
    auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // removes links themselves, never their targets
}

// Deletes entries below the server folders whose own modification time is older than kSweepAge;
// the server folders stay. A root that cannot be opened, such as one not made yet, ends the sweep
// quietly.
void sweep(const fs::path& root, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator servers(root, ec);
  if (ec) return;
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()) - kSweepAge;
  for (const auto& server : servers) {
    // A link in place of a server folder is not entered.
    if (!server.is_directory(ec) || server.is_symlink(ec)) continue;
    fs::directory_iterator sessions(server.path(), ec);
    if (ec) continue;
    for (const auto& entry : sessions) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      if (std::chrono::seconds(st.st_mtim.tv_sec) < limit) remove_folder(entry.path());
    }
  }
}

}  // namespace orv_api::edit
