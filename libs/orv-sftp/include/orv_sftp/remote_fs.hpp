// The small file-system interface through which the transfer engine, the
// folder compare and remote editing reach one SFTP session, with one error
// type, folder creation limited by a mode, and replacing a target by a fully
// written temporary file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_ssh/sftp.hpp"

namespace orv_sftp::fs {

struct FsError {
  // Malformed: the server broke the protocol (its session has ended on it)
  // or answered with the wrong type, whatever state the connection is in.
  enum class Kind : std::uint8_t { NotFound, PermissionDenied, NoSpace, Malformed, Other };
  Kind kind = Kind::Other;
  std::string message;  // shown as it is

  static FsError from(const orv_ssh::sftp::ClientError& error);
  static FsError from(const std::error_code& error);
};

template <class T>
using FsResult = std::expected<T, FsError>;

// Fields the server omits are 0; mode holds the file-type bits too.
struct RStat {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t mode = 0;
};

struct RDirent {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t mode = 0;
};

// A remote file read from its start; an empty chunk at its end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual FsResult<std::string> read() = 0;
  virtual FsResult<void> close() = 0;
};

// A remote file written at increasing offsets; a failed write surfaces at the
// next write or at close.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual FsResult<void> write(std::string_view data) = 0;
  virtual FsResult<void> close() = 0;
  // The most bytes one request carries: data written in multiples of it
  // leaves no short request after each write. 0 when any size goes alike.
  virtual std::size_t request_size() const { return 0; }
  // Sets both times of the file as part of close(), without a round trip of
  // their own; their refusal is not close()'s. False when this writer cannot:
  // the caller sets them by path after close().
  virtual bool times_at_close(std::uint64_t atime, std::uint64_t mtime) {
    (void)atime, (void)mtime;
    return false;
  }
};

// Shared by concurrent callers; every operation is safe to call from any
// thread at the same time.
class RemoteFs {
 public:
  virtual ~RemoteFs() = default;
  virtual FsResult<RStat> stat(std::string_view path) = 0;               // follows links
  // stat of every path, the results in the paths' order; a session asks
  // them together rather than one round trip each.
  virtual std::vector<FsResult<RStat>> stat_each(std::span<const std::string> paths) {
    std::vector<FsResult<RStat>> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(stat(path));
    return out;
  }
  virtual FsResult<std::vector<RDirent>> readdir(std::string_view path) = 0;  // no . and ..
  // readdir of every path, the results in the paths' order; a session
  // reads the folders together rather than one after another.
  virtual std::vector<FsResult<std::vector<RDirent>>> readdir_each(std::span<const std::string> paths) {
    std::vector<FsResult<std::vector<RDirent>>> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(readdir(path));
    return out;
  }
  virtual FsResult<void> mkdir(std::string_view path, std::uint32_t mode) = 0;
  virtual FsResult<void> unlink(std::string_view path) = 0;
  virtual FsResult<void> rename(std::string_view from, std::string_view to) = 0;
  virtual FsResult<void> replace(std::string_view temporary, std::string_view target) = 0;
  // A rename replaces an existing target in one step (posix-rename). Where
  // it does not, a finished copy reaches its name through plain renames,
  // which some servers refuse altogether.
  virtual bool renames_over() const { return true; }
  virtual FsResult<void> utimes(std::string_view path, std::uint64_t atime, std::uint64_t mtime) = 0;
  virtual FsResult<void> chmod(std::string_view path, std::uint32_t mode) = 0;
  virtual FsResult<std::unique_ptr<Reader>> open_read(std::string_view path) = 0;
  // As open_read, for a file expected to hold `size` bytes (it may hold
  // more or fewer): lets a small file be read without asking far past it.
  virtual FsResult<std::unique_ptr<Reader>> open_read_expecting(std::string_view path, std::uint64_t size) {
    (void)size;
    return open_read(path);
  }
  // The bytes of a file from `offset` to its end, for a transfer that goes
  // on where an earlier one stopped; unsupported where the file system
  // cannot read from an offset.
  virtual FsResult<std::unique_ptr<Reader>> open_read_from(std::string_view path, std::uint64_t offset) {
    (void)path, (void)offset;
    return std::unexpected(FsError{FsError::Kind::Other, "unsupported"});
  }
  virtual FsResult<std::unique_ptr<Writer>> create_write(std::string_view path, std::uint32_t mode) = 0;
  // As create_write, but fails when anything exists at the path.
  virtual FsResult<std::unique_ptr<Writer>> create_new(std::string_view path, std::uint32_t mode) = 0;
  // A byte range [from, to) of a file: to its end when it is shorter.
  struct Range {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  // One reader per range, each over a session of its own on the same
  // connection, so one large download is not held to the flow-control window
  // of a single channel; the extra sessions end with their readers. Nothing
  // when the file system cannot open sessions or any of them fails.
  virtual std::vector<std::unique_ptr<Reader>> open_ranges(std::string_view path, const std::vector<Range>& ranges) {
    (void)path, (void)ranges;
    return {};
  }

  // A file that exists, opened for writing only (never created or
  // truncated), its writes starting at `offset`: one of several writers that
  // fill ranges of one large upload at once, each over a session of its own
  // (open_sessions), so the upload is not held to one channel's window.
  virtual FsResult<std::unique_ptr<Writer>> open_write_at(std::string_view path, std::uint64_t offset) {
    (void)path, (void)offset;
    return std::unexpected(FsError{FsError::Kind::Other, "unsupported"});
  }

  // Up to `count` further sessions on the same connection, each a file
  // system of its own that ends when dropped, for a caller that spreads many
  // small requests over as many server processes: as many as opened (a
  // server may allow fewer), none when this file system cannot open any.
  virtual std::vector<std::shared_ptr<RemoteFs>> open_sessions(std::size_t count) {
    (void)count;
    return {};
  }

  // Bytes an unprivileged user may still write on the file system that
  // holds `path`; none where the server does not tell.
  virtual std::optional<std::uint64_t> free_space(std::string_view path) {
    (void)path;
    return std::nullopt;
  }

  // The session under it has ended, so every call fails from now on: a
  // failure then is the connection's end, whether or not its owner has
  // noticed yet.
  virtual bool ended() const = 0;
  // Once ended, what ended the session when that is its own (no answer came
  // in time, a reply broke the protocol); none for a session its owner
  // closed or whose stream ended with the connection under it.
  virtual std::optional<FsError> end_cause() const { return std::nullopt; }
};

// Opens one more SFTP session on the connection of the first.
using SessionOpener = std::function<orv_ssh::sftp::Result<orv_ssh::sftp::SftpClient>()>;

// Sessions on `connection` while it lives: the subsystem and the version
// exchange within `limit`.
SessionOpener sessions_of(std::weak_ptr<orv_ssh::session::SshConnection> connection,
                          std::chrono::milliseconds limit);

// MKDIR without attributes, then at most clear the bits of the server's
// default that `mode` lacks (never adds bits). Only the MKDIR can fail.
orv_ssh::sftp::Result<void> mkdir_with_mode(orv_ssh::sftp::SftpClient& session, std::string_view path,
                                            std::uint32_t mode);

// The interface over one session of the SFTP client; `more`, when given,
// opens the further sessions of open_ranges.
std::shared_ptr<RemoteFs> over_session(orv_ssh::sftp::SftpClient session, SessionOpener more = {});

}  // namespace orv_sftp::fs
