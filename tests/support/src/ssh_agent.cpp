#include "test_support/ssh_agent.hpp"

#include "test_support/wait.hpp"

namespace test_support {

Agent::Agent() : socket_(dir_ / "agent.sock") {}

bool Agent::start() {
  agent_ = Process({"ssh-agent", "-D", "-a", socket_.string()});
  if (!agent_.running()) return false;
  return eventually([&] { return std::filesystem::exists(socket_); });
}

bool Agent::add(const KeyPair& key) {
  ScopedEnv env("SSH_AUTH_SOCK", socket_.string());
  return run({"ssh-add", "-q", key.private_path.string()});
}

}  // namespace test_support
