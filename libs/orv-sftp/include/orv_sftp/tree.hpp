// Best-effort and first-failure walks of remote folder trees, the per-path
// outcome of requests naming several paths, and the tally of a mode change.
// Walks are depth-first in the server's listing order, one request at a time,
// on an explicit stack (deep trees cannot overflow the call stack). Links
// found below the top are never followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orv_core/json.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_sftp::remote {

struct PathResult {
  std::string path;
  bool ok = true;
  std::optional<std::string> error;  // exactly when !ok

  static PathResult success(std::string path) { return {std::move(path), true, std::nullopt}; }
  static PathResult fail(std::string path, std::string message) {
    return {std::move(path), false, std::move(message)};
  }
};
// {"path", "ok"} and "error" only when present.
orv_core::Json to_json(const PathResult& result);

enum class ModeScope : std::uint8_t { All, Dirs, Files };
std::string_view as_str(ModeScope scope);  // "all", "dirs", "files"

struct ModeChange {
  std::uint32_t set = 0;    // < 4096
  std::uint32_t clear = 0;  // < 4096
  ModeScope scope = ModeScope::All;
  bool recursive = false;
  bool strip_file_exec = false;
};

struct TreeRun {
  std::optional<std::pair<std::string, std::string>> first_failure;  // path, message
  std::uint64_t changed = 0;
  std::uint64_t failed = 0;

  // The first failure's message, " (path)" when that is not `top`, and the
  // count of the others. Only meaningful with a first failure.
  std::string describe(std::string_view top) const;
};

// One SETSTAT per item: a permission word alone, or owner and group together
// (a missing id keeps the item's current one).
struct OwnerChange {
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
};
using AttrChange = std::variant<std::uint32_t, OwnerChange>;

// Changes `path` and, when recursive, everything below it (a folder before its
// contents). A top link is changed itself and never descended into. The first
// failure ends the walk; `counter` counts the changed items.
orv_ssh::sftp::Result<void> apply_attrs(orv_ssh::sftp::SftpClient& session, std::string_view path,
                                        const AttrChange& change, bool recursive,
                                        std::uint64_t& counter, bool top = true);

// Applies `change` to the items in scope; failures go into `run` and the walk
// goes on. A top link is followed to its target.
void apply_mode_tree(orv_ssh::sftp::SftpClient& session, std::string_view path,
                     const ModeChange& change, TreeRun& run, bool top = true);

// Removes `path` with everything below it, links as links; the first failure
// ends the walk. `counter` counts the removed items.
orv_ssh::sftp::Result<void> rm(orv_ssh::sftp::SftpClient& session, std::string_view path,
                               std::uint64_t& counter);

}  // namespace orv_sftp::remote
