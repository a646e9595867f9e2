// The record of one folder item as both file panes show it, the listing that
// carries them, and the engine's rule for writing doubles into JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_sftp {

enum class FileKind : std::uint8_t { File, Dir, Link, Other };

// "file", "dir", "link" or "other".
std::string_view as_str(FileKind kind);

struct FileEntry {
  std::string name;
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;  // 0 for folders
  double mtime = 0;        // milliseconds since 1970
  std::uint32_t mode = 0;  // permission bits only (<= 07777)
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<bool> link_to_dir;

  // A folder, or a link whose target is a folder.
  bool folder_like() const { return kind == FileKind::Dir || (kind == FileKind::Link && link_to_dir == true); }
};

struct DirListing {
  std::string path;
  std::vector<FileEntry> entries;
};

// Keys in field order; absent optionals are left out; "size" and "mode" are
// exact integers, "mtime" goes through ser_num.
orv_core::Json to_json(const FileEntry& entry);
orv_core::Json to_json(const DirListing& listing);

// null when not finite; an integer when whole and below 2^53 in magnitude
// (-0 gives 0); otherwise the double.
orv_core::Json ser_num(double value);
orv_core::Json ser_opt_num(std::optional<double> value);

}  // namespace orv_sftp
