/*
 * Copies single regular files and works out names next to a path. copy_file() works on open
 * descriptors once both files are opened, returns the first error it meets, and leaves a partly
 * written destination in place for the caller to handle. The name helpers work on path text alone
 * and don't touch the disk.
 */
#include "tree_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "orv_core/fd_write.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_core::tree_io {
namespace {

}  // namespace

// Must be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          Existing existing, bool keep_mtime) {
  // O_NOFOLLOW makes a symlink as the last path component an error.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);

  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= existing == Existing::Fail ? O_EXCL : O_TRUNC;
  const mode_t mode = st.st_mode & 0777;
  UniqueFd out(::open(to.c_str(), flags, mode));
  if (out.get() < 0) return last_error();

  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    if (auto ec = write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) return ec;
  }
  // The creation mode went through the umask; the copy keeps the source's bits.
  if (::fchmod(out.get(), mode) != 0) return last_error();
  // Done after the last write, which would move the time again. UTIME_OMIT leaves the access time
  // alone.
  if (keep_mtime) {
    const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out.get(), times.data());
  }
  // Closing can report a delayed write error, so its result decides the copy.
  return out.close();
}

std::string last_name(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = std::filesystem::path(text).filename().string();
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

std::filesystem::path sibling_with_suffix(const std::filesystem::path& path,
                                          std::string_view suffix) {
  const std::string name = last_name(path);
  if (name.empty()) return path / std::string(suffix);
  // Without trimming, parent_path() of "/a/b/" is "/a/b" and the result would land inside the
  // directory.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).parent_path() / (name + std::string(suffix));
}

}  // namespace orv_core::tree_io
