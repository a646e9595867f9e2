// The engine's handle for the file operations the SFTP service performs on
// one open session for the front end: path resolution and the home folder,
// listings, permission and owner changes, account names, create, remove,
// rename and move, free space, and opening a file for the diff view. Every
// changing operation writes one audit event. Calls block the caller's thread
// (a request worker) until the server has answered.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/entry.hpp"
#include "orv_sftp/op_error.hpp"
#include "orv_sftp/tree.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_sftp::remote {

// The common audit fields of one connection's events.
struct AuditCtx {
  std::string conn_id;
  orv_core::Json server;
  orv_core::Json user;  // {"username", ...}
};

template <class T>
using OpResult = std::expected<T, names::OpError>;

class SftpClient {
 public:
  SftpClient(AuditCtx ctx, orv_ssh::sftp::SftpClient session, std::shared_ptr<orv_core::audit::Audit> audit)
      : ctx_(std::move(ctx)), session_(std::move(session)), audit_(std::move(audit)) {}

  // One audit event with the context's fields and `detail`.
  void log(orv_core::audit::Level level, std::string_view event, orv_core::Json detail) const;

  // An absolute, normalised path without trailing slashes. Windows drive
  // paths are put in the server's form when the home folder says the server
  // is a Windows one; relative paths are joined to the home folder.
  OpResult<std::string> resolve(std::string_view path);
  OpResult<std::vector<std::string>> resolve_all(const std::vector<std::string>& paths);
  // The canonical form of "." (asked again on every call).
  OpResult<std::string> home();
  // The size from a stat, then the open file; the path is used as given.
  orv_ssh::sftp::Result<std::pair<std::uint64_t, orv_ssh::sftp::FileReader>> open_read(std::string_view path);

  // The folder's entries in display order, links to folders marked.
  OpResult<DirListing> list(std::string_view path);

  OpResult<std::uint64_t> chmod(const std::vector<std::string>& paths, double mode, bool recursive);
  std::vector<PathResult> chmod_each(const std::vector<std::string>& paths, const ModeChange& change);
  OpResult<std::uint64_t> chown(const std::vector<std::string>& paths, std::optional<double> uid,
                                std::optional<double> gid, bool recursive);
  std::vector<PathResult> chown_each(const std::vector<std::string>& paths, std::optional<double> uid,
                                     std::optional<double> gid, bool recursive);
  // {"users", "groups", "me"} from the server's /etc/passwd and /etc/group.
  orv_core::Json id_names();
  // {"name", "uid", "gids"} of the context's user, or null.
  orv_core::Json me(std::string_view passwd, std::string_view group) const;

  // A new folder, its mode tightened to at most 0755.
  OpResult<void> mkdir(std::string_view path);
  // Removes each path with everything in it; the count of removed items.
  OpResult<std::uint64_t> remove(const std::vector<std::string>& paths);
  OpResult<void> rename(std::string_view from, std::string_view to) { return rename_as(from, to, "sftp.rename"); }
  // `to` is the full destination (folder and name).
  OpResult<void> move_to(std::string_view from, std::string_view to) { return rename_as(from, to, "sftp.move"); }

  // Bytes available to the user on the path's file system; nothing when the
  // server cannot tell.
  std::optional<double> free_space(std::string_view path);

 private:
  OpResult<void> rename_as(std::string_view from, std::string_view to, std::string_view event);

  AuditCtx ctx_;
  orv_ssh::sftp::SftpClient session_;
  std::shared_ptr<orv_core::audit::Audit> audit_;
};

}  // namespace orv_sftp::remote
