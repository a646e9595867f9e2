// OpenSSH's sftp-server on a socket pair, as root or as the test user, and a
// recording audit sink: the peers of this library's tests.
#pragma once

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_sftp/client.hpp"
#include "orv_ssh/sftp.hpp"
#include "test_support/process.hpp"

namespace orv_sftp::testing {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// One sftp-server process serving one session.
class SftpServer {
 public:
  // `user`: run as that account (empty: as the test program's user).
  explicit SftpServer(std::vector<std::string> args = {}, const std::string& user = {}) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    std::vector<std::string> argv;
    if (!user.empty()) {
      if (const passwd* pw = ::getpwnam(user.c_str())) {
        argv = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
                "--clear-groups"};
      }
    }
    argv.push_back(kSftpServer);
    argv.insert(argv.end(), args.begin(), args.end());
    server_ = test_support::Process(test_support::Launch{argv, nullptr, {{0, sv[1]}, {1, sv[1]}}, {}});
    ::close(sv[1]);
    client_fd_ = sv[0];
  }
  ~SftpServer() {
    if (client_fd_ >= 0) ::close(client_fd_);
  }
  SftpServer(const SftpServer&) = delete;
  SftpServer& operator=(const SftpServer&) = delete;

  // The client side of the session (once).
  orv_ssh::sftp::Result<orv_ssh::sftp::SftpClient> open() {
    int fd = client_fd_;
    client_fd_ = -1;
    return orv_ssh::sftp::SftpClient::open(orv_ssh::session::Stream(fd));
  }

 private:
  test_support::Process server_;
  int client_fd_ = -1;
};

struct AuditEvent {
  orv_core::audit::Level level;
  std::string name;
  orv_core::Json detail;
  std::string conn_id;
};

class RecordingAudit final : public orv_core::audit::Audit {
 public:
  void log(orv_core::audit::Level level, std::string_view event, orv_core::audit::AuditFields f) override {
    std::lock_guard lock(mu_);
    events_.push_back({level, std::string(event), f.detail.value_or(nullptr), f.conn_id.value_or("")});
  }
  std::vector<AuditEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<AuditEvent> events_;
};

inline remote::AuditCtx test_ctx(std::string username = "tester") {
  orv_core::Json user = orv_core::Json::object();
  user["username"] = std::move(username);
  return remote::AuditCtx{"c-1", orv_core::Json::object(), user};
}

}  // namespace orv_sftp::testing
