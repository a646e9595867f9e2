#include "orv_sftp/transfer_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_sftp/backups.hpp"
#include "orv_sftp/free_names.hpp"
#include "orv_sftp/localfs.hpp"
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
  std::string write_path;
  std::optional<std::uint32_t> kept_mode;
};

std::uint32_t new_file_mode(std::optional<std::uint32_t> source_mode) {
  return source_mode && (*source_mode & kExecBits) != 0 ? kNewExecMode : kNewFileMode;
}

// An upload's source opened before its target is looked at, and the new
// target file when the look found nothing and made it in the same round
// trip. A file the run does not go on to write is removed again: it was made
// exclusively, so it is the run's own and empty.
class EarlyUpload {
 public:
  EarlyUpload() = default;
  EarlyUpload(const EarlyUpload&) = delete;
  EarlyUpload& operator=(const EarlyUpload&) = delete;
  ~EarlyUpload() { discard_target(); }

  std::optional<std::uint32_t> source_mode;
  std::unique_ptr<fs::Reader> reader;

  void made(fs::RemoteFs& fs, std::string path, std::unique_ptr<fs::Writer> writer) {
    fs_ = &fs;
    path_ = std::move(path);
    writer_ = std::move(writer);
  }
  // The new file when the run writes exactly there.
  std::unique_ptr<fs::Writer> take_target(std::string_view write_path) {
    if (writer_ && write_path == path_) return std::move(writer_);
    discard_target();
    return nullptr;
  }
  void discard_target() {
    if (!writer_) return;
    (void)writer_->close();
    writer_.reset();
    (void)fs_->unlink(path_);
  }

 private:
  fs::RemoteFs* fs_ = nullptr;
  std::string path_;
  std::unique_ptr<fs::Writer> writer_;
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

// stat_target of an upload, with the source opened first so that a target
// found free is created in the same round trip as the look. A source that
// does not open leaves everything to the run's own steps.
TargetInfo look_at_upload_target(fs::RemoteFs& fs, const TransferJob& job, EarlyUpload& early) {
  early.source_mode = local_file_mode(job.local_path);
  auto opened = open_local_source(job.local_path);
  if (!opened) return remote_info(fs.stat(job.remote_path));
  auto both = fs.stat_or_create_new(job.remote_path, new_file_mode(early.source_mode));
  const TargetInfo info = remote_info(both.stat);
  if (info.kind != TargetInfo::Kind::none) return info;  // a decision may take long: the source is opened again
  early.reader = std::move(*opened);
  if (both.created) early.made(fs, job.remote_path, std::move(both.created));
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

// A large file over several sessions; none when the file system cannot
// open them, or when the file changed while it was read (what was written
// is then removed and counts nothing).
std::optional<CopyResult> download_spread(Shared& shared, const TransferJob& job, fs::RemoteFs& source_fs,
                                          const Target& target, std::stop_token stop, PauseGate& gate,
                                          PartialState& partial) {
  if (job.size < kSpreadFrom) return std::nullopt;
  const auto ranges = spread_ranges(job.size, kSpreadLanes);
  auto readers = source_fs.open_ranges(job.remote_path, ranges);
  if (readers.empty()) return std::nullopt;
  if (partial.partial_path) ::unlink(partial.partial_path->c_str());  // a stale one, never followed
  auto fd = create_local_fd(target.write_path, target.kept_mode);
  if (!fd) return CopyResult{CopyResult::Kind::failed, describe_fs(fd.error())};
  partial.copy_started = true;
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
std::optional<CopyResult> upload_spread(Shared& shared, const TransferJob& job, fs::RemoteFs& target_fs,
                                        const std::string& write_path, fs::Writer& first, std::stop_token stop,
                                        PauseGate& gate) {
  if (job.direction != Direction::upload || job.size < kSpreadFrom) return std::nullopt;
  const int fd = ::open(job.local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const UniqueFd source(fd);
  const auto sessions = target_fs.open_sessions(kUploadLanes - 1);
  if (sessions.empty()) return std::nullopt;
  const auto ranges = spread_ranges(job.size, sessions.size() + 1);
  std::vector<std::unique_ptr<fs::Writer>> more;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    auto w = sessions[i - 1]->open_write_at(write_path, ranges[i].from);
    if (!w) return std::nullopt;
    more.push_back(std::move(*w));
  }
  std::vector<fs::Writer*> writers{&first};
  for (auto& w : more) writers.push_back(w.get());
  return upload_ranges(shared, job.id, source.get(), writers, ranges, stop, gate);
}

RunOutcome download(Shared& shared, const TransferJob& job, fs::RemoteFs& source_fs, const Target& target,
                    double source_mtime, std::stop_token stop, PauseGate& gate, PartialState& partial) {
  auto copy = download_spread(shared, job, source_fs, target, stop, gate, partial);
  if (!copy) {
    auto reader = source_fs.open_read_expecting(job.remote_path, job.size);
    if (!reader) return failed(describe_fs(reader.error()));
    if (partial.partial_path) ::unlink(partial.partial_path->c_str());  // a stale one, never followed
    auto writer = create_local(target.write_path, target.kept_mode);
    if (!writer) return failed(describe_fs(writer.error()));
    partial.copy_started = true;
    copy = copy_stream(shared, job.id, **reader, **writer, stop, gate);
  }
  if (copy->kind != CopyResult::Kind::done) return copy_result(*copy);
  set_local_mtime(target.write_path, source_mtime);
  if (partial.partial_path && ::rename(partial.partial_path->c_str(), job.local_path.c_str()) != 0) {
    return failed(describe_io(errno_code()));
  }
  return handled();
}

RunOutcome upload_or_relay(Shared& shared, const TransferJob& job, fs::RemoteFs& target_fs, fs::RemoteFs* source_fs,
                           const Target& target, double source_mtime, std::stop_token stop, PauseGate& gate,
                           PartialState& partial, EarlyUpload& early) {
  std::optional<std::uint32_t> source_mode;
  std::unique_ptr<fs::Reader> reader;
  if (early.reader) {
    source_mode = early.source_mode;
    reader = std::move(early.reader);
  } else if (job.direction == Direction::upload) {
    source_mode = local_file_mode(job.local_path);
    auto opened = open_local_source(job.local_path);
    if (!opened) return failed(describe_fs(opened.error()));
    reader = std::move(*opened);
  } else {
    const std::string source_path = job.source_path.value_or("");
    if (auto st = source_fs->stat(source_path)) source_mode = st->mode;
    auto opened = source_fs->open_read_expecting(source_path, job.size);
    if (!opened) return failed(describe_fs(opened.error()));
    reader = std::move(*opened);
  }
  const std::uint32_t mode = target.kept_mode ? (*target.kept_mode & 07777) : new_file_mode(source_mode);
  // A target found free is created exclusively, so a file that appeared
  // there meanwhile is never overwritten.
  fs::FsResult<std::unique_ptr<fs::Writer>> writer = early.take_target(target.write_path);
  if (!*writer) {
    writer = partial.partial_path ? target_fs.create_write(target.write_path, mode)
                                  : target_fs.create_new(target.write_path, mode);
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
  partial.copy_started = true;
  auto spread = upload_spread(shared, job, target_fs, target.write_path, **writer, stop, gate);
  const auto copy = spread ? *spread : copy_stream(shared, job.id, *reader, **writer, stop, gate);
  if (copy.kind != CopyResult::Kind::done) return copy_result(copy);
  if (target.kept_mode) (void)target_fs.chmod(target.write_path, mode);
  if (!timed) (void)target_fs.utimes(target.write_path, whole, whole);
  if (partial.partial_path) {
    if (auto moved = target_fs.replace(*partial.partial_path, job.remote_path); !moved) {
      return failed(describe_fs(moved.error()));
    }
  }
  return handled();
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
        return {CopyResult::Kind::failed, describe_fs(closed.error())};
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
    if (!written) return {CopyResult::Kind::failed, describe_fs(written.error())};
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
        partial.partial_path = job.target() + std::string(kPartialSuffix);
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
  {
    auto lock = shared.lock();
    if (auto* listed = shared.state().find(job.id)) listed->transferred = 0;
    if (const Rt* rt = shared.state().rt(job.id)) gate = rt->gate;
  }
  if (!gate) return cancelled();
  job.transferred = 0;
  target.write_path = partial.partial_path.value_or(job.target());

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
  }
  shared.finish_job(job.id, JobState::done, std::nullopt);
  return handled();
}

void remove_partial(Shared& shared, std::string_view job_id, fs::RemoteFs* target_fs,
                    const std::optional<std::string>& partial_path) {
  const auto job = shared.job(job_id);
  if (!job) return;
  const std::string path = partial_path.value_or(job->target());
  if (job->direction == Direction::download) {
    ::unlink(path.c_str());
  } else if (target_fs) {
    (void)target_fs->unlink(path);
  }
}

}  // namespace orv_sftp::transfers
