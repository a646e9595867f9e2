// Which program is at the other end of the socket: the same-user check, the
// inspection of the connecting process through /proc (cached per process
// instance) and the SHA-256 of a file, also used for the bridge copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "orv_mcp/backend.hpp"

namespace orv_mcp::identity {

using backend::Digest;
using backend::PeerInfo;

class PeerCheck {
 public:
  virtual ~PeerCheck() = default;
  virtual bool same_user(std::uint32_t uid) = 0;
  // Reads files: runs on a blocking thread.
  virtual std::expected<PeerInfo, std::string> inspect(std::uint32_t pid) = 0;
};

// The socket peer's credentials (SO_PEERCRED).
struct PeerCred {
  std::uint32_t uid = 0;
  std::uint32_t pid = 0;
};
std::expected<PeerCred, std::string> peer_cred(int fd);

// The process's start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat) and its parent's id (field 4).
struct ProcStat {
  std::uint64_t start = 0;
  std::uint32_t parent = 0;
};
std::expected<ProcStat, std::string> proc_stat(std::uint32_t pid);
// The fields of one /proc/<pid>/stat text.
std::expected<ProcStat, std::string> parse_stat(std::string_view text);

// Inspection without the cache: the executable's path read before and after
// hashing the image opened through /proc/<pid>/exe, and the parent's name.
std::expected<PeerInfo, std::string> inspect_uncached(std::uint32_t pid);

// The real check: this process's user, and a cache keyed by (pid, start time)
// that holds at most 65 entries before it is emptied.
class OsPeerCheck final : public PeerCheck {
 public:
  OsPeerCheck();
  explicit OsPeerCheck(std::uint32_t own_uid) : own_uid_(own_uid) {}

  bool same_user(std::uint32_t uid) override { return uid == own_uid_; }
  std::expected<PeerInfo, std::string> inspect(std::uint32_t pid) override;

  std::size_t cached() const;

 private:
  std::uint32_t own_uid_;
  mutable std::mutex mu_;
  std::map<std::pair<std::uint32_t, std::uint64_t>, PeerInfo> cache_;
};

std::expected<Digest, std::string> hash_fd(int fd);
std::expected<Digest, std::string> hash_file(const std::filesystem::path& path);

}  // namespace orv_mcp::identity
