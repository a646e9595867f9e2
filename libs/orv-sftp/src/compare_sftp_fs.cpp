// The SFTP compare side over the file browser's session.
#include <memory>
#include <utility>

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

class SftpCompareFs final : public CompareFs {
 public:
  SftpCompareFs(std::shared_ptr<fs::RemoteFs> session, std::shared_ptr<RemoteSha256> remote)
      : session_(std::move(session)), remote_(std::move(remote)) {}

  ReadResult<std::vector<RawEntry>> readdir(std::string_view path) override {
    auto listing = session_->readdir(path);
    if (!listing) return std::unexpected(sftp_error(listing.error()));
    std::vector<RawEntry> out;
    out.reserve(listing->size());
    for (auto& e : *listing) {
      const FileKind kind = kind_of(e.mode);
      out.push_back(RawEntry{std::move(e.name), kind == FileKind::Dir ? 0 : e.size,
                             static_cast<double>(e.mtime) * 1000.0, kind});
    }
    return out;
  }

  std::string join(std::string_view base, std::string_view name) const override {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
  }

  unsigned concurrency() const override { return kSftpConcurrency; }

  ReadResult<std::string> sha256(std::string_view path, std::stop_token cancel) override {
    if (remote_) {
      if (auto digest = remote_->sha256sum(path)) return std::move(*digest);
    }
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

 private:
  std::shared_ptr<fs::RemoteFs> session_;
  std::shared_ptr<RemoteSha256> remote_;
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
