// The local agent as libssh sees it during the agent login step: it answers
// the identities request with the identities in login order (certificates
// first) and passes every other request to the real agent, its answer back.
// libssh's own agent client can only offer an agent's identities in the
// agent's order; this puts ours in front of it.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "orv_ssh/agent.hpp"

namespace orv_ssh::agent {

class LoginView {
 public:
  // Serves until destroyed, on a thread of its own; none when no socket pair
  // could be made.
  static std::unique_ptr<LoginView> start(AgentStream agent, std::vector<Identity> ordered);
  ~LoginView();
  LoginView(const LoginView&) = delete;
  LoginView& operator=(const LoginView&) = delete;

  // The socket libssh talks to (ssh_set_agent_socket), handed over once.
  int take_client_fd();
  // Ends the service at once, also in the middle of a request the agent has
  // not answered: libssh then sees the agent gone. Any thread.
  void cancel();

 private:
  LoginView(AgentStream agent, std::vector<Identity> ordered, int serve_fd, int client_fd, int cancel_fd);
  void serve();

  AgentStream agent_;
  std::vector<Identity> ordered_;
  int serve_fd_ = -1;
  int client_fd_ = -1;
  int cancel_fd_ = -1;
  std::jthread thread_;
};

}  // namespace orv_ssh::agent
