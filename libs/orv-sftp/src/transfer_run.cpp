#include "orv_sftp/transfer_run.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_sftp/backups.hpp"
#include "orv_sftp/free_names.hpp"
#include "orv_sftp/localfs.hpp"
#include "orv_sftp/posix.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_sftp::transfers {

namespace {

using orv_i18n::Msg;
using orv_core::UniqueFd;
using Kind = RunOutcome::Kind;

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kNewFileMode = 0644;
constexpr std::uint32_t kNewExecMode = 0755;
constexpr std::uint32_t kExecBits = 0111;

std::error_code errno_code() { return {errno, std::system_category()}; }

RunOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
RunOutcome cancelled() { return {Kind::cancelled, {}}; }
RunOutcome handled() { return {Kind::handled, {}}; }

class LocalReader final : public fs::Reader {
 public:
  // Not zeroed: a small file touches a page of it, not all 64.
  explicit LocalReader(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kCopyBuffer)) {}

  fs::FsResult<std::string> read() override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer_.get(), kCopyBuffer);
      if (n >= 0) return std::string(buffer_.get(), static_cast<std::size_t>(n));
      if (errno != EINTR) return std::unexpected(fs::FsError::from(errno_code()));
    }
  }
  fs::FsResult<void> close() override {
    if (auto error = fd_.close()) return std::unexpected(fs::FsError::from(error));
    return {};
  }

 private:
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
};

class LocalWriter final : public fs::Writer {
 public:
  explicit LocalWriter(int fd) : fd_(fd) {}

  fs::FsResult<void> write(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fs::FsError::from(errno_code()));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  fs::FsResult<void> close() override {
    if (auto error = fd_.close()) return std::unexpected(fs::FsError::from(error));
    return {};
  }

 private:
  UniqueFd fd_;
};

// A regular local file opened for reading; a fifo or device is refused
// before it could block the job.
fs::FsResult<std::unique_ptr<fs::Reader>> open_local_source(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fs::FsError::from(errno_code()));
  auto reader = std::make_unique<LocalReader>(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(fs::FsError::from(errno_code()));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(fs::FsError{fs::FsError::Kind::Other, Msg("be.sftp.transfer.notRegular").render()});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return reader;
}

// A new local file that nothing else may be at, links not followed; `mode`
// exactly when given, else the platform's default for new files.
fs::FsResult<UniqueFd> create_local_fd(const std::string& path, std::optional<std::uint32_t> mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fs::FsError::from(errno_code()));
  UniqueFd owned(fd);
  if (mode) ::fchmod(fd, *mode & 07777);
  return owned;
}

fs::FsResult<std::unique_ptr<fs::Writer>> create_local(const std::string& path, std::optional<std::uint32_t> mode) {
  auto fd = create_local_fd(path, mode);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<LocalWriter>(fd->release());
}

struct Target {
  std::string write_path;  // the partial file
  std::optional<std::uint32_t> kept_mode;
  // An existing target is replaced by the finished copy; otherwise the copy
  // takes the free name without replacing anything that appeared there.
  bool replaces = false;
  // Bytes of the partial file that a retry goes on from.
  std::uint64_t offset = 0;
};

std::uint32_t new_file_mode(std::optional<std::uint32_t> source_mode) {
  return source_mode && (*source_mode & kExecBits) != 0 ? kNewExecMode : kNewFileMode;
}

// An upload's source, opened before its target is looked at so that a
// source that will not open fails before anything is asked of the server.
struct EarlyUpload {
  std::optional<std::uint32_t> source_mode;
  std::unique_ptr<fs::Reader> reader;
};

TargetInfo remote_info(const fs::FsResult<fs::RStat>& st) {
  TargetInfo info;
  if (!st) return info;
  info.kind = (st->mode & kTypeMask) == kTypeDir ? TargetInfo::Kind::folder : TargetInfo::Kind::file;
  info.size = st->size;
  info.mtime = static_cast<double>(st->mtime) * 1000.0;
  info.mode = st->mode;
  return info;
}

// stat_target of an upload, with the source opened first. A source that
// does not open leaves everything to the run's own steps.
TargetInfo look_at_upload_target(fs::RemoteFs& fs, const TransferJob& job, EarlyUpload& early) {
  early.source_mode = local_file_mode(job.local_path);
  auto opened = open_local_source(job.local_path);
  const TargetInfo info = remote_info(fs.stat(job.remote_path));
  // A decision may take long: the source is then opened again.
  if (opened && info.kind == TargetInfo::Kind::none) early.reader = std::move(*opened);
  return info;
}

RunOutcome copy_result(const CopyResult& copy) {
  switch (copy.kind) {
    case CopyResult::Kind::done:
      return handled();
    case CopyResult::Kind::cancelled:
      return cancelled();
    case CopyResult::Kind::failed:
      break;
  }
  return failed(copy.error);
}

// The copy from here on counts the bytes a retry goes on from, and the
// history knows of the partial file, so that a crash still leaves a record.
void begin_copy(Shared& shared, const TransferJob& job, const Target& target, PartialState& partial,
                bool resumable, double source_mtime) {
  partial.copy_started = true;
  partial.resumable = resumable;
  std::optional<std::pair<std::uint64_t, double>> facts;
  if (resumable) facts.emplace(job.size, source_mtime);
  shared.begin_copy(job.id, target.write_path, target.offset, facts);
}

// A large file over several sessions; none when the file system cannot
// open them, or when the file changed while it was read (what was written
// is then removed and counts nothing). Its ranges land out of order, so
// what an interrupted one leaves cannot be gone on from.
std::optional<CopyResult> download_spread(Shared& shared, const TransferJob& job, fs::RemoteFs& source_fs,
                                          const Target& target, std::stop_token stop, PauseGate& gate,
                                          PartialState& partial, double source_mtime) {
  if (job.size < kSpreadFrom || target.offset != 0) return std::nullopt;
  const auto ranges = spread_ranges(job.size, kSpreadLanes);
  auto readers = source_fs.open_ranges(job.remote_path, ranges);
  if (readers.empty()) return std::nullopt;
  ::unlink(target.write_path.c_str());  // a stale one, never followed
  auto fd = create_local_fd(target.write_path, target.kept_mode);
  if (!fd) return CopyResult{CopyResult::Kind::failed, describe_fs(fd.error())};
  begin_copy(shared, job, target, partial, false, source_mtime);
  bool uneven = false;
  auto copy = copy_ranges(shared, job.id, readers, ranges, std::move(*fd), stop, gate, uneven);
  if (!uneven) return copy;
  ::unlink(target.write_path.c_str());
  auto lock = shared.lock();
  if (auto* listed = shared.state().find(job.id)) listed->transferred = 0;
  return std::nullopt;
}

// A large upload over as many sessions as open up to kUploadLanes, `first`
// writing the first range; none when the file system opens no further one.
// `begin` runs once the ranges are about to be written.
std::optional<CopyResult> upload_spread(Shared& shared, const TransferJob& job, fs::RemoteFs& target_fs,
                                        const std::string& write_path, fs::Writer& first, std::stop_token stop,
                                        PauseGate& gate, const std::function<void()>& begin) {
  if (job.direction != Direction::upload || job.size < kSpreadFrom) return std::nullopt;
  const int fd = ::open(job.local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const UniqueFd source(fd);
  const auto sessions = target_fs.open_sessions(kUploadLanes - 1);
  if (sessions.empty()) return std::nullopt;
  const auto ranges = spread_ranges(job.size, sessions.size() + 1);
  // Each on its own session, all at once: one round trip for all of them,
  // where one after another cost one each before the first byte left.
  std::vector<std::future<fs::FsResult<std::unique_ptr<fs::Writer>>>> opening;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    opening.push_back(std::async(std::launch::async, [&, i] {
      return sessions[i - 1]->open_write_at(write_path, ranges[i].from);
    }));
  }
  std::vector<std::unique_ptr<fs::Writer>> more;
  bool all_open = true;
  for (auto& f : opening) {
    auto w = f.get();
    if (w) more.push_back(std::move(*w));
    all_open = all_open && w.has_value();
  }
  if (!all_open) return std::nullopt;
  std::vector<fs::Writer*> writers{&first};
  for (auto& w : more) writers.push_back(w.get());
  begin();
  return upload_ranges(shared, job.id, source.get(), writers, ranges, stop, gate);
}

// The partial file a retry goes on from, cut back to `offset`.
fs::FsResult<std::unique_ptr<fs::Writer>> reopen_local(const std::string& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fs::FsError::from(errno_code()));
  UniqueFd owned(fd);
  if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(fs::FsError::from(errno_code()));
  return std::make_unique<LocalWriter>(owned.release());
}

// Moves a finished local copy to its final name; without `replace`, never
// over a file that appeared there meanwhile.
std::optional<std::error_code> place_local(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? std::nullopt : std::optional(errno_code());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno != EINVAL && errno != ENOSYS) return errno_code();
  // A file system without the flag: a link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_code();
  ::unlink(from.c_str());
  return std::nullopt;
}

RunOutcome download(Shared& shared, const TransferJob& job, fs::RemoteFs& source_fs, Target& target,
                    double source_mtime, std::stop_token stop, PauseGate& gate, PartialState& partial) {
  auto copy = download_spread(shared, job, source_fs, target, stop, gate, partial, source_mtime);
  if (!copy) {
    fs::FsResult<std::unique_ptr<fs::Reader>> reader = std::unexpected(fs::FsError{});
    if (target.offset != 0) reader = source_fs.open_read_from(job.remote_path, target.offset);
    fs::FsResult<std::unique_ptr<fs::Writer>> writer = std::unexpected(fs::FsError{});
    if (reader) writer = reopen_local(target.write_path, target.offset);
    if (!reader || !writer) {
      target.offset = 0;
      reader = source_fs.open_read_expecting(job.remote_path, job.size);
      if (!reader) return failed(describe_fs(reader.error()));
      ::unlink(target.write_path.c_str());  // a stale one, never followed
      writer = create_local(target.write_path, target.kept_mode);
      if (!writer) return failed(describe_fs(writer.error()));
    }
    begin_copy(shared, job, target, partial, true, source_mtime);
    copy = copy_stream(shared, job.id, **reader, **writer, stop, gate);
  }
  if (copy->kind != CopyResult::Kind::done) return copy_result(*copy);
  set_local_mtime(target.write_path, source_mtime);
  if (auto error = place_local(target.write_path, job.local_path, target.replaces))
    return failed(with_note(describe_io(*error), Msg("be.sftp.transfer.partialKept").arg("path", target.write_path).render()));
  return handled();
}

// A local upload source read from `offset` on.
fs::FsResult<std::unique_ptr<fs::Reader>> open_local_source_at(const std::string& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fs::FsError::from(errno_code()));
  auto reader = std::make_unique<LocalReader>(fd);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(fs::FsError::from(errno_code()));
  return reader;
}

// A server that writes no further because its disk is full mostly says
// only "Failure": when the bytes still to write no longer fit, that is why.
std::string describe_write_failure(fs::RemoteFs& target_fs, const TransferJob& job, Shared& shared,
                                   const std::string& write_path, std::string text) {
  if (target_fs.ended()) return text;
  std::uint64_t done = 0;
  if (auto current = shared.job(job.id)) done = current->transferred;
  const std::uint64_t left = job.size > done ? job.size - done : 0;
  const auto free = target_fs.free_space(posix::dirname(write_path));
  if (!free || (*free >= left && *free >= kCopyBuffer)) return text;
  return Msg("be.sftp.transfer.serverFull").render();
}

// Whether the finished copy can take its name: asked of a server without
// posix-rename by renaming the new, empty partial file there and back,
// before any byte goes, rather than after all of them.
bool renames_here(fs::RemoteFs& target_fs, const std::string& partial) {
  if (target_fs.renames_over()) return true;
  const std::string probe = partial + "-probe";
  if (!target_fs.rename(partial, probe)) return false;
  if (target_fs.rename(probe, partial)) return true;
  (void)target_fs.unlink(probe);
  return false;
}

RunOutcome upload_or_relay(Shared& shared, const TransferJob& job, fs::RemoteFs& target_fs, fs::RemoteFs* source_fs,
                           Target& target, double source_mtime, std::stop_token stop, PauseGate& gate,
                           PartialState& partial, EarlyUpload& early) {
  std::optional<std::uint32_t> source_mode;
  fs::FsResult<std::unique_ptr<fs::Writer>> writer = std::unexpected(fs::FsError{});
  std::unique_ptr<fs::Reader> reader;
  const std::string source_path = job.source_path.value_or("");
  if (job.direction == Direction::upload) {
    source_mode = early.reader ? early.source_mode : local_file_mode(job.local_path);
  } else if (auto st = source_fs->stat(source_path)) {
    source_mode = st->mode;
  }
  if (target.offset != 0) {
    auto opened = job.direction == Direction::upload ? open_local_source_at(job.local_path, target.offset)
                                                     : source_fs->open_read_from(source_path, target.offset);
    if (opened) writer = target_fs.open_write_at(target.write_path, target.offset);
    if (opened && writer) reader = std::move(*opened);
  }
  const std::uint32_t mode = target.kept_mode ? (*target.kept_mode & 07777) : new_file_mode(source_mode);
  if (!reader) {
    target.offset = 0;
    if (early.reader) {
      reader = std::move(early.reader);
    } else {
      auto opened = job.direction == Direction::upload ? open_local_source(job.local_path)
                                                       : source_fs->open_read_expecting(source_path, job.size);
      if (!opened) return failed(describe_fs(opened.error()));
      reader = std::move(*opened);
    }
    writer = target_fs.create_write(target.write_path, mode);
    if (writer && !renames_here(target_fs, target.write_path)) {
      (void)(*writer)->close();
      (void)target_fs.unlink(target.write_path);
      return failed(Msg("be.sftp.transfer.cannotRename").render());
    }
  }
  if (!writer) return failed(describe_fs(writer.error()));
  const double secs = source_mtime / 1000.0;
  std::uint64_t whole = 0;
  if (secs > 0) {
    whole = secs >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                ? std::numeric_limits<std::uint64_t>::max()
                : static_cast<std::uint64_t>(secs);
  }
  // Set with the close, a small file costs one round trip less.
  const bool timed = (*writer)->times_at_close(whole, whole);
  std::optional<CopyResult> copy;
  if (target.offset == 0) {
    copy = upload_spread(shared, job, target_fs, target.write_path, **writer, stop, gate,
                         [&] { begin_copy(shared, job, target, partial, false, source_mtime); });
  }
  if (!copy) {
    begin_copy(shared, job, target, partial, true, source_mtime);
    copy = copy_stream(shared, job.id, *reader, **writer, stop, gate);
  }
  if (copy->kind == CopyResult::Kind::failed && copy->writing)
    return failed(describe_write_failure(target_fs, job, shared, target.write_path, copy->error));
  if (copy->kind != CopyResult::Kind::done) return copy_result(*copy);
  if (target.kept_mode) (void)target_fs.chmod(target.write_path, mode);
  if (!timed) (void)target_fs.utimes(target.write_path, whole, whole);
  auto placed = target.replaces ? target_fs.replace(target.write_path, job.remote_path)
                                : target_fs.rename(target.write_path, job.remote_path);
  if (!placed)
    return failed(with_note(describe_fs(placed.error()),
                            Msg("be.sftp.transfer.partialKept").arg("path", target.write_path).render()));
  return handled();
}

// The bytes of the kept partial file that a retry goes on from: all of it
// while the source is still the one it was begun from (size and time), else
// none, and the copy begins again.
std::uint64_t resume_offset(const TransferJob& job, fs::RemoteFs& target_fs, fs::RemoteFs* source_fs,
                            const std::string& partial, const std::pair<std::uint64_t, double>& begun_from) {
  std::optional<std::pair<std::uint64_t, double>> source;
  std::optional<std::uint64_t> kept;
  const auto remote_source = [&](fs::RemoteFs& fs, const std::string& path) {
    if (auto st = fs.stat(path); st && (st->mode & kTypeMask) == 0100000)
      source.emplace(st->size, static_cast<double>(st->mtime) * 1000.0);
  };
  const auto remote_kept = [&] {
    if (auto st = target_fs.stat(partial); st && (st->mode & kTypeMask) == 0100000) kept = st->size;
  };
  switch (job.direction) {
    case Direction::download: {
      remote_source(target_fs, job.remote_path);
      struct stat st{};
      if (::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode)) kept = static_cast<std::uint64_t>(st.st_size);
      break;
    }
    case Direction::upload: {
      struct stat st{};
      if (::stat(job.local_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        source.emplace(static_cast<std::uint64_t>(st.st_size), localfs::mtime_ms(st));
      remote_kept();
      break;
    }
    case Direction::relay:
      if (source_fs) remote_source(*source_fs, job.source_path.value_or(""));
      remote_kept();
      break;
  }
  if (!source || !kept || *source != begun_from || *kept > source->first) return 0;
  return *kept;
}

}  // namespace

TargetInfo stat_target(const std::shared_ptr<fs::RemoteFs>& fs, const TransferJob& job) {
  TargetInfo info;
  if (job.direction == Direction::download) {
    struct stat st{};
    if (::stat(job.local_path.c_str(), &st) != 0) return info;
    info.kind = S_ISDIR(st.st_mode) ? TargetInfo::Kind::folder : TargetInfo::Kind::file;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime = localfs::mtime_ms(st);
    info.mode = st.st_mode & 07777;
    return info;
  }
  if (!fs) return info;
  return remote_info(fs->stat(job.remote_path));
}

CopyResult copy_stream(Shared& shared, std::string_view job_id, fs::Reader& reader, fs::Writer& writer,
                       std::stop_token stop, PauseGate& gate) {
  const auto stopped = [] { return CopyResult{CopyResult::Kind::cancelled, {}}; };
  for (;;) {
    auto chunk = reader.read();
    if (stop.stop_requested()) return stopped();
    if (!chunk) return {CopyResult::Kind::failed, describe_fs(chunk.error())};
    if (chunk->empty()) {
      auto closed = writer.close();
      if (stop.stop_requested()) return stopped();
      if (!closed) {
        {
          auto lock = shared.lock();
          if (auto* job = shared.state().find(job_id)) job->transferred = 0;
        }
        return {CopyResult::Kind::failed, describe_fs(closed.error()), true};
      }
      return {};
    }
    while (gate.paused()) {
      const auto woke = gate.wait_change(true, stop);
      if (woke == PauseGate::Wait::cancelled) return stopped();
      if (woke == PauseGate::Wait::closed) break;
    }
    if (stop.stop_requested()) return stopped();
    auto written = writer.write(*chunk);
    if (stop.stop_requested()) return stopped();
    if (!written) return {CopyResult::Kind::failed, describe_fs(written.error()), true};
    shared.add_transferred(job_id, chunk->size());
  }
}

void set_local_mtime(const std::string& path, double ms) {
  if (!std::isfinite(ms) || ms < 0) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd owned(fd);
  const double secs = std::floor(ms / 1000.0);
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(secs);
  // Nanoseconds in steps of 100, as far as the clock resolves them.
  times[0].tv_nsec = static_cast<long>(std::llround((ms - secs * 1000.0) * 1e4)) * 100;
  if (times[0].tv_nsec >= 1000000000L) {
    times[0].tv_sec += 1;
    times[0].tv_nsec -= 1000000000L;
  }
  times[1] = times[0];
  ::futimens(fd, times);
}

std::optional<std::uint32_t> local_file_mode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

RunOutcome run_inner(Shared& shared, TransferJob job, std::shared_ptr<fs::RemoteFs> target_fs, std::stop_token stop,
                     std::shared_ptr<Batch> batch, PartialState& partial) {
  if (!target_fs) return failed(not_connected());
  std::shared_ptr<fs::RemoteFs> source_fs;
  if (job.direction == Direction::relay) {
    source_fs = shared.host().get_fs(job.source_sftp_id.value_or(""));
    if (!source_fs) return failed(source_not_connected());
  }
  if (stop.stop_requested() || (batch && batch->cancelled)) return cancelled();

  double source_mtime = 0;
  {
    auto lock = shared.lock();
    if (const Rt* rt = shared.state().rt(job.id)) source_mtime = rt->source_mtime;
  }

  Target target;
  EarlyUpload early;
  const TargetInfo existing = job.direction == Direction::upload ? look_at_upload_target(*target_fs, job, early)
                                                                 : stat_target(target_fs, job);
  if (existing.kind != TargetInfo::Kind::none) {
    if (auto current = shared.job(job.id)) job = std::move(*current);
    const bool folder = existing.kind == TargetInfo::Kind::folder;
    const ConflictDecision decision = decide(shared, job, existing, source_mtime, stop, batch, target_fs);
    switch (decision.kind) {
      case ConflictDecision::Kind::overwrite:
        if (folder) return failed(Msg("be.sftp.transfer.folderExists").render());
        target.replaces = true;
        target.kept_mode = existing.mode;
        break;
      case ConflictDecision::Kind::skip:
        shared.finish_job(job.id, JobState::skipped, decision.reason);
        return handled();
      case ConflictDecision::Kind::backup:
        if (folder) return failed(Msg("be.sftp.transfer.backupFolderExists").render());
        if (auto problem = backup_target(shared, job, target_fs.get())) return failed(*problem);
        target.kept_mode = existing.mode;
        break;
      case ConflictDecision::Kind::rename:
        rename_target(shared, job, target_fs.get(), decision.new_name, decision.by_policy);
        break;
      case ConflictDecision::Kind::cancel:
        return cancelled();
    }
  }

  if (stop.stop_requested()) return cancelled();
  if (auto current = shared.job(job.id)) job = std::move(*current);
  std::shared_ptr<PauseGate> gate;
  std::optional<std::pair<std::uint64_t, double>> resume_source;
  {
    auto lock = shared.lock();
    if (auto* listed = shared.state().find(job.id)) listed->transferred = 0;
    if (const Rt* rt = shared.state().rt(job.id)) {
      gate = rt->gate;
      resume_source = rt->resume_source;
    }
  }
  if (!gate) return cancelled();
  job.transferred = 0;
  // Every copy is written under the temporary name and takes the target's
  // only once whole, so the target never holds a short file.
  partial.partial_path = partial_of(job.target());
  target.write_path = *partial.partial_path;
  if (resume_source)
    target.offset = resume_offset(job, *target_fs, source_fs.get(), target.write_path, *resume_source);

  const RunOutcome outcome =
      job.direction == Direction::download
          ? download(shared, job, *target_fs, target, source_mtime, stop, *gate, partial)
          : upload_or_relay(shared, job, *target_fs, source_fs.get(), target, source_mtime, stop, *gate, partial,
                            early);
  if (outcome.kind != Kind::handled) return outcome;

  partial.partial_path.reset();
  {
    auto lock = shared.lock();
    if (auto* listed = shared.state().find(job.id)) listed->size = listed->transferred;
    if (Rt* rt = shared.state().rt(job.id)) rt->resume_source.reset();
  }
  shared.finish_job(job.id, JobState::done, std::nullopt);
  return handled();
}

void remove_partial(Shared& shared, std::string_view job_id, fs::RemoteFs* target_fs,
                    const std::optional<std::string>& partial_path) {
  const auto job = shared.job(job_id);
  if (!job || !partial_path) return;
  remove_kept_partial(job->direction, *partial_path, target_fs);
}

bool remove_kept_partial(Direction direction, const std::string& path, fs::RemoteFs* target_fs) {
  // Only ever a file of the temporary name: never a target.
  if (!path.ends_with(kPartialSuffix)) return false;
  if (direction == Direction::download) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  return target_fs && target_fs->unlink(path).has_value();
}

}  // namespace orv_sftp::transfers
