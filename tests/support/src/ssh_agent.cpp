/*
 * Runs an ssh-agent on a socket under dir_ and loads keys into it with ssh-add. start() returns
 * once the socket accepts connections, so it has to succeed before add() is called.
 */
#include "test_support/ssh_agent.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "test_support/wait.hpp"

namespace test_support {

namespace {

// The socket file appears at bind, a moment before the agent listens on it.
bool accepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Agent::Agent() : socket_(dir_ / "agent.sock") {}

bool Agent::start() {
  // With -D the agent stays in the foreground, so the Process keeps hold of it.
  agent_ = Process({"ssh-agent", "-D", "-a", socket_.string()});
  if (!agent_.running()) return false;
  return eventually([&] { return accepts(socket_); });
}

bool Agent::add(const KeyPair& key) {
  // ssh-add finds the agent through this variable; the old value returns when env goes out of
  // scope.
  ScopedEnv env("SSH_AUTH_SOCK", socket_.string());
  return run({"ssh-add", "-q", key.private_path.string()});
}

}  // namespace test_support
