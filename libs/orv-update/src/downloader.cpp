#include "orv_update/downloader.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "orv_core/hex.hpp"
#include "orv_i18n/message.hpp"

namespace orv_update::downloader {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 65536;

struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string finish() {
    std::uint8_t digest[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &n);
    return orv_core::hex::encode(std::span(digest, n));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx_;
};

UpdateError with_error(std::string_view key, std::string_view text, std::string_view kind) {
  return {orv_i18n::Msg(key).arg("error", std::string(text)).render(), std::string(kind)};
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Streams the body into the open temporary file, hashing each piece.
struct PartFile final : fetch::Body {
  int fd = -1;
  const DownloadRequest& request;
  Sha256 sha;
  std::uint64_t received = 0;

  explicit PartFile(const DownloadRequest& r) : request(r) {}

  std::expected<void, UpdateError> head(const fetch::Response& r) override {
    if (r.status != 200) {
      return std::unexpected(UpdateError{
          orv_i18n::Msg("be.update.download.httpStatus").arg("status", static_cast<std::uint32_t>(r.status)).render(),
          "http"});
    }
    if (r.length && *r.length != request.file.size) {
      return std::unexpected(manifest::error("be.update.download.sizeMismatchStop", "size-mismatch"));
    }
    return open_part();
  }

  std::expected<void, UpdateError> open_part() {
    const auto part = request.dir / (request.file.name + ".part");
    // Replaces a file left behind, never a link planted in its place.
    ::unlink(part.c_str());
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(with_error("be.update.download.writeFailed", errno_text(errno), "unknown"));
    return {};
  }

  std::expected<void, UpdateError> piece(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto one = bytes.substr(0, kPiece);
      bytes.remove_prefix(one.size());
      received += one.size();
      if (received > request.file.size) {
        return std::unexpected(manifest::error("be.update.download.tooBigStop", "size-mismatch"));
      }
      sha.add(one);
      if (!write_all(fd, one)) {
        return std::unexpected(with_error("be.update.download.writeFailed", errno_text(errno), "unknown"));
      }
      if (request.progress) request.progress(received, request.file.size);
    }
    return {};
  }

  UpdateError broken(std::string_view client_error) override {
    return with_error("be.update.download.networkError", client_error, "network");
  }

  ~PartFile() override {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

fs::path update_dir(const fs::path& root, std::string_view version) { return root / std::string(version); }

std::optional<std::pair<std::string, std::uint64_t>> hash_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 sha;
  std::vector<char> buf(kPiece);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    sha.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return std::pair{sha.finish(), total};
}

bool verify_file(const fs::path& path, const ManifestFile& file) {
  auto h = hash_file(path);
  return h && h->second == file.size && h->first == file.sha256;
}

std::expected<fs::path, UpdateError> download_verified(const DownloadRequest& request,
                                                       const fetch::Transport& transport) {
  const auto& file = request.file;
  if (!manifest::is_safe_file_name(file.name)) {
    return std::unexpected(manifest::error("be.update.download.unsafeName", "file-name"));
  }
  if (file.size < 1 || file.size > manifest::kMaxFileSize) {
    return std::unexpected(manifest::error("be.update.download.sizeRange", "size"));
  }
  std::error_code ec;
  fs::create_directories(request.dir, ec);
  if (!ec) fs::permissions(request.dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(with_error("be.update.download.dirFailed", ec.message(), "unknown"));

  const fs::path final_path = request.dir / file.name;
  const fs::path part = request.dir / (file.name + ".part");
  if (fs::is_regular_file(fs::symlink_status(final_path, ec)) && verify_file(final_path, file)) return final_path;
  fs::remove(final_path, ec);

  const auto cleanup = [&] {
    std::error_code ignored;
    fs::remove(part, ignored);
    fs::remove(final_path, ignored);
  };
  auto fail = [&](UpdateError e) -> std::expected<fs::path, UpdateError> {
    cleanup();
    return std::unexpected(std::move(e));
  };

  std::string digest;
  {
    PartFile sink(request);
    fetch::FetchOptions options;
    options.max_bytes = file.size;
    options.allow_insecure = request.allow_insecure;
    auto response = fetch::open_get(request.url, options, transport, sink);
    if (!response) return fail(std::move(response.error()));
    if (::fsync(sink.fd) != 0 || ::close(std::exchange(sink.fd, -1)) != 0) {
      return fail(with_error("be.update.download.writeFailed", errno_text(errno), "unknown"));
    }
    if (sink.received != file.size) return fail(manifest::error("be.update.download.sizeMismatchDeleted", "size-mismatch"));
    digest = sink.sha.finish();
  }
  if (digest != file.sha256) return fail(manifest::error("be.update.download.hashMismatch", "hash-mismatch"));
  fs::rename(part, final_path, ec);
  if (ec) {
    const auto text = ec.message();
    std::error_code ignored;
    fs::remove(part, ignored);
    return std::unexpected(with_error("be.update.download.moveFailed", text, "unknown"));
  }
  return final_path;
}

}  // namespace orv_update::downloader
