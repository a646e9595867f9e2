/*
 * Does the system-level work on a data directory: taking an exclusive lock, restricting
 * permissions and asking whether its volume supports access rights. DataLock owns the locked file
 * descriptor, so the lock lasts as long as that object.
 */
#include "orv_core/winsys.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "tree_io.hpp"

namespace orv_core::winsys {
namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;

}  // namespace

// Closing the old descriptor gives up the lock held so far. Setting the other one to -1 leaves a
// single owner, so the descriptor is not closed twice.
DataLock& DataLock::operator=(DataLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataLock::~DataLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<DataLock, std::error_code> lock_data_dir(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / std::string(kLockFile);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(tree_io::last_error());
  // The object takes over fd before flock() is tried, so the error return below closes it too.
  DataLock lock(fd);
  // flock() locks the open file description, so a second open in this same
  // process is refused as well.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(tree_io::last_error());
  }
  return lock;
}

bool is_held_elsewhere(const std::error_code& error) {
  return error == std::errc::operation_would_block;
}

// owner must be a decimal user id with nothing after it. Check and change go through one
// descriptor, so both act on the same directory even if the path is renamed meanwhile.
bool harden_dir(const std::filesystem::path& dir, std::string_view owner) {
  uid_t uid = 0;
  const char* end = owner.data() + owner.size();
  const auto [ptr, ec] = std::from_chars(owner.data(), end, uid);
  if (owner.empty() || ec != std::errc{} || ptr != end) return false;

  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && st.st_uid == uid && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

std::optional<bool> volume_has_acls(const std::filesystem::path& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  struct statfs sf {};
  if (::statfs(real.c_str(), &sf) != 0) return std::nullopt;
  const long type = static_cast<long>(sf.f_type);
  if (type == kMsdosMagic || type == kExfatMagic) return false;
  // FUSE says nothing about the file system behind it, so the answer stays unknown.
  if (type == kFuseMagic) return std::nullopt;
  return true;
}

std::string current_user_sid() { return std::to_string(::geteuid()); }

}  // namespace orv_core::winsys
