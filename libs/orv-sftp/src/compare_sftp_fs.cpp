// The SFTP compare side over the file browser's session.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "compare_hash.hpp"
#include "orv_sftp/compare/fs.hpp"

namespace orv_sftp::compare {
namespace {

ReadError sftp_error(const fs::FsError& error) {
  ReadError::Kind kind = ReadError::Kind::Other;
  if (error.kind == fs::FsError::Kind::NotFound) kind = ReadError::Kind::NotFound;
  if (error.kind == fs::FsError::Kind::PermissionDenied) kind = ReadError::Kind::PermissionDenied;
  return ReadError{error.message, kind};
}

FileKind kind_of(std::uint32_t mode) {
  switch (mode & 0xF000) {
    case 0xA000: return FileKind::Link;
    case 0x8000: return FileKind::File;
    case 0x4000: return FileKind::Dir;
    default: return FileKind::Other;  // also when the server sent no permissions
  }
}

// The sessions listings go over. A server process answers its session's
// requests one after another, and a listing costs it a file status for
// every name, so once a walk lists a second folder its listings are spread
// over further sessions, each served by a process of its own. Those are
// opened on a thread of their own while listings go on over the browser's
// session, and end with the walk (a digest's command needs a channel of the
// connection too, and a server allows only so many). A further session that
// ends is left aside and its listings asked again elsewhere.
class Listers {
 public:
  explicit Listers(std::shared_ptr<fs::RemoteFs> first)
      : first_(std::make_shared<Slot>(std::move(first))), slots_{first_} {}

  static std::vector<fs::FsResult<std::vector<fs::RDirent>>> readdir_each(const std::shared_ptr<Listers>& self,
                                                                          std::span<const std::string> paths) {
    if (self->listed_.fetch_add(1) == 1) open_more(self);
    for (;;) {
      const std::shared_ptr<Slot> slot = self->take();
      auto listings = slot->fs->readdir_each(paths);
      const bool lost = slot != self->first_ && slot->fs->ended() &&
                        std::any_of(listings.begin(), listings.end(), [](const auto& l) { return !l.has_value(); });
      self->give_back(*slot, lost);
      if (!lost) return listings;
    }
  }

  // The further sessions go; a listing on one in progress keeps it to its end.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    slots_ = {first_};
  }

 private:
  struct Slot {
    explicit Slot(std::shared_ptr<fs::RemoteFs> f) : fs(std::move(f)) {}
    std::shared_ptr<fs::RemoteFs> fs;
    unsigned busy = 0;
    bool lost = false;
  };

  static void open_more(const std::shared_ptr<Listers>& self) {
    std::thread([self] {
      for (auto& fs : self->first_->fs->open_sessions(kSftpConcurrency - 1)) {
        std::lock_guard lock(self->mu_);
        if (!self->released_) self->slots_.push_back(std::make_shared<Slot>(std::move(fs)));
      }
    }).detach();
  }

  // The session with the fewest listings in progress; of equals the latest
  // opened, which leaves the browser's own session to the browser.
  std::shared_ptr<Slot> take() {
    std::lock_guard lock(mu_);
    std::shared_ptr<Slot> best;
    for (const auto& s : slots_) {
      if (!s->lost && (!best || s->busy <= best->busy)) best = s;
    }
    ++best->busy;
    return best;
  }

  void give_back(Slot& slot, bool lost) {
    std::lock_guard lock(mu_);
    --slot.busy;
    slot.lost = slot.lost || lost;
  }

  const std::shared_ptr<Slot> first_;  // the browser's session, never left aside
  std::mutex mu_;
  std::vector<std::shared_ptr<Slot>> slots_;  // the first and the further sessions
  bool released_ = false;
  std::atomic<unsigned> listed_{0};
};

ReadResult<std::vector<RawEntry>> entries(fs::FsResult<std::vector<fs::RDirent>> listing) {
  if (!listing) return std::unexpected(sftp_error(listing.error()));
  std::vector<RawEntry> out;
  out.reserve(listing->size());
  for (auto& e : *listing) {
    const FileKind kind = kind_of(e.mode);
    out.push_back(RawEntry{std::move(e.name), kind == FileKind::Dir ? 0 : e.size, static_cast<double>(e.mtime) * 1000.0,
                           kind});
  }
  return out;
}

class SftpCompareFs final : public CompareFs {
 public:
  SftpCompareFs(std::shared_ptr<fs::RemoteFs> session, std::shared_ptr<RemoteSha256> remote)
      : session_(session), remote_(std::move(remote)), listers_(std::make_shared<Listers>(std::move(session))) {}

  ReadResult<std::vector<RawEntry>> readdir(std::string_view path) override {
    const std::string asked(path);
    return std::move(readdir_each(std::span(&asked, 1)).front());
  }

  std::vector<ReadResult<std::vector<RawEntry>>> readdir_each(std::span<const std::string> paths) override {
    std::vector<ReadResult<std::vector<RawEntry>>> out;
    out.reserve(paths.size());
    for (auto& listing : Listers::readdir_each(listers_, paths)) out.push_back(entries(std::move(listing)));
    return out;
  }

  unsigned folders_per_read() const override { return kSftpFoldersPerRead; }

  std::string join(std::string_view base, std::string_view name) const override {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
  }

  unsigned concurrency() const override { return kSftpConcurrency; }
  unsigned folders_at_once() const override { return kSftpFoldersAtOnce; }

  void walk_ended() override { listers_->release(); }

  ReadResult<std::string> sha256(std::string_view path, std::stop_token cancel) override {
    const std::string asked(path);
    return std::move(sha256_each(std::span(&asked, 1), cancel).front());
  }

  unsigned files_per_digest() const override { return remote_ ? kFilesPerRemoteDigest : 1; }

  // The server's digests in one go; the files it gave none for are read.
  std::vector<ReadResult<std::string>> sha256_each(std::span<const std::string> paths,
                                                   std::stop_token cancel) override {
    std::vector<std::optional<std::string>> told(paths.size());
    if (remote_) told = remote_->sha256sums(paths);
    std::vector<ReadResult<std::string>> out;
    out.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out.push_back(told[i] ? ReadResult<std::string>(std::move(*told[i])) : streamed_sha256(paths[i], cancel));
    }
    return out;
  }

 private:
  ReadResult<std::string> streamed_sha256(std::string_view path, std::stop_token cancel) {
    auto reader = session_->open_read(path);
    if (!reader) return std::unexpected(sftp_error(reader.error()));
    std::string chunk;
    auto digest = detail::hash_stream(
        [&]() -> ReadResult<std::string_view> {
          auto next = (*reader)->read();
          if (!next) return std::unexpected(sftp_error(next.error()));
          chunk = std::move(*next);
          return std::string_view(chunk);
        },
        cancel);
    (void)(*reader)->close();
    return digest;
  }

  std::shared_ptr<fs::RemoteFs> session_;
  std::shared_ptr<RemoteSha256> remote_;
  std::shared_ptr<Listers> listers_;
};

}  // namespace

std::shared_ptr<CompareFs> sftp_fs(std::shared_ptr<fs::RemoteFs> session) {
  return std::make_shared<SftpCompareFs>(std::move(session), nullptr);
}

std::shared_ptr<CompareFs> sftp_fs_with_exec(std::shared_ptr<fs::RemoteFs> session,
                                             std::shared_ptr<RemoteSha256> remote) {
  return std::make_shared<SftpCompareFs>(std::move(session), std::move(remote));
}

}  // namespace orv_sftp::compare
