// One side of a folder comparison: listing folders, building child paths and
// hashing files, locally or over an SFTP session, with one error value. The
// sides are shared by the walk workers and the digest tasks and are called
// from their threads at once; every call blocks its caller until it is done.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_sftp/compare/core.hpp"
#include "orv_sftp/remote_fs.hpp"

namespace orv_ssh::session {
class SshConnection;
}

namespace orv_sftp::compare {

struct ReadError {
  enum class Kind : std::uint8_t { NotFound = 0, PermissionDenied = 1, NotFolder = 2, Other = 3 };
  std::string message;  // the source's own description, may be empty
  Kind kind = Kind::Other;

  // The user text in the current language: the key of the kind, or for Other
  // the message itself (a fallback key when it is empty).
  std::string text() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Digests the server computes itself; nothing for a file means "read the
// file instead".
class RemoteSha256 {
 public:
  virtual ~RemoteSha256() = default;
  // One answer a path, in their order; each present one exactly 64
  // lower-case hexadecimal digits.
  virtual std::vector<std::optional<std::string>> sha256sums(std::span<const std::string> paths) = 0;
};

class CompareFs {
 public:
  virtual ~CompareFs() = default;
  // The folder's entries in no defined order, without "." and "..".
  virtual ReadResult<std::vector<RawEntry>> readdir(std::string_view path) = 0;
  // readdir of every path, in their order; by default one after another.
  virtual std::vector<ReadResult<std::vector<RawEntry>>> readdir_each(std::span<const std::string> paths);
  // How many folders one readdir_each call may be handed: more than one
  // where folders read together cost fewer round trips.
  virtual unsigned folders_per_read() const { return 1; }
  // The child `name` of `base` in the side's path syntax; pure.
  virtual std::string join(std::string_view base, std::string_view name) const = 0;
  // How many files may be hashed at once on this side.
  virtual unsigned concurrency() const = 0;
  // How many folders a walk may list at once on this side.
  virtual unsigned folders_at_once() const { return concurrency(); }
  // The walk is over (or was cancelled): what only its listings used may go.
  virtual void walk_ended() {}
  // 64 lower-case hex digits of the whole content; a stop requested before
  // any read ends it with the message "cancelled".
  virtual ReadResult<std::string> sha256(std::string_view path, std::stop_token cancel) = 0;
  // How many files one sha256_each call may be handed: more than one where
  // each call pays a round trip of its own (a command on the server).
  virtual unsigned files_per_digest() const { return 1; }
  // sha256 of each path, in their order; by default one after another.
  virtual std::vector<ReadResult<std::string>> sha256_each(std::span<const std::string> paths,
                                                           std::stop_token cancel);
};

inline constexpr unsigned kLocalConcurrency = 8;
inline constexpr unsigned kSftpConcurrency = 4;
// An SFTP side lists a walk's folders over as many sessions as its
// concurrency, each session a batch of folders at once: a batch's requests
// leave together and its answers come back together, so the walk's threads
// wake once a batch rather than once a folder.
inline constexpr unsigned kSftpFoldersAtOnce = kSftpConcurrency;
inline constexpr unsigned kSftpFoldersPerRead = 16;
// Files a server-side digest command hashes, one after another.
inline constexpr unsigned kFilesPerRemoteDigest = 16;

// Local folders by POSIX rules. Links are never followed; fifos, sockets and
// devices list as "other". Only regular files are hashed.
std::shared_ptr<CompareFs> local_fs();

// A side over one SFTP session; with `remote`, digests are asked of the
// server first and the file is read only when it gives none. A walk's
// listings also go over further sessions of the same connection, when the
// session can open them, until the walk ends.
std::shared_ptr<CompareFs> sftp_fs(std::shared_ptr<fs::RemoteFs> session);
std::shared_ptr<CompareFs> sftp_fs_with_exec(std::shared_ptr<fs::RemoteFs> session,
                                             std::shared_ptr<RemoteSha256> remote);

// The path rebuilt lexically ("." dropped, ".." removing the last name,
// never the root; links not resolved); `path` must be absolute by POSIX rules.
std::string resolve_local_root(std::string_view path);
// "/" and the retained pieces of `path` split on "/", "." and empty pieces
// dropped, ".." removing the last retained piece; "\" is an ordinary character.
std::string normalize_remote_root(std::string_view path);

// Whether `path` is "/X:" with X an ASCII letter, alone or followed by "/" or "\".
bool has_drive_form(std::string_view path);

// sha256sum run over the SSH connection behind an SFTP connection, up to
// kFilesPerRemoteDigest files a command. Never used on a server marked as a
// Windows host nor under a drive root ("/C:"): a Windows shell ignores POSIX
// quoting, so such files are streamed.
class ExecSha256 final : public RemoteSha256 {
 public:
  explicit ExecSha256(std::shared_ptr<orv_ssh::session::SshConnection> ssh) : ssh_(std::move(ssh)) {}
  std::vector<std::optional<std::string>> sha256sums(std::span<const std::string> paths) override;

 private:
  std::shared_ptr<orv_ssh::session::SshConnection> ssh_;
};

// "sha256sum --" and each path as one word for a POSIX shell.
std::string sha256_command(std::span<const std::string_view> paths);
// The digest of each path in sha256sum's output for them, in their order:
// a line is the digest (64 hex digits, lower-cased here), a space, a space
// or "*", the name and a line feed; a leading backslash marks a name with
// "\\", "\n" and "\r" escaped (GNU). A file the tool could not read has no
// line and gets nothing, as does everything after a line that fits no path.
std::vector<std::optional<std::string>> parse_sha256sums(std::string_view output,
                                                         std::span<const std::string_view> paths);

}  // namespace orv_sftp::compare
