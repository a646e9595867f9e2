/*
 * A small SSH server on libssh whose Script makes it misbehave in chosen ways, such as endless
 * questions or missing replies. start() makes a host key, listens on a free loopback port and runs
 * serve_all on a thread, which serves one client at a time. serve() reads messages until the
 * session ends, and a message that no branch marks as answered gets the default refusal. Counters
 * record what the client did, and the destructor stops the thread before it frees what the thread
 * uses.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace orv_ssh::testing {
namespace {

// Returns the raw public key bytes, or an empty vector when the export or the decoding fails.
std::vector<std::uint8_t> blob_of(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return {};
  const std::string text(b64);
  ssh_string_free_char(b64);
  // Four base64 characters give three bytes; the extra three are room to spare.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as real zero bytes. For "TWE=" it reports 3, and the one = sign
  // brings that down to the true 2.
  std::size_t len = static_cast<std::size_t>(n);
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --len;
  out.resize(len);
  return out;
}

}  // namespace

ScriptedServer::ScriptedServer(Script script) : script_(script) {}

ScriptedServer::~ScriptedServer() {
  // Set before the shutdown, so that the thread does not go on to another client. The listening
  // socket and the bind are released only after the join, because the thread uses both.
  stop_ = true;
  // Wakes a session blocked in a read.
  if (const int fd = client_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (bind_) ssh_bind_free(static_cast<ssh_bind>(bind_));
}

bool ScriptedServer::start() {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return false;
  host_blob_ = blob_of(key);
  ssh_bind b = ssh_bind_new();
  bind_ = b;
  // The bind owns the key from here on.
  if (host_blob_.empty() || ssh_bind_options_set(b, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    ssh_key_free(key);
    return false;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0) {
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last: the thread reads the listening socket and the bind, which must be in place by
  // now.
  thread_ = std::thread([this] { serve_all(); });
  return true;
}

void ScriptedServer::serve_all() {
  while (!stop_) {
    // The short timeout lets the loop notice stop_ within about 50 ms when no client comes.
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    client_fd_ = fd;
    // The destructor may have looked for a client just before client_fd_ was set and found none.
    // Checking stop_ again after publishing the socket closes that gap.
    if (stop_) ::shutdown(fd, SHUT_RDWR);
    serve(fd);  // the session closes the socket
    client_fd_ = -1;
  }
}

void ScriptedServer::serve(int fd) {
  ssh_session s = ssh_new();
  long timeout = 5;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  std::vector<ssh_channel> channels;
  const auto open_agent_channels = [&] {
    for (int i = 0; i < script_.agent_channels; ++i) {
      ssh_channel c = ssh_channel_new(s);
      if (ssh_channel_open_auth_agent(c) == SSH_OK) {
        ++agent_opened_;
        channels.push_back(c);
      } else {
        ++agent_refused_;
        ssh_channel_free(c);
      }
    }
  };
  if (ssh_bind_accept_fd(static_cast<ssh_bind>(bind_), s, fd) != SSH_OK) {
    ::close(fd);  // not taken over by the session
  } else if (ssh_handle_key_exchange(s) == SSH_OK) {
    const int methods = SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD;
    while (ssh_message m = ssh_message_get(s)) {
      const int type = ssh_message_type(m);
      const int subtype = ssh_message_subtype(m);
      bool answered = false;
      if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE && script_.endless_keyboard) {
        // The opening request is not a response and is not counted. Each response counts once and
        // gets the same question again.
        if (ssh_message_auth_kbdint_is_response(m)) ++keyboard_answers_;
        const char* prompts[] = {"Verification code: "};
        char echo[] = {0};
        ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
        answered = true;
      } else if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
        // Counted even when the script refuses it, so a test can show that no password was ever
        // tried.
        ++password_attempts_;
        if (script_.accept_password) {
          ssh_message_auth_reply_success(m, 0);
          answered = true;
        }
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        if (ssh_channel c = ssh_message_channel_request_open_reply_accept(m)) channels.push_back(c);
        answered = true;
      } else if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD &&
                 script_.silent_forward_requests) {
        ++forward_requests_;
        // Marked as answered although no reply is sent, which keeps the default refusal from going
        // out.
        answered = true;
        const int port = ssh_message_global_request_port(m);
        // Holds the request for up to 30 seconds (3000 times 10 ms), until the test releases it or
        // the server stops. Then a forwarded channel is opened although the request was never
        // confirmed; 1 records that the client took it, 2 that it did not.
        for (int i = 0; i < 3000 && !forward_released_ && !stop_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ssh_channel c = ssh_channel_new(s);
        if (ssh_channel_open_reverse_forward(c, "127.0.0.1", port, "127.0.0.1", 40000) == SSH_OK) {
          forwarded_channel_ = 1;
          channels.push_back(c);
        } else {
          forwarded_channel_ = 2;
          ssh_channel_free(c);
        }
      } else if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD &&
                 script_.assigns_forward_port != 0) {
        ++forward_requests_;
        // Only a request for port 0 leaves the choice to the server. A fixed port falls through to
        // the default refusal.
        if (ssh_message_global_request_port(m) == 0) {
          ssh_message_global_request_reply_success(m, static_cast<std::uint16_t>(script_.assigns_forward_port));
          answered = true;
        }
      } else if (type == SSH_REQUEST_CHANNEL) {
        ++channel_requests_;
        // In the silent case this alone suppresses the default refusal, so the client hears
        // nothing.
        answered = script_.silent_channel_requests;
        if (script_.accept_channel_requests) {
          ssh_message_channel_request_reply_success(m);
          answered = true;
          // Comes after the success reply, so the shell is already accepted when the agent
          // channels arrive.
          if (subtype == SSH_CHANNEL_REQUEST_SHELL) open_agent_channels();
        }
      }
      if (!answered) {
        // A refused login names the methods that may still be tried, so the client can go on to
        // its next one.
        if (type == SSH_REQUEST_AUTH) ssh_message_auth_set_methods(m, methods);
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
  }
  // Channels belong to the session and must be freed before it.
  for (ssh_channel c : channels) ssh_channel_free(c);
  ssh_disconnect(s);
  ssh_free(s);
}

}  // namespace orv_ssh::testing
