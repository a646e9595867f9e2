/*
 * Implements the RemoteFs interface on top of an SFTP session and turns the client's results and
 * errors into FsResult and FsError. over_session() wraps one open session in a SessionFs, which
 * sends its ordinary requests through that session. Where an opener is given, SessionFs can also
 * start further sessions for parallel work. sessions_of() makes such an opener from an SSH
 * connection, which it holds weakly.
 */
#include "orv_sftp/remote_fs.hpp"

#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>
#include <limits>

#include "folder_read.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/op_error.hpp"

namespace orv_sftp::fs {
namespace {

namespace wire = orv_ssh::sftp;
using wire::Attrs;
using wire::ClientError;
using wire::Status;

// Added to the full target path, so the file set aside in replace() stays in the same folder.
constexpr std::string_view kOldSuffix = ".varnhelm-old";

// Passes a client result on with its error converted. The void case is split off because there is
// no value to move out.
template <class T>
FsResult<T> lift(wire::Result<T> r) {
  if (!r) return std::unexpected(FsError::from(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The protocol field holds 32 bits. A larger time is held at 4294967295, where a plain cast would
// turn 4294967296 into 0.
std::uint32_t clamp_time(std::uint64_t t) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(t, std::numeric_limits<std::uint32_t>::max()));
}

class SessionReader final : public Reader {
 public:
  explicit SessionReader(wire::FileReader r) : r_(std::move(r)) {}
  FsResult<std::string> read() override { return lift(r_.read()); }
  FsResult<void> close() override { return lift(r_.close()); }

 private:
  wire::FileReader r_;
};

// Writes go straight through, while file times are held back until close().
class SessionWriter final : public Writer {
 public:
  explicit SessionWriter(wire::FileWriter w) : w_(std::move(w)) {}
  FsResult<void> write(std::string_view data) override { return lift(w_.write(data)); }
  std::size_t request_size() const override { return w_.chunk(); }
  FsResult<void> close() override {
    // Sent after the last write, since a later write would make the server update the modification
    // time again. The caller gets the result of the close.
    if (times_) w_.send_attrs(*times_);
    return lift(w_.close());
  }
  // Only stores the times; a second call replaces the first.
  bool times_at_close(std::uint64_t atime, std::uint64_t mtime) override {
    times_.emplace();
    times_->times = Attrs::Times{clamp_time(atime), clamp_time(mtime)};
    return true;
  }

 private:
  wire::FileWriter w_;
  std::optional<Attrs> times_;
};

// Attributes the server left out become 0, so a size, time or mode of 0 can also mean unknown.
// rstat() does the same.
FsResult<std::vector<RDirent>> dirents(wire::Result<std::vector<wire::Name>> names) {
  if (!names) return std::unexpected(FsError::from(names.error()));
  std::vector<RDirent> out;
  out.reserve(names->size());
  for (auto& n : *names) {
    out.push_back(RDirent{std::move(n.filename), n.attrs.size.value_or(0), n.attrs.times ? n.attrs.times->mtime : 0u,
                          n.attrs.permissions.value_or(0)});
  }
  return out;
}

FsResult<RStat> rstat(wire::Result<Attrs> a) {
  if (!a) return std::unexpected(FsError::from(a.error()));
  return RStat{a->size.value_or(0), a->times ? a->times->mtime : 0u, a->permissions.value_or(0)};
}

// Owns one session and, optionally, the means to open more. Methods that need extra sessions
// return an empty list when there is no opener, which callers must expect.
class SessionFs final : public RemoteFs {
 public:
  SessionFs(wire::SftpClient s, SessionOpener more) : s_(std::move(s)), more_(std::move(more)) {}

  FsResult<RStat> stat(std::string_view path) override { return rstat(s_.stat(path)); }
  std::vector<FsResult<RStat>> stat_each(std::span<const std::string> paths) override {
    std::vector<FsResult<RStat>> out;
    out.reserve(paths.size());
    // Each answer is converted on its own, so one failed path leaves the results of the others
    // intact.
    for (auto& a : s_.stat_each(paths)) out.push_back(rstat(std::move(a)));
    return out;
  }
  bool ended() const override { return s_.ended(); }
  // A stream that failed or closed is also how the SSH connection's own
  // end looks from here, and that end its owner reports: only the causes
  // that are the session's own count.
  std::optional<FsError> end_cause() const override {
    auto cause = s_.end_cause();
    if (!cause || cause->kind == wire::ClientError::Kind::Io) return std::nullopt;
    return FsError::from(*cause);
  }

  FsResult<std::vector<RDirent>> readdir(std::string_view path) override {
    return dirents(detail::read_folder(s_, path));
  }
  std::vector<FsResult<std::vector<RDirent>>> readdir_each(std::span<const std::string> paths) override {
    std::vector<FsResult<std::vector<RDirent>>> out;
    out.reserve(paths.size());
    for (auto& names : detail::read_folders(s_, paths)) out.push_back(dirents(std::move(names)));
    return out;
  }

  FsResult<void> mkdir(std::string_view path, std::uint32_t mode) override {
    return lift(mkdir_with_mode(s_, path, mode));
  }
  FsResult<void> unlink(std::string_view path) override { return lift(s_.remove(path)); }
  FsResult<void> rename(std::string_view from, std::string_view to) override {
    return lift(s_.rename(from, to));
  }

  // With posix-rename the target never disappears; the ".varnhelm-old"
  // steps serve servers that lack it or refuse it.
  FsResult<void> replace(std::string_view temporary, std::string_view target) override {
    // A plain rename may be refused when the target exists, which is what the steps below are for.
    auto first = s_.has_extension("posix-rename@openssh.com") ? s_.posix_rename(temporary, target)
                                                               : s_.rename(temporary, target);
    if (first) return {};
    // Anything left at this name is removed first, as it could block the rename that sets the
    // target aside. That removal normally finds nothing, so its result is ignored.
    std::string old = std::string(target) + std::string(kOldSuffix);
    (void)s_.remove(old);
    // If the target can't be set aside, it is still in place, and the first error is the one that
    // tells why the replacement failed.
    if (!s_.rename(target, old)) return std::unexpected(FsError::from(first.error()));
    // Between the previous rename and this one nothing is at the target path. On success the old
    // file is deleted; on failure it is renamed back and this second error is returned.
    auto second = s_.rename(temporary, target);
    if (second) {
      (void)s_.remove(old);
      return {};
    }
    (void)s_.rename(old, target);
    return std::unexpected(FsError::from(second.error()));
  }

  // Tests the same extension that replace() uses to choose its first attempt.
  bool renames_over() const override { return s_.has_extension("posix-rename@openssh.com"); }

  FsResult<void> utimes(std::string_view path, std::uint64_t atime, std::uint64_t mtime) override {
    // Only the times are filled in, so the request leaves size and permissions alone.
    Attrs a;
    a.times = Attrs::Times{clamp_time(atime), clamp_time(mtime)};
    return lift(s_.setstat(path, a));
  }
  FsResult<void> chmod(std::string_view path, std::uint32_t mode) override {
    Attrs a;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644.
    a.permissions = mode & 07777;
    return lift(s_.setstat(path, a));
  }
  FsResult<std::unique_ptr<Reader>> open_read(std::string_view path) override {
    auto r = s_.open_read(path);
    if (!r) return std::unexpected(FsError::from(r.error()));
    return std::make_unique<SessionReader>(std::move(*r));
  }
  FsResult<std::unique_ptr<Reader>> open_read_expecting(std::string_view path, std::uint64_t size) override {
    auto r = s_.open_read_expecting(path, size);
    if (!r) return std::unexpected(FsError::from(r.error()));
    return std::make_unique<SessionReader>(std::move(*r));
  }
  FsResult<std::unique_ptr<Reader>> open_read_from(std::string_view path, std::uint64_t offset) override {
    // The largest possible end sets no limit of its own, so reading runs to the end of the file.
    auto r = s_.open_read(path, offset, std::numeric_limits<std::uint64_t>::max());
    if (!r) return std::unexpected(FsError::from(r.error()));
    return std::make_unique<SessionReader>(std::move(*r));
  }
  std::optional<std::uint64_t> free_space(std::string_view path) override {
    auto v = s_.statvfs(path);
    if (!v) return std::nullopt;
    // Available blocks are counted in fragments, with the block size as fallback when the server
    // reports a fragment size of 0. For example, 1000 blocks of 4096 give 4096000 bytes.
    const std::uint64_t unit = v->frsize != 0 ? v->frsize : v->bsize;
    return v->bavail * unit;
  }
  // Gives one reader per range, in the order of the ranges, or none at all; an empty result covers
  // a missing opener, no ranges and any failure to open.
  std::vector<std::unique_ptr<Reader>> open_ranges(std::string_view path, const std::vector<Range>& ranges) override {
    if (!more_ || ranges.empty()) return {};
    // This object's own session serves the first range, so three ranges need two more sessions.
    // The empty check above keeps the subtraction from wrapping.
    auto more = open_more(ranges.size() - 1);
    if (!more) return {};
    std::vector<wire::SftpClient> sessions{s_};
    sessions.insert(sessions.end(), more->begin(), more->end());
    // Each on its own session, all at once: one round trip for all.
    std::vector<std::future<wire::Result<wire::FileReader>>> opening;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The tasks refer to local variables, so all of them must finish before this method returns.
      opening.push_back(std::async(std::launch::async, [&, i] {
        return sessions[i].open_read(path, ranges[i].from, ranges[i].to);
      }));
    }
    std::vector<std::unique_ptr<Reader>> readers;
    bool all_open = true;
    // Collects every future even after a failure, which both waits for the tasks and keeps the
    // readers in range order.
    for (auto& f : opening) {
      auto r = f.get();
      if (r) readers.push_back(std::make_unique<SessionReader>(std::move(*r)));
      all_open = all_open && r.has_value();
    }
    // A partial set would leave holes in the file, so readers that did open are dropped.
    if (!all_open) return {};
    return readers;
  }

  FsResult<std::unique_ptr<Writer>> open_write_at(std::string_view path, std::uint64_t offset) override {
    // With flags 0 the file is neither created nor truncated, so what lies before the offset is
    // kept.
    auto w = s_.create_write(path, 0, {}, offset);
    if (!w) return std::unexpected(FsError::from(w.error()));
    return std::make_unique<SessionWriter>(std::move(*w));
  }

  // May return fewer file systems than asked for, even none; callers must go by the size of the
  // result.
  std::vector<std::shared_ptr<RemoteFs>> open_sessions(std::size_t count) override {
    if (!more_) return {};
    std::vector<std::shared_ptr<RemoteFs>> out;
    for (auto& session : open_some(count)) out.push_back(over_session(std::move(session)));
    return out;
  }

  FsResult<std::unique_ptr<Writer>> create_write(std::string_view path, std::uint32_t mode) override {
    // Existing content is cut off here, whereas create_new() asks the server to fail if the path
    // exists.
    return open_write(path, wire::kCreat | wire::kTrunc, mode);
  }
  FsResult<std::unique_ptr<Writer>> create_new(std::string_view path, std::uint32_t mode) override {
    return open_write(path, wire::kCreat | wire::kExcl, mode);
  }

 private:
  FsResult<std::unique_ptr<Writer>> open_write(std::string_view path, std::uint32_t flags, std::uint32_t mode) {
    Attrs a;
    a.permissions = mode & 07777;
    auto w = s_.create_write(path, flags, a);
    if (!w) return std::unexpected(FsError::from(w.error()));
    return std::make_unique<SessionWriter>(std::move(*w));
  }

  // Of `count` new sessions, opened at once (each costs a few round trips),
  // those that opened.
  std::vector<wire::SftpClient> open_some(std::size_t count) {
    std::vector<std::future<wire::Result<wire::SftpClient>>> opening;
    // The async policy starts each opener at once; a deferred one would wait for get() and run
    // them one after another.
    for (std::size_t i = 0; i < count; ++i) opening.push_back(std::async(std::launch::async, more_));
    std::vector<wire::SftpClient> sessions;
    for (auto& f : opening) {
      if (auto session = f.get()) sessions.push_back(std::move(*session));
    }
    return sessions;
  }

  // `count` new sessions; none unless all of them opened.
  std::optional<std::vector<wire::SftpClient>> open_more(std::size_t count) {
    // A count of 0 gives an empty vector, not nullopt, so open_ranges() with a single range
    // carries on with its own session.
    auto sessions = open_some(count);
    if (sessions.size() != count) return std::nullopt;
    return sessions;
  }

  wire::SftpClient s_;
  // May be empty. open_some() and open_more() call it without a test, so the public methods check
  // it before using them.
  SessionOpener more_;
};

}  // namespace

// Malformed replies and overlong listings get a translated text. Other errors keep the client's
// description, and only a missing file or a refusal gets a kind of its own.
FsError FsError::from(const ClientError& e) {
  if (names::is_malformed_reply(e)) return FsError{Kind::Malformed, orv_i18n::Msg("be.sftp.errors.malformedReply").render()};
  if (e.kind == ClientError::Kind::ListingTooLong)
    return FsError{Kind::Other, orv_i18n::Msg("be.sftp.errors.listingTooLong").render()};
  Kind kind = Kind::Other;
  if (e.is(Status::NoSuchFile)) kind = Kind::NotFound;
  if (e.is(Status::PermissionDenied)) kind = Kind::PermissionDenied;
  return FsError{kind, e.display()};
}

// Covers errors from the local system. Both EACCES and EPERM count as a refusal, and a full disk
// is recognised either by the portable condition or by the raw ENOSPC value.
FsError FsError::from(const std::error_code& e) {
  Kind kind = Kind::Other;
  if (e == std::errc::no_such_file_or_directory) kind = Kind::NotFound;
  else if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted) kind = Kind::PermissionDenied;
  else if (e == std::errc::no_space_on_device || (e.category() == std::system_category() && e.value() == ENOSPC))
    kind = Kind::NoSpace;
  return FsError{kind, e.message()};
}

// Creates the folder with the server's default mode and then only takes bits away. With mode 0750
// and a default of 0755 the folder is set to 0750; with mode 0777 it stays 0755 and no second
// request is needed.
wire::Result<void> mkdir_with_mode(wire::SftpClient& session, std::string_view path, std::uint32_t mode) {
  if (auto made = session.mkdir(path); !made) return made;
  auto a = session.stat(path);
  // The folder exists by now, so a failure to read or change its mode still counts as success.
  if (!a) return {};
  // Unknown permissions count as 0, which makes wanted equal to current and skips the change.
  std::uint32_t current = a->permissions ? (*a->permissions & 07777) : 0;
  std::uint32_t wanted = mode & current;
  if (wanted != current) {
    Attrs set;
    set.permissions = wanted;
    (void)session.setstat(path, set);
  }
  return {};
}

std::shared_ptr<RemoteFs> over_session(wire::SftpClient session, SessionOpener more) {
  return std::make_shared<SessionFs>(std::move(session), std::move(more));
}

// The weak pointer keeps a stored opener from holding the connection open. Each call locks it for
// its own duration and gives an I/O error once the connection is gone.
SessionOpener sessions_of(std::weak_ptr<orv_ssh::session::SshConnection> connection, std::chrono::milliseconds limit) {
  return [connection = std::move(connection), limit]() -> wire::Result<wire::SftpClient> {
    auto conn = connection.lock();
    if (!conn) return std::unexpected(ClientError{ClientError::Kind::Io, 0, "connection closed", {}});
    // Taken before the channel is opened, so that both steps share one limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto stream = conn->open_subsystem("sftp", limit);
    if (!stream) return std::unexpected(ClientError{ClientError::Kind::Io, 0, stream.error().text, {}});
    wire::SftpClient::Options options;
    // SFTP setup gets what the channel left over: with a limit of 10000 ms and 3000 ms used, 7000
    // ms. The floor of 1 ms avoids a zero or negative limit when the time has run out.
    options.setup_limit = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    deadline - std::chrono::steady_clock::now()));
    return wire::SftpClient::open(std::move(*stream), options);
  };
}

}  // namespace orv_sftp::fs
