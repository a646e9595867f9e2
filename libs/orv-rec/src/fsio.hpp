// File-system steps shared by the recorder's modules: owner-only folders and
// files, whole writes, and opening only regular files (a FIFO or device
// named like a recording must never block a listing or a search).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "orv_core/fd_write.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_rec::fsio {

// Creates the folder and each missing parent with mode 0700; existing levels
// keep their mode. ENOTDIR when a level exists and is not a folder.
std::error_code make_dirs(const std::filesystem::path& dir);

using orv_core::write_all;

// After a failed write of `lines` (whole lines) that began at offset `base`:
// cuts the file back to the end of the last line that reached it whole, so
// that a reader never meets half a line, and leaves the offset there. The
// file's size tells how far the write got. Returns the new end.
std::expected<std::uint64_t, std::error_code> cut_to_whole_line(int fd, std::uint64_t base,
                                                                std::string_view lines);

// Opens for reading without following a final link and without blocking, and
// refuses anything but a regular file (EINVAL for FIFOs, devices; ELOOP for
// links; EISDIR for folders).
std::expected<orv_core::UniqueFd, std::error_code> open_regular(const std::filesystem::path& path);

struct EntryInfo {
  bool regular = false;         // a regular file, not a link or folder
  std::uint64_t size = 0;
  double modified_ms = 0;       // last-write time, sub-millisecond kept
  double created_ms = 0;        // birth time; 0 when the file system has none
};

// The entry's metadata without following links.
std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path);

}  // namespace orv_rec::fsio
