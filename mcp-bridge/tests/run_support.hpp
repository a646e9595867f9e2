// The real bridge program in a child process with piped standard streams,
// and a scripted server on a Unix socket in a scratch folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/process.hpp"

namespace bridgetest {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// A line as JSON; null when it is not JSON.
inline nlohmann::ordered_json json_of(std::string_view text) {
  // Parsing runs with exceptions off, so bad text yields a discarded value. Null stands in for it
  // because it can still be indexed by key, which makes a test fail on its comparison instead of
  // throwing.
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::ordered_json() : j;
}

// Reads lines from a descriptor with a deadline.
class LineFd {
 public:
  explicit LineFd(int fd = -1) : fd_(fd) {}
  // The source is left with -1, so a single object closes the descriptor. Unread bytes and the end
  // flag move along with it.
  LineFd(LineFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), eof_(o.eof_) {}
  LineFd& operator=(LineFd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
      buf_ = std::move(o.buf_);
      eof_ = o.eof_;
    }
    return *this;
  }
  ~LineFd() { close(); }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // The newline is dropped but a carriage return stays. What follows the newline is kept for the
  // next call: after "a\nb\nc" and a hang-up the calls give a, b and then nothing, as c has no
  // newline.
  std::optional<std::string> line(Ms limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto at = buf_.find('\n'); at != std::string::npos) {
        std::string out = buf_.substr(0, at);
        buf_.erase(0, at + 1);
        return out;
      }
      if (!fill(until)) return std::nullopt;
    }
  }
  // True once the other end has closed, reading (and dropping) what comes.
  bool closed(Ms limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!eof_) {
      buf_.clear();
      // fill() returns false on a timeout and at the end alike; eof_ tells them apart.
      if (!fill(until) && !eof_) return false;
    }
    return true;
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a peer that hung up into a false result instead of a SIGPIPE that kills
      // the tests.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }
  const std::string& pending() const { return buf_; }

 private:
  bool fill(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
  bool eof_ = false;
};

class Bridge {
 public:
  Bridge(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // Close-on-exec keeps this side's ends out of the child. A copy of in[1] there would stop the
    // bridge from seeing the end of its input after close_in().
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{VARNHELM_MCP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = test_support::Process(test_support::Launch{argv, nullptr, {{0, in[0]}, {1, out[1]}, {2, err[1]}}, env});
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = LineFd(out[0]);
    err_fd_ = err[0];
    // Standard error is read all the time, so the bridge can't stall on a full pipe. The lock
    // covers the append and not the blocking read, so err() can get in between.
    drain_ = std::thread([this] {
      char chunk[4096];
      for (;;) {
        const ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
        if (n <= 0) return;
        std::lock_guard lock(mu_);
        err_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  ~Bridge() {
    // The drain thread returns at the end of standard error, so the process is stopped before the
    // join, and the descriptor is closed once no thread reads it.
    process_.stop();
    close_in();
    if (drain_.joinable()) drain_.join();
    ::close(err_fd_);
  }
  bool started() const { return process_.pid() > 0; }
  pid_t pid() const { return process_.pid(); }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_in() {
    // A second call does nothing, which lets the destructor run after a test that closed the input
    // itself.
    if (in_ >= 0) ::close(std::exchange(in_, -1));
  }
  std::optional<std::string> line(Ms limit = 20s) { return out_.line(limit); }
  LineFd& out() { return out_; }
  // The exit code, or nothing while it runs after `limit`.
  std::optional<int> wait(Ms limit = 20s) {
    if (code_) return code_;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (process_.exited()) {
        const int status = process_.wait_status();
        // A signal is told as 128 plus its number, so an end by SIGKILL (9) reads 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Standard error so far (all of it once the program has ended).
  std::string err() {
    // The join comes before the lock: the thread needs mu_ for its last append, and joining while
    // holding it would deadlock.
    if (code_ && drain_.joinable()) drain_.join();
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  test_support::Process process_;
  int in_ = -1;
  LineFd out_;
  int err_fd_ = -1;
  std::thread drain_;
  std::mutex mu_;
  std::string err_;
  std::optional<int> code_;
};

class FakeServer {
 public:
  explicit FakeServer(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Listening starts here, so a bridge launched afterwards can connect before accept() is
    // called.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~FakeServer() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::optional<LineFd> accept(Ms limit = 20s) {
    // Polling first bounds the wait; a bridge that doesn't connect gives nothing instead of
    // blocking the test. The returned object owns the connection and hangs up when it goes.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::nullopt;
    return LineFd(c);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace bridgetest
