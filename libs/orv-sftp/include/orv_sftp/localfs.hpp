// The local side of the file browser: the absolute-path rule, the user texts
// of local errors, the home folder and roots, and the local panel's listing,
// folder creation, deletion and rename. Nothing keeps state.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_sftp/entry.hpp"
#include "orv_sftp/op_error.hpp"

namespace orv_sftp::localfs {

using names::OpError;

// Whose path rules apply. The Windows rules are pure text functions, so they
// hold on every host.
enum class Platform { posix, windows };
#ifdef _WIN32
inline constexpr Platform native = Platform::windows;
#else
inline constexpr Platform native = Platform::posix;
#endif

// The path rebuilt lexically (`.` dropped, `..` removing the last name,
// nothing above the root; links not resolved, the disk not touched), or
// "be.sftp.local.absoluteRequired" when it is empty, holds NUL or is not
// absolute. POSIX: a leading "/". Windows: a drive letter with a separator, a
// UNC share or a verbatim or device prefix; the result uses `\`.
std::expected<std::string, OpError> require_abs(std::string_view path, Platform platform = native);

// The user text of a local failure, followed by ": path" when a path is
// given; the code "permission_denied" for EACCES and EPERM.
OpError local_error(const std::error_code& error, std::string_view path = {});

// "ENOENT: no such file or directory, open 'path'" for the five errors it
// knows; any other error gives its own text alone.
std::string node_io_message(const std::error_code& error, std::string_view operation,
                            std::string_view path);

// $HOME when set, valid UTF-8 and not empty; otherwise "/".
std::string home();

// The roots the local panel offers: "/".
std::vector<std::string> roots();

// Last modification in milliseconds since 1970 with the sub-millisecond
// fraction kept; 0 for a time before 1970.
double mtime_ms(const struct stat& metadata);

// The folder's entries by lstat, sorted by names::compare_entries.
std::expected<DirListing, OpError> list(std::string_view path);

// Creates exactly that folder; its parent must exist.
std::expected<void, OpError> mkdir(std::string_view path);

// Deletes the paths in order (folders with their contents, links as links).
// Every path is checked first: nothing is deleted when one is not absolute
// or is the root.
std::expected<void, OpError> remove(const std::vector<std::string>& paths);

// Renames or moves an item; an existing destination is never replaced.
std::expected<void, OpError> rename(std::string_view from, std::string_view to);

}  // namespace orv_sftp::localfs
