// The files of a source chosen as one file, a folder or a zip archive, read
// into memory within fixed limits; nothing is written or unpacked to disk.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources {

inline constexpr std::size_t kMaxFiles = 2000;
inline constexpr std::size_t kMaxTotalBytes = 32u * 1024 * 1024;
inline constexpr std::size_t kMaxZipEntries = 8000;
inline constexpr int kMaxFolderLevel = 16;

struct SourceFile {
  std::string path;   // relative, "/" between plain names
  std::string bytes;  // at most 8 MiB, not decoded

  std::string_view name() const;          // after the last "/"
  std::vector<std::string> dirs() const;  // the folder parts
};

struct SourceFiles {
  std::vector<SourceFile> files;      // by path in byte order
  std::vector<std::string> warnings;  // rendered

  static std::expected<SourceFiles, SourceError> read(const std::filesystem::path& path);
  static std::expected<SourceFiles, SourceError> read_dir(const std::filesystem::path& path);
  static std::expected<SourceFiles, SourceError> from_zip(std::string_view bytes);

  // The files whose lower-cased path ends with `ext` (given in lower case).
  std::vector<const SourceFile*> with_ext(std::string_view ext) const;
};

// The path of a zip entry's stored name as a relative path of plain names, or
// nothing for a name that climbs out, is absolute or names a drive.
std::optional<std::string> zip_entry_path(std::string_view stored);

}  // namespace orv_store::portability::sources
