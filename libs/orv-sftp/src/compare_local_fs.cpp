// The local compare side on POSIX: lstat-based listings and digests of
// regular files only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "compare_hash.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_core/utf8.hpp"
#include "orv_sftp/compare/fs.hpp"

namespace orv_sftp::compare {
namespace {

// Takes errno as the failed call left it, so it must be read before another call can change it.
// Codes without a case of their own become Kind::Other, with the system's text as message.
ReadError local_error(int code) {
  ReadError::Kind kind = ReadError::Kind::Other;
  switch (code) {
    case ENOENT: kind = ReadError::Kind::NotFound; break;
    case EACCES:
    case EPERM: kind = ReadError::Kind::PermissionDenied; break;
    case ENOTDIR: kind = ReadError::Kind::NotFolder; break;
    default: break;
  }
  return ReadError{std::generic_category().message(code), kind};
}

// Names that are not UTF-8 are shown with U+FFFD, as the rows are text.
std::string display_name(std::string_view bytes) {
  // Valid names pass through byte for byte. A repaired name cannot be turned back into the bytes
  // on disk.
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    orv_core::utf8::append(out, orv_core::utf8::decode_at(bytes, i, len));
    i += len;
  }
  return out;
}

// Milliseconds with a fraction: 1 s and 500000000 ns give 1000 + 500 = 1500. classify in the merge
// code relies on this unit.
double mtime_of(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

FileKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return FileKind::Link;
  if (S_ISDIR(mode)) return FileKind::Dir;
  if (S_ISREG(mode)) return FileKind::File;
  return FileKind::Other;  // fifos, sockets, devices: never opened
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

class LocalCompareFs final : public CompareFs {
 public:
  ReadResult<std::vector<RawEntry>> readdir(std::string_view path) override {
    std::string folder(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(local_error(errno));
    // The descriptor belongs to the DIR stream and is closed with it, so it must not be closed
    // here. Looking names up relative to it ties them to the folder that was opened, even if its
    // path is renamed meanwhile.
    const int dfd = ::dirfd(dir.get());
    std::vector<RawEntry> out;
    for (;;) {
      errno = 0;
      const dirent* ent = ::readdir(dir.get());
      if (ent == nullptr) break;  // an enumeration failure ends the listing as far as it got
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished or unreadable
      const FileKind kind = kind_of(st.st_mode);
      // A folder's own size depends on the file system, so it is reported as 0. The kind comes
      // from the entry itself, so a link stays a Link whatever it points to.
      out.push_back(RawEntry{display_name(name), kind == FileKind::Dir ? 0 : static_cast<std::uint64_t>(st.st_size),
                             mtime_of(st), kind});
    }
    return out;
  }

  std::string join(std::string_view base, std::string_view name) const override {
    // An absolute name replaces the base. Otherwise "/a" and "b" give "/a/b", "/" and "b" give
    // "/b", and an empty base gives the name alone.
    if (!name.empty() && name.front() == '/') return std::string(name);
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
  }

  unsigned concurrency() const override { return kLocalConcurrency; }

  ReadResult<std::string> sha256(std::string_view path, std::stop_token cancel) override {
    // No link is followed and a fifo swapped in cannot block the open.
    std::string file(path);
    orv_core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(local_error(errno));
    struct stat st {};
    // The check is made on the open descriptor, so the file tested is the same one that is read
    // afterwards, even if the path changes in between.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(local_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{"not a regular file", ReadError::Kind::Other});
    // One buffer serves all reads. Each view handed to hash_stream is overwritten by the next
    // read, so it must be consumed first.
    std::string buffer(detail::kHashBuffer, '\0');
    return detail::hash_stream(
        [&]() -> ReadResult<std::string_view> {
          for (;;) {
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            // At end of file n is 0, and the resulting empty view is what ends hash_stream.
            if (n >= 0) return std::string_view(buffer.data(), static_cast<std::size_t>(n));
            // A read interrupted by a signal is tried again; other errors end the digest.
            if (errno != EINTR) return std::unexpected(ReadError{std::generic_category().message(errno), ReadError::Kind::Other});
          }
        },
        cancel);
  }
};

}  // namespace

std::shared_ptr<CompareFs> local_fs() { return std::make_shared<LocalCompareFs>(); }

}  // namespace orv_sftp::compare
