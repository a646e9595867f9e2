// The data-folder lock and owner-only access. Only one program instance may
// work on a data folder: it holds an exclusive lock on the file ".lock" inside
// it for as long as it runs. Folders made for a profile are opened to their
// owner alone. On this platform the owner text is the decimal uid.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orv_core::winsys {

inline constexpr std::string_view kLockFile = ".lock";

// An exclusive lock on a data folder's ".lock", held until destruction. The
// file itself stays in the folder.
class DataLock {
 public:
  explicit DataLock(int fd) : fd_(fd) {}
  DataLock(DataLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataLock& operator=(DataLock&& other) noexcept;
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  ~DataLock();

 private:
  int fd_;
};

// Opens (creating, never truncating) and locks the folder's ".lock". Fails
// with std::errc::operation_would_block when another holder has it, also one
// in this process; any other error is the open's.
std::expected<DataLock, std::error_code> lock_data_dir(const std::filesystem::path& dir);

// Whether `error` from lock_data_dir() means that another instance holds the
// folder.
bool is_held_elsewhere(const std::error_code& error);

// Gives the folder mode 0700 when it is a folder owned by the uid in `owner`.
// Answers false for a missing folder, a malformed owner text, another owner or
// a failed change.
bool harden_dir(const std::filesystem::path& dir, std::string_view owner);

// Whether the file system holding the (existing) path keeps owner and
// permission bits: false for FAT and exFAT volumes, nothing when the path does
// not resolve or the file system cannot tell (FUSE).
std::optional<bool> volume_has_acls(const std::filesystem::path& path);

// The owner text of the user this process runs as (its effective uid).
std::string current_user_sid();

}  // namespace orv_core::winsys
