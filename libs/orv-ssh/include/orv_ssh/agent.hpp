// The local SSH agent in the least form the connection core needs: where it
// is (SSH_AUTH_SOCK or a socket path), opening it, its identity count, and the
// forwarding state of one connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "orv_ssh/plan.hpp"

namespace orv_ssh::agent {

// One candidate agent endpoint: a Unix socket path.
struct Target {
  std::string path;
  bool operator==(const Target&) const = default;
};

// The candidate endpoints of a source on this machine, or the rendered
// be.ssh.agent.unsupportedSource text. "auto" and "env" use SSH_AUTH_SOCK;
// "pageant" and "openssh-win" do not exist here; a path is used as it is.
std::expected<std::vector<Target>, std::string> resolve_here(const plan::AgentSource& source);

// The display text of a source in messages.
std::string source_name(const plan::AgentSource& source);

// A connected socket to the first endpoint that answers, or the rendered
// be.ssh.agent.refused / be.ssh.agent.notFound text.
std::expected<int, std::string> connect_stream(const plan::AgentSource& source,
                                               const std::vector<Target>& targets);

// The number of identities the agent holds (SSH2_AGENTC_REQUEST_IDENTITIES),
// or the agent's error text.
std::expected<std::size_t, std::string> identity_count(int fd);

// The agent-forwarding state of one connection.
class AgentBridge {
 public:
  static constexpr std::uint32_t kMaxChannels = 16;

  AgentBridge(plan::AgentSource source, std::vector<Target> targets)
      : source_(std::move(source)), targets_(std::move(targets)) {}

  const plan::AgentSource& source() const { return source_; }
  const std::vector<Target>& targets() const { return targets_; }
  void arm() { armed_.exchange(true); }
  bool armed() const { return armed_.load(); }

  // Reserves a channel slot and opens the local agent: the agent socket, or
  // none (not armed, 16 open, agent unreachable; the slot is released again).
  std::optional<int> open_channel();
  // A served channel ended.
  void channel_ended() { open_.fetch_sub(1); }
  std::uint32_t open_channels() const { return open_.load(); }
  std::uint64_t forwarded() const { return forwarded_.load(); }

 private:
  plan::AgentSource source_;
  std::vector<Target> targets_;
  std::atomic<bool> armed_{false};
  std::atomic<std::uint32_t> open_{0};
  std::atomic<std::uint64_t> forwarded_{0};
};

}  // namespace orv_ssh::agent
