// OpenSSH's sftp-server on a socket pair, as root or as the test user, and a
// recording audit sink: the peers of this library's tests.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_sftp/client.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_sftp::testing {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// One sftp-server process serving one session.
class SftpServer {
 public:
  // `user`: run as that account (empty: as the test program's user).
  explicit SftpServer(std::vector<std::string> args = {}, const std::string& user = {}) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (!user.empty()) {
      if (const passwd* pw = ::getpwnam(user.c_str())) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
      }
    }
    std::vector<std::string> argv{kSftpServer};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      if (!user.empty() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) _exit(126);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      ::execv(kSftpServer, cargv.data());
      _exit(127);
    }
    ::close(sv[1]);
    client_fd_ = sv[0];
  }
  ~SftpServer() {
    if (client_fd_ >= 0) ::close(client_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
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
  pid_t pid_ = -1;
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
