/*
 * Finds out which process is at the other end of a Unix socket. peer_cred() gets uid and pid from
 * the kernel, and OsPeerCheck::inspect() turns a pid into the image path, its SHA-256 and the
 * parent's image name through /proc. Since a pid can be reused, a fresh inspection lies between
 * two reads of the process start time, and results are cached under pid and start time together.
 * The lock guards the cache alone and is not held while hashing.
 */
#include "orv_mcp/identity.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "orv_core/unique_fd.hpp"

namespace orv_mcp::identity {
namespace {

std::string errno_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::string proc(std::uint32_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

std::expected<std::string, std::string> read_link(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::unexpected(path + ": " + ec.message());
  return target.string();
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::expected<PeerCred, std::string> peer_cred(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected(errno_text("SO_PEERCRED", errno));
  }
  // The check comes before the cast to unsigned, which would turn a negative pid into a large
  // valid-looking one.
  if (cred.pid <= 0) return std::unexpected(std::string("SO_PEERCRED: no process"));
  return PeerCred{cred.uid, static_cast<std::uint32_t>(cred.pid)};
}

std::expected<ProcStat, std::string> parse_stat(std::string_view text) {
  // The name in parentheses may hold anything, ")" and blanks included.
  const auto close = text.rfind(')');
  // Searching from the back finds the end of the name even in "7 (a) b) S 1", where the rest
  // starts at " S 1".
  if (close == std::string_view::npos) return std::unexpected(std::string("stat: no name"));
  std::string_view rest = text.substr(close + 1);
  // Field 3 is the first after the name.
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < rest.size() && fields.size() < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) fields.push_back(rest.substr(start, i - start));
    if (i < rest.size() && rest[i] == '\n') break;
  }
  if (fields.size() < 20) return std::unexpected(std::string("stat: too few fields"));
  ProcStat out;
  auto num = [](std::string_view f, auto& v) {
    auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    return ec == std::errc() && p == f.data() + f.size();
  };
  // fields[0] is field 3 of the stat line, so index 1 is field 4, the parent pid, and index 19 is
  // field 22, the start time in clock ticks since boot.
  if (!num(fields[1], out.parent) || !num(fields[19], out.start)) {
    return std::unexpected(std::string("stat: bad number"));
  }
  return out;
}

std::expected<ProcStat, std::string> proc_stat(std::uint32_t pid) {
  std::ifstream in(proc(pid, "stat"), std::ios::binary);
  if (!in) return std::unexpected(proc(pid, "stat") + ": cannot open");
  std::stringstream text;
  text << in.rdbuf();
  return parse_stat(text.str());
}

// Reads the link, hashes the image through an open descriptor, then reads the link again. An exec
// of another program in between would pair one image's path with another's digest; differing links
// turn that into an error.
std::expected<PeerInfo, std::string> inspect_uncached(std::uint32_t pid) {
  auto image = read_link(proc(pid, "exe"));
  if (!image) return std::unexpected(image.error());
  // Opening the link opens the very image the process runs, wherever it lies now.
  orv_core::UniqueFd fd(::open(proc(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text(proc(pid, "exe"), errno));
  auto digest = hash_fd(fd.get());
  if (!digest) return std::unexpected(digest.error());
  auto again = read_link(proc(pid, "exe"));
  if (!again) return std::unexpected(again.error());
  if (*again != *image) return std::unexpected(std::string("process image changed while inspecting"));

  PeerInfo info;
  info.pid = pid;
  info.image = std::move(*image);
  info.sha256 = *digest;
  // The parent is optional: if it has ended or its link cannot be read, parent_image stays unset
  // and the inspection still succeeds.
  if (auto stat = proc_stat(pid); stat && stat->parent > 0) {
    if (auto parent = read_link(proc(stat->parent, "exe"))) {
      info.parent_image = std::filesystem::path(*parent).filename().string();
    }
  }
  return info;
}

OsPeerCheck::OsPeerCheck() : own_uid_(::geteuid()) {}

// Failures are not cached. Two threads may inspect the same process at once, as the lock is
// released for the slow part; the later result then replaces the earlier.
std::expected<PeerInfo, std::string> OsPeerCheck::inspect(std::uint32_t pid) {
  auto before = proc_stat(pid);
  if (!before) return std::unexpected(before.error());
  const auto key = std::pair{pid, before->start};
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  auto info = inspect_uncached(pid);
  if (!info) return info;
  auto after = proc_stat(pid);
  if (!after) return std::unexpected(after.error());
  // The same pid with another start time is a different process, so the result cannot be stored
  // under the key taken before.
  if (after->start != before->start) return std::unexpected(std::string("process changed while inspecting"));
  std::lock_guard lock(mu_);
  // Entries of ended processes are not removed one by one. The map can grow to 65 entries, and the
  // next insertion empties it first.
  if (cache_.size() > 64) cache_.clear();
  cache_.insert_or_assign(key, *info);
  return info;
}

std::size_t OsPeerCheck::cached() const {
  std::lock_guard lock(mu_);
  return cache_.size();
}

// Hashes from the descriptor's current offset in 64 KiB pieces, so memory use does not grow with
// the file. The descriptor stays open and remains the caller's to close.
std::expected<Digest, std::string> hash_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("sha256: no context"));
  }
  std::vector<std::uint8_t> buffer(65'536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered a byte, so repeating it loses nothing.
      if (errno == EINTR) continue;
      if (errno == EPIPE) break;
      return std::unexpected(errno_text("read", errno));
    }
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return out;
}

std::expected<Digest, std::string> hash_file(const std::filesystem::path& path) {
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text(path.string(), errno));
  return hash_fd(fd.get());
}

}  // namespace orv_mcp::identity
