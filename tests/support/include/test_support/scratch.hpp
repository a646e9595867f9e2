// A fresh folder for one test under the system's temporary folder, removed
// with everything inside when it goes, and the small file helpers the tests
// read and write it with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class ScratchDir {
 public:
  // The folder's name starts with `prefix` (by default the test program's
  // name, so a folder left behind by a crash says who made it). Throws
  // std::runtime_error when no folder can be made: the test then fails.
  explicit ScratchDir(std::string_view prefix = {});
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The file's lines without their line ends.
std::vector<std::string> read_lines(const std::filesystem::path& path);
// Replaces the file's content, making its parent folders when missing.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The permission bits (0777 mask); 0 when the file does not exist.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace test_support
