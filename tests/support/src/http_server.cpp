/*
 * Runs a small HTTP server on the loopback address that answers each request as a test's script
 * says. An acceptor thread starts a thread for each connection, which reads a single request,
 * records it, calls the script and plays the steps of the reply in order before shutting the
 * socket down. Waits poll the wake pipe beside the socket, so the one byte the destructor writes
 * ends them, and shutting the sockets down ends a blocked send. Descriptors stay open until the
 * connection threads are joined.
 */
#include "test_support/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "test_support/ports.hpp"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Takes the head without its closing blank line. "GET /a HTTP/1.1" has spaces at 3 and 6, which
// gives the method "GET" and the target "/a"; a first line with fewer than two spaces gives none.
std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest r;
  std::size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    // The last line has no line end, since read_request() cuts the head before it.
    if (end == std::string_view::npos) end = head.size();
    const auto line = head.substr(at, end - at);
    at = end + 2;
    if (first) {
      first = false;
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

}  // namespace

// The first match wins when a name is repeated; case does not matter.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

HttpReply HttpReply::head(int status, const HttpHeaders& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [n, v] : headers) text += n + ": " + v + "\r\n";
  text += "\r\n";
  HttpReply r;
  r.send(std::move(text));
  return r;
}

HttpReply HttpReply::full(int status, std::string_view body, HttpHeaders headers) {
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  // serve() answers one request per connection, so the client must not try to reuse it.
  headers.emplace_back("Connection", "close");
  HttpReply r = head(status, headers);
  if (!body.empty()) r.send(std::string(body));
  return r;
}

HttpReply& HttpReply::send(std::string bytes) {
  steps_.emplace_back(Send{std::move(bytes)});
  return *this;
}

HttpReply& HttpReply::pause(std::chrono::milliseconds time) {
  steps_.emplace_back(Pause{time});
  return *this;
}

HttpReply& HttpReply::drip(std::string bytes, std::chrono::milliseconds every) {
  steps_.emplace_back(Drip{std::move(bytes), every});
  return *this;
}

HttpReply& HttpReply::stall() {
  steps_.emplace_back(Stall{});
  return *this;
}

struct HttpServer::State {
  // Called without the lock from the connection threads, so calls may overlap.
  Script script;
  int listener = -1;
  int wake[2] = {-1, -1};  // written once to stop every wait
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<HttpRequest> requests;
  std::vector<int> open;
  int accepted = 0;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Waits until `fd` is readable (-1: only for stop) or `until`; false on stop.
  bool wait(int fd, std::optional<Clock::time_point> until) const {
    for (;;) {
      pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
      int ms = -1;
      if (until) {
        // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
        if (left <= 0) return !stopping;
        ms = static_cast<int>(left);
      }
      // A signal can end poll() early; the loop then works out the time left again.
      const int n = ::poll(fds, fd >= 0 ? 2 : 1, ms);
      // The wake byte is never read, so the pipe stays readable for each thread that polls it.
      if (stopping || (fds[0].revents != 0)) return false;
      if (n > 0 && fd >= 0 && fds[1].revents != 0) return true;
      if (n == 0 && until) return true;
    }
  }

  bool send_all(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE sent
      // otherwise would by default end the test process. send() may take only part of the bytes,
      // hence the loop.
      const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::optional<HttpRequest> read_request(int fd) const {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::optional<HttpRequest> req;
    std::size_t need = 0;
    for (;;) {
      // With a head of 40 bytes and a Content-Length of 5, 43 bytes received leave 3 and reading
      // goes on; at 45 the body is complete. Without that header, need stays 0 and the body is
      // empty.
      if (req && data.size() - head_end >= need) {
        req->body = data.substr(head_end, need);
        return req;
      }
      if (!wait(fd, std::nullopt)) return std::nullopt;
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
      if (!req) {
        const auto end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        req = parse_head(std::string_view(data).substr(0, end));
        if (!req) return std::nullopt;
        head_end = end + 4;
        if (auto len = req->header("Content-Length")) need = std::stoul(*len);
      }
    }
  }

  void serve(int fd) {
    if (auto req = read_request(fd)) {
      {
        // Recorded before the script runs and anything is sent, so a test that has seen the reply
        // finds its request in requests().
        std::lock_guard lock(mutex);
        requests.push_back(*req);
      }
      const HttpReply reply = script(*req);
      for (const auto& step : reply.steps()) {
        bool ok = true;
        if (const auto* s = std::get_if<HttpReply::Send>(&step)) {
          ok = send_all(fd, s->bytes);
        } else if (const auto* p = std::get_if<HttpReply::Pause>(&step)) {
          ok = wait(-1, Clock::now() + p->time);
        } else if (const auto* d = std::get_if<HttpReply::Drip>(&step)) {
          for (char c : d->bytes) {
            ok = send_all(fd, std::string_view(&c, 1)) && wait(-1, Clock::now() + d->every);
            if (!ok) break;
          }
        } else {
          // Until the client closes (readable with nothing to read) or stop.
          char c;
          while (wait(fd, std::nullopt) && ::recv(fd, &c, 1, 0) > 0) {
          }
          // Ends the reply: steps after a stall are not played.
          ok = false;
        }
        if (!ok) break;
      }
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  void accept_loop() {
    for (;;) {
      if (!wait(listener, std::nullopt)) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      ++accepted;
      open.push_back(fd);
      threads.emplace_back([this, fd] { serve(fd); });
    }
  }
};

HttpServer::HttpServer(Script script) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  // When this or the listener fails, no thread starts and port() gives 0.
  if (::pipe2(state_->wake, O_CLOEXEC) != 0) return;
  state_->listener = listen_loopback(state_->port, 64);
  if (state_->listener < 0) {
    state_->port = 0;
    return;
  }
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

HttpServer::~HttpServer() {
  state_->stopping = true;
  if (state_->wake[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] auto n = ::write(state_->wake[1], &c, 1);
  }
  // Joined first, so that no connection or thread is added while the lists below are walked.
  if (state_->acceptor.joinable()) state_->acceptor.join();
  {
    std::lock_guard lock(state_->mutex);
    for (int fd : state_->open) ::shutdown(fd, SHUT_RDWR);
  }
  // The lock is released by now: a thread that still has to record its request would otherwise
  // wait for it forever.
  for (auto& t : state_->threads) t.join();
  for (int fd : state_->open) ::close(fd);
  if (state_->listener >= 0) ::close(state_->listener);
  for (int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int HttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace test_support
