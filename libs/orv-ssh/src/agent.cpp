/*
 * Turns a configured agent source into local socket paths, connects to one of them and uses that
 * connection. resolve_here picks the candidate paths, and connect_stream tries them in order until
 * one accepts. identity_count then runs a single request and reply over a connected descriptor,
 * while AgentBridge::open_channel repeats the connection step for a forwarded channel, within a
 * limit on slots.
 */
#include "orv_ssh/agent.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "orv_i18n/message.hpp"

namespace orv_ssh::agent {
namespace {

constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kFailure = 5;
constexpr int kAgentTimeoutMs = 5000;

// Moves exactly n bytes or returns false. The deadline is set once for the whole transfer, so a
// peer that trickles bytes cannot extend it: after 3000 ms the next poll waits at most 2000.
bool io_all(int fd, void* buf, std::size_t n, bool writing) {
  auto* p = static_cast<char*>(buf);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAgentTimeoutMs);
  while (n > 0) {
    pollfd pfd{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed agent into an error return; without it SIGPIPE could
    // end the process.
    const ssize_t r = writing ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
    if (r <= 0) {
      // A recv of 0 means the peer closed, so a transfer cut short counts as failed.
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::string source_name(const plan::AgentSource& source) {
  if (const auto* path = std::get_if<plan::AgentPath>(&source.value)) return path->path;
  switch (std::get<plan::AgentSourceName>(source.value)) {
    case plan::AgentSourceName::Auto:
      return orv_i18n::Msg("be.ssh.agent.sourceAuto").render();
    case plan::AgentSourceName::Pageant:
      return "Pageant";
    case plan::AgentSourceName::OpensshWin:
      return orv_i18n::Msg("be.ssh.agent.opensshWinName").render();
    case plan::AgentSourceName::Env:
      return "SSH_AUTH_SOCK";
  }
  return {};
}

std::expected<std::vector<Target>, std::string> resolve_here(const plan::AgentSource& source) {
  auto unsupported = [&] {
    return std::unexpected(
        orv_i18n::Msg("be.ssh.agent.unsupportedSource").arg("source", source_name(source)).render());
  };
  // A configured path is passed on without checking that a socket exists there; connect_stream
  // finds that out.
  if (const auto* path = std::get_if<plan::AgentPath>(&source.value)) {
    if (path->path.empty()) return unsupported();
    return std::vector<Target>{Target{path->path}};
  }
  switch (std::get<plan::AgentSourceName>(source.value)) {
    case plan::AgentSourceName::Auto:
    case plan::AgentSourceName::Env: {
      const char* sock = std::getenv("SSH_AUTH_SOCK");
      if (sock == nullptr || *sock == '\0') {
        return std::unexpected(
            orv_i18n::Msg("be.ssh.agent.notFound").arg("source", source_name(source)).render());
      }
      return std::vector<Target>{Target{sock}};
    }
    case plan::AgentSourceName::Pageant:
    case plan::AgentSourceName::OpensshWin:
      return unsupported();
  }
  return unsupported();
}

// The descriptor returned belongs to the caller. Those of failed attempts are closed here.
std::expected<int, std::string> connect_stream(const plan::AgentSource& source,
                                               const std::vector<Target>& targets) {
  bool refused = false;
  for (const Target& t : targets) {
    sockaddr_un addr{};
    // The array must also hold the closing zero byte, so a path as long as sun_path is passed over
    // rather than cut to a different name.
    if (t.path.size() >= sizeof addr.sun_path) continue;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, t.path.c_str(), t.path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    // Kept across the loop: one permission error makes the final message say refused, even if
    // later targets fail for other reasons.
    if (errno == EACCES || errno == EPERM) refused = true;
    ::close(fd);
  }
  return std::unexpected(orv_i18n::Msg(refused ? "be.ssh.agent.refused" : "be.ssh.agent.notFound")
                             .arg("source", source_name(source))
                             .render());
}

// Leaves fd open for the caller. The request is a big-endian length of 1 followed by the type
// byte.
std::expected<std::size_t, std::string> identity_count(int fd) {
  std::uint8_t req[5] = {0, 0, 0, 1, kRequestIdentities};
  if (!io_all(fd, req, sizeof req, true)) return std::unexpected(std::string("agent write failed"));
  std::uint8_t len_buf[4];
  if (!io_all(fd, len_buf, 4, false)) return std::unexpected(std::string("agent read failed"));
  const std::uint32_t len = (std::uint32_t(len_buf[0]) << 24) | (std::uint32_t(len_buf[1]) << 16) |
                            (std::uint32_t(len_buf[2]) << 8) | len_buf[3];
  // The lower bound makes body[0] valid, and the upper one limits the allocation that a reply can
  // cause.
  if (len < 1 || len > 256 * 1024) return std::unexpected(std::string("agent reply too large"));
  std::vector<std::uint8_t> body(len);
  if (!io_all(fd, body.data(), len, false)) return std::unexpected(std::string("agent read failed"));
  // Checked before the length test because a refusal may be a single byte, which would otherwise
  // be reported as an unexpected reply.
  if (body[0] == kFailure) return std::unexpected(std::string("agent refused the request"));
  if (body[0] != kIdentitiesAnswer || len < 5) return std::unexpected(std::string("unexpected agent reply"));
  // Bytes 1 to 4 hold the count, so 0, 0, 1, 2 gives 258. The identities after them are not
  // parsed.
  return (std::size_t(body[1]) << 24) | (std::size_t(body[2]) << 16) | (std::size_t(body[3]) << 8) | body[4];
}

std::optional<int> AgentBridge::open_channel() {
  if (!armed()) return std::nullopt;
  // fetch_add returns the earlier value, so concurrent callers cannot both take the last slot.
  // Failed paths give the slot back; success keeps it.
  if (open_.fetch_add(1) >= kMaxChannels) {
    open_.fetch_sub(1);
    return std::nullopt;
  }
  auto fd = connect_stream(source_, targets_);
  if (!fd) {
    open_.fetch_sub(1);
    return std::nullopt;
  }
  forwarded_.fetch_add(1);
  return *fd;
}

}  // namespace orv_ssh::agent
