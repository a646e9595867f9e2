/*
 * Wraps POSIX file calls for making folders, cutting files back, opening them and reading their
 * metadata, and returns failures as errno-style error codes. The functions share no state;
 * cut_to_whole_line works on a descriptor the caller keeps, while open_regular hands over a new
 * one.
 */
#include "fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv_rec::fsio {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

double ms_of(const struct statx_timestamp& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

std::error_code make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code{} : std::error_code(ENOTDIR, std::system_category());
  }
  if (errno != ENOENT) return last_error();
  const auto parent = dir.parent_path();
  // The root is its own parent, and a bare relative name has an empty one; both end the recursion.
  if (!parent.empty() && parent != dir) {
    if (auto ec = make_dirs(parent)) return ec;
  }
  // Another process may create the folder after the check above, so EEXIST is accepted and the
  // second stat decides whether it is a folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  if (::stat(dir.c_str(), &st) != 0) return last_error();
  return S_ISDIR(st.st_mode) ? std::error_code{} : std::error_code(ENOTDIR, std::system_category());
}

std::expected<std::uint64_t, std::error_code> cut_to_whole_line(int fd, std::uint64_t base,
                                                                std::string_view lines) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t end = std::min(base, size);
  // With base 100, lines "ab\ncd\n" and size 105, five bytes arrived, the last line feed among
  // them is at 2, and the end becomes 103.
  if (size > base) {
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size - base, lines.size()));
    const auto nl = lines.substr(0, got).rfind('\n');
    if (nl != std::string_view::npos) end = base + nl + 1;
  }
  if (end != size && ::ftruncate(fd, static_cast<off_t>(end)) != 0) return std::unexpected(last_error());
  // Truncating does not move the offset; without the seek the next write could leave a gap of zero
  // bytes.
  if (::lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0) return std::unexpected(last_error());
  return end;
}

std::expected<orv_core::UniqueFd, std::error_code> open_regular(const std::filesystem::path& path) {
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  // The type is checked on the open descriptor, so a path swapped meanwhile cannot change the
  // answer.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::system_category()));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    return std::unexpected(last_error());
  }
  EntryInfo info;
  info.regular = S_ISREG(sx.stx_mode);
  info.size = sx.stx_size;
  info.modified_ms = ms_of(sx.stx_mtime);
  // The mask tells whether the file system supplied a birth time; otherwise created_ms stays 0.
  if (sx.stx_mask & STATX_BTIME) info.created_ms = ms_of(sx.stx_btime);
  return info;
}

}  // namespace orv_rec::fsio
