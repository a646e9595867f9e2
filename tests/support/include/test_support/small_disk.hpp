// A filesystem of a few pages of its own, mounted on a fresh folder, so that
// a test fills the disk for real (short writes, then ENOSPC, as a full disk
// answers) and frees it again. Mounting needs the right to mount: tests run
// as root here and in CI; elsewhere make() says why it could not.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

class SmallDisk {
 public:
  // A tmpfs of `bytes` (rounded up to whole pages) mounted on a new folder
  // under the system's temporary folder.
  static std::expected<std::unique_ptr<SmallDisk>, std::string> make(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Takes every free byte but about `leave` with a filler file (hidden, at
  // the top of the disk), so the next writes run out of space.
  void fill(std::size_t leave = 0);
  // Removes the filler: the disk has room again.
  void free_space();
  // Bytes a write can still use.
  std::size_t free_bytes() const;

 private:
  explicit SmallDisk(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace test_support
