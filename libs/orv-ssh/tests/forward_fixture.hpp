// Shared pieces of the forwarding engine's tests: a network context with four
// workers, an observer that records, raw blocking clients, socat targets and
// an sshd with a logged-in connection.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/forward.hpp"
#include "peer_helpers.hpp"
#include "test_support/wait.hpp"

namespace orv_ssh::testing {

using namespace std::chrono_literals;
using test_support::eventually;

// Handlers of one test may run on four threads at once, so whatever they share needs its own
// locking. Declare it before the objects that use `io`, so that it is destroyed after them.
class NetContext {
 public:
  NetContext() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io.run(); });
  }
  // Dropping the work guard alone would let run() go on until the last pending operation ended.
  // stop() makes the workers return with handlers still queued; those are destroyed unrun with
  // `io`, after the threads have been joined.
  ~NetContext() {
    work_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context io;

 private:
  // Keeps run() from returning while there is nothing to do, as is the case when the workers
  // start. It takes its executor from `io`, which therefore has to be declared first.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
  std::vector<std::thread> threads_;
};

struct Report {
  std::string target;
  bool ok;
  std::string why;
};

// Called from the workers while the test thread reads, hence the mutex around both lists and the
// copies handed out by the getters.
class RecordingObserver : public forward::Observer {
 public:
  // Read by the workers without the test's involvement, so set it before the first connection
  // arrives.
  bool allow = true;
  bool target_allowed(std::string_view host, std::uint16_t port) override {
    std::lock_guard lock(mu_);
    asked_.push_back(std::string(host) + ":" + std::to_string(port));
    return allow;
  }
  void connection(std::string_view target, bool ok, std::string_view why) override {
    std::lock_guard lock(mu_);
    reports_.push_back({std::string(target), ok, std::string(why)});
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  // Satisfied by n reports or more, so a surplus report goes unnoticed unless the test also checks
  // the size. Each poll copies the list and lets the lock go again, so recording is not held up.
  bool wait_reports(std::size_t n) const {
    return eventually([&] { return reports().size() >= n; }, 30s);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Report> reports_;
  std::vector<std::string> asked_;
};

// A blocking client socket with generous time limits.
class RawClient {
 public:
  // A failed connect does not throw or fail the test; it shows only in connected(). The port is
  // always looked for on the loopback address of the given family.
  explicit RawClient(std::uint16_t port, int family = AF_INET) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The 30 s apply to each call, not to a whole read(), so a peer that keeps trickling bytes can
    // hold a test longer. On Linux the send limit bounds connect as well.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // A send may take only part of the bytes, so the loop goes on with what is left.
      // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would end
      // the whole test program.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  // Exactly `n` bytes, or fewer when the peer closed (or the limit passed).
  std::string read(std::size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      // Never asks for more than is still missing, so bytes beyond `n` stay in the socket for the
      // next read.
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Everything up to the peer's close.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // True when the peer closed without sending anything more.
  bool closed_quietly() {
    char c;
    // Only an orderly close gives 0. A byte gives 1, and a reset or the time limit gives -1, so
    // those count as false.
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A socat target on a free loopback port, running `what` for each connection
// ("PIPE" echoes).
class SocatTarget {
 public:
  explicit SocatTarget(const std::string& what) : port_(test_support::free_port()) {
    // `fork` keeps socat listening after it has taken a connection. `-t 10` gives the other
    // direction up to ten seconds after one side has ended, which a target that answers only at
    // the end of its input needs.
    proc_ = test_support::Process({"socat", "-t", "10",
                                   "TCP-LISTEN:" + std::to_string(port_) +
                                       ",bind=127.0.0.1,fork,reuseaddr",
                                   what});
    ready_ = eventually([&] { return test_support::tcp_open(port_); });
  }
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  void stop() { proc_.stop(); }

 private:
  std::uint16_t port_;
  test_support::Process proc_;
  bool ready_ = false;
};

// One sshd for a suite and logged-in connections to it.
class SshPeer {
 public:
  // The key pair is written to the server's own directory and authorized before the server starts.
  // A failed start is only noted, so suites check started() first.
  explicit SshPeer(SshdOptions o = {}) : sshd_(std::move(o)) {
    key_.emplace(make_key(sshd_.dir(), "id", "ed25519"));
    sshd_.authorize(key_->public_line);
    started_ = sshd_.start();
  }
  bool started() const { return started_; }
  // Each call logs in anew, so closing one connection leaves the others alone. On failure the test
  // is marked as failed and null comes back, which callers that go on to use it must check.
  forward::ConnectionPtr connect() {
    auto env = trusting_env(sshd_);
    auto account = key_account(current_user(), *key_);
    auto opened = connect::open_client(options(), server(sshd_.port(), current_user()), &account, env);
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }
  Sshd& sshd() { return sshd_; }

 private:
  Sshd sshd_;
  std::optional<KeyPair> key_;
  bool started_ = false;
};

}  // namespace orv_ssh::testing
