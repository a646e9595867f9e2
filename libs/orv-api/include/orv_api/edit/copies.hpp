// The private folder of edit copies: where it lives, the names of its server
// and session folders and copies, the file state the change watch compares,
// the safe creation of folders and copies, and the sweep of old sessions.
//
// Layout: <root>/<server folder>/<first 8 hex digits of the edit id>/<file>.
// The root is "varnhelm/edit" in the user's cache folder, which survives a
// logout (a runtime folder would lose copies not yet uploaded). Every folder
// is 0700 and owned by the user, copies are 0600, and nothing here follows a
// symbolic link planted at one of these paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_core/json.hpp"
#include "orv_sftp/remote_fs.hpp"

namespace orv_api::edit {

inline constexpr std::uint64_t kMaxOpenSize = 104'857'600;  // 100 MiB, accepted
inline constexpr std::size_t kCopyBuffer = 262'144;
inline constexpr std::chrono::seconds kSweepAge{604'800};

// Size and modification time in milliseconds since 1970.
struct Stat {
  std::uint64_t size = 0;
  double mtime = 0;

  // Exact comparison; a NaN time never equals anything.
  bool operator==(const Stat&) const = default;
  // {"size", "mtime"}; the time as an integer when it is whole and below
  // 2^53, null when it is not finite.
  orv_core::Json json() const;
};

// The copy's state without following a link: whole milliseconds, 0 before
// 1970; nothing when it cannot be read.
std::optional<Stat> local_stat(const std::filesystem::path& path);
// Remote seconds times 1000.
Stat remote_stat(const orv_sftp::fs::RStat& st);

// $XDG_CACHE_HOME (when absolute), else ~/.cache, joined with "varnhelm/edit".
std::filesystem::path temp_root();

// The server's display name as a folder name: anything but letters, digits,
// space, "-", "." and "_" becomes "_"; trimmed of white space then dots;
// "server" when empty; at most 60 characters.
std::string safe_dir_name(std::string_view server_name);
// The last part of the remote path when it can name a local file: not empty,
// "." or "..", none of NUL \ * : ? " < > |, at most 200 bytes.
std::optional<std::string> safe_file_name(std::string_view remote_path);

// Makes <root>/<server_dir>/<session>, each missing level 0700. Every level
// from the root down must be a real folder owned by the user (the root is
// narrowed to 0700 when wider); the session folder must not exist yet.
std::expected<std::filesystem::path, std::error_code> make_session_folder(const std::filesystem::path& root,
                                                                          std::string_view server_dir,
                                                                          std::string_view session);

// A new copy opened for writing: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600.
std::expected<int, std::error_code> create_copy(const std::filesystem::path& path);

// Deletes the session folders under the server folders of `root` whose last
// write is more than 7 days before `now`; server folders stay. Links are
// never followed; failures are skipped.
void sweep(const std::filesystem::path& root, std::chrono::system_clock::time_point now);

// Deletes a folder and everything in it without following links; errors
// are ignored.
void remove_folder(const std::filesystem::path& folder);

}  // namespace orv_api::edit
