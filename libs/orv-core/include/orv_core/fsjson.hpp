// Files that must never be seen half-written. A write goes to a fresh sibling
// "<name>.<pid>.<ms>.<counter>.tmp" created with the given mode, is flushed,
// renamed over the target, and the folder is flushed after the rename. A
// read-only target is never replaced.
#pragma once

#include <sys/types.h>

#include <concepts>
#include <exception>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv_core/error.hpp"
#include "orv_core/json.hpp"

namespace orv_core::fsjson {

inline constexpr mode_t kPrivate = 0600;  // secrets and server data
inline constexpr mode_t kShared = 0644;   // everything else

// The whole file. Errors name `path`; a missing file is_not_found().
std::expected<std::string, error::Error> read_bytes(const std::filesystem::path& path);

// The file's JSON document, or `fallback` when the file does not exist. A
// byte-order mark is not skipped. Errors name `path`.
std::expected<Json, error::Error> read_json_or(const std::filesystem::path& path, Json fallback);

// Writes the value's indented ECMAScript text (no trailing line feed).
std::expected<void, error::Error> write_json_atomic(const std::filesystem::path& path,
                                                    const Json& value, mode_t mode);

// The same for any value nlohmann can convert; a failed conversion is the
// JSON error naming `path`, and nothing is written.
template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Json>)
std::expected<void, error::Error> write_json_atomic(const std::filesystem::path& path,
                                                    const T& value, mode_t mode) {
  Json json;
  try {
    json = Json(value);
  } catch (const std::exception& e) {
    return std::unexpected(error::Error(error::Json{path, e.what()}));
  }
  return write_json_atomic(path, json, mode);
}

// Replaces the file with exactly `bytes`; readers see the old or the new file.
std::expected<void, error::Error> write_bytes_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes, mode_t mode);

// The temporary sibling used for one write (exposed for tests).
std::filesystem::path temp_path_for(const std::filesystem::path& path, long pid,
                                    unsigned long long millis, unsigned long long counter);

struct Sweep {
  std::vector<std::filesystem::path> removed;
  std::vector<std::pair<std::filesystem::path, std::error_code>> failed;
};

enum class Reach { Folder, Tree };  // the folder alone, or with its subfolders

// Removes the temporaries that writes cut short (a kill, a crash) left in
// `dir` (and its subfolders with Reach::Tree): regular files named as
// temp_path_for names them whose writing process is gone. A process counts as
// gone when no process has its id, when it has ended but is not yet reaped,
// or when the process holding the id now started after the file was last
// written (the id was given out again). This process's own files stay.
// Links are neither followed nor removed. Meant for a folder whose lock this
// process holds, so that no other instance writes there.
Sweep sweep_temporaries(const std::filesystem::path& dir, Reach reach = Reach::Tree);

}  // namespace orv_core::fsjson
