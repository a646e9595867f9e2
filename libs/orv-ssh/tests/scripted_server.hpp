// A scripted SSH server on libssh's server API, for protocol corners that no
// real server produces on demand: keyboard-interactive questions that never
// end, channel requests that are never answered, and more agent channels than
// a client serves at once. It listens on a free
// loopback port and serves one connection at a time on a thread of its own
// until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace orv_ssh::testing {

struct Script {
  // Every keyboard-interactive answer set is met with another question.
  bool endless_keyboard = false;
  // Password logins succeed, whatever the password.
  bool accept_password = false;
  // Requests on a session channel (pty, env, shell, exec) get no reply.
  bool silent_channel_requests = false;
  // Requests on a session channel are accepted (else refused).
  bool accept_channel_requests = false;
  // Once a shell starts, this many agent channels are opened towards the
  // client, one after another, and kept open.
  int agent_channels = 0;
  // "tcpip-forward" requests get no answer; after release_forward() the
  // server opens one forwarded-tcpip channel for the requested port.
  bool silent_forward_requests = false;
  // Not 0: "tcpip-forward" requests for a numbered port are refused, and one
  // for port 0 is granted with this port.
  int assigns_forward_port = 0;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // False when the host key or the listener could not be made.
  bool start();
  std::uint16_t port() const { return port_; }
  // The host public key blob (SSH wire form).
  std::vector<std::uint8_t> host_key_blob() const { return host_blob_; }

  // What the clients did so far.
  int keyboard_answer_sets() const { return keyboard_answers_.load(); }
  int password_attempts() const { return password_attempts_.load(); }
  int channel_requests() const { return channel_requests_.load(); }
  int agent_channels_opened() const { return agent_opened_.load(); }
  int agent_channels_refused() const { return agent_refused_.load(); }
  int forward_requests() const { return forward_requests_.load(); }
  void release_forward() { forward_released_ = true; }
  // The forwarded channel opened after release_forward(): 0 not yet, 1
  // confirmed by the client, 2 refused.
  int forwarded_channel() const { return forwarded_channel_.load(); }

 private:
  void serve_all();
  void serve(int fd);

  Script script_;
  void* bind_ = nullptr;  // ssh_bind
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::uint8_t> host_blob_;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_fd_{-1};
  std::atomic<int> keyboard_answers_{0};
  std::atomic<int> password_attempts_{0};
  std::atomic<int> channel_requests_{0};
  std::atomic<int> agent_opened_{0};
  std::atomic<int> agent_refused_{0};
  std::atomic<int> forward_requests_{0};
  std::atomic<bool> forward_released_{false};
  std::atomic<int> forwarded_channel_{0};
  std::thread thread_;
};

}  // namespace orv_ssh::testing
