/*
 * Mounts a tmpfs of a chosen size on a new folder, so that tests can meet a disk that is really
 * full. One filler file takes up the space and is cut or removed to give it back; the mount lasts
 * as long as the object.
 */
#include "test_support/small_disk.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test_support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFiller = ".disk-filler";

}  // namespace

std::expected<std::unique_ptr<SmallDisk>, std::string> SmallDisk::make(std::size_t bytes) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(program_invocation_short_name) + "-disk-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected("cannot make a folder for the disk: " + tmpl);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", tmpl.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Copied before rmdir(), which may change errno.
    const std::string why = ::strerror(errno);
    ::rmdir(tmpl.c_str());
    return std::unexpected("cannot mount a small disk (" + why + "); the fault tests need the right to mount");
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(tmpl));
}

// Detaching works even while files on the disk are still open; the folder can be removed only once
// nothing is mounted on it.
SmallDisk::~SmallDisk() {
  ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

void SmallDisk::fill(std::size_t leave) {
  const fs::path filler = path_ / kFiller;
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
  }
  if (leave > 0) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // A filler of 20480 bytes with 8192 to leave is cut to 12288; one no larger than leave is
    // emptied.
    const off_t keep = size > static_cast<off_t>(leave) ? size - static_cast<off_t>(leave) : 0;
    if (::ftruncate(fd, keep) != 0) {
      // Nothing to give back: the disk stays full.
    }
  }
  ::close(fd);
}

void SmallDisk::free_space() { ::unlink((path_ / kFiller).c_str()); }

std::size_t SmallDisk::free_bytes() const {
  struct statvfs st {};
  if (::statvfs(path_.c_str(), &st) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes.
  return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace test_support
