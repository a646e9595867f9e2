// The tunnel service over the terminal service fixture: one real sshd,
// catalogue server "s" (its forward rules given by the test), raw TCP and
// SOCKS5 clients, and an echo target on loopback.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include "orv_api/policy/tunnels.hpp"
#include "orv_api/tunnels/service.hpp"
#include "ssh/service_fixture.hpp"
#include "test_support/ports.hpp"

namespace tuntest {

using orv_core::Json;
using namespace std::chrono_literals;

// A connected loopback socket, closed at the end; reads wait at most 10 s.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = test_support::connect_loopback(port);
    connected_ = fd_ >= 0;
    timeval tv{10, 0};
    if (connected_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // Reads until `needle` shows, the peer closes or 10 s pass.
  std::string read_until(std::string_view needle) {
    std::string got;
    char buf[4096];
    while (got.find(needle) == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    return got;
  }
  // True when the peer closes or resets the connection within 10 s, with
  // nothing more to read.
  bool ended() {
    char buf[64];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // Exactly n bytes, or what came before the end.
  std::string read_n(std::size_t n) {
    std::string got;
    char buf[512];
    while (got.size() < n) {
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) break;
      got.append(buf, std::size_t(r));
    }
    return got;
  }
  // SOCKS5 without authentication to host:port; the reply code, -1 when the
  // listener gave none.
  int socks_connect(const std::string& host, std::uint16_t port) {
    if (!send(std::string("\x05\x01\x00", 3)) || read_n(2) != std::string("\x05\x00", 2)) return -1;
    std::string req("\x05\x01\x00\x03", 4);
    req.push_back(char(host.size()));
    req += host;
    req.push_back(char(port >> 8));
    req.push_back(char(port & 0xff));
    if (!send(req)) return -1;
    auto head = read_n(4);
    if (head.size() < 4) return -1;
    const int atyp = static_cast<unsigned char>(head[3]);
    read_n(atyp == 4 ? 18 : 6);
    return static_cast<unsigned char>(head[1]);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Echoes every connection back until destroyed.
class Echo {
 public:
  Echo() {
    fd_ = test_support::listen_loopback(port_);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard lock(mu_);
        peers_.emplace_back([c](std::stop_token s) {
          char buf[8192];
          while (!s.stop_requested()) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0) continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            ::send(c, buf, std::size_t(n), MSG_NOSIGNAL);
          }
          ::close(c);
        });
      }
    });
  }
  ~Echo() {
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(mu_);
    peers_.clear();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::jthread> peers_;
  std::jthread thread_;
};

// A policy the test changes while tunnels run.
class FakePolicy final : public orv_api::policy::TunnelRules {
 public:
  orv_api::policy::TunnelsPolicy tunnels_rules() const override {
    std::lock_guard lock(mu_);
    return rules_;
  }
  void set(orv_api::policy::TunnelsPolicy rules) {
    std::lock_guard lock(mu_);
    rules_ = std::move(rules);
  }

 private:
  mutable std::mutex mu_;
  orv_api::policy::TunnelsPolicy rules_;
};

// {"id", "kind", "bindPort", "targetHost" 127.0.0.1 unless dynamic, ...extra}; port 0 of a local or dynamic rule,
// which the catalogue refuses, takes a free port instead.
inline Json rule(std::string id, std::string kind, std::uint16_t bind_port, Json extra = Json::object()) {
  if (bind_port == 0 && kind != "remote") bind_port = test_support::free_port();
  Json r{{"id", std::move(id)}, {"kind", kind}, {"bindPort", bind_port}};
  if (kind != "dynamic") r["targetHost"] = "127.0.0.1";
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

class TunnelFx : public sshtest::SshServiceFx {
 protected:
  // Back-off waits are recorded and pass at once unless the test holds them.
  void start_tunnels(test_support::SshdOptions sshd_options = {}, Json forwards = Json::array(),
                     orv_api::tunnels::ServiceOptions options = {}) {
    start(std::move(sshd_options), Json{{"forwards", std::move(forwards)}});
    if (!options.policy) options.policy = policy;
    if (!options.backoff_wait) {
      options.backoff_wait = [this](std::stop_token stop, std::chrono::seconds d) {
        {
          std::lock_guard lock(waits_mu);
          waits.push_back(static_cast<int>(d.count()));
        }
        while (hold_waits.load() && !stop.stop_requested()) std::this_thread::sleep_for(5ms);
        return !stop.stop_requested();
      };
    }
    tunnels = std::make_shared<orv_api::tunnels::TunnelService>(core(), service, std::move(options));
  }
  void TearDown() override {
    hold_waits = false;
    if (tunnels) tunnels->shutdown();
    tunnels.reset();
    SshServiceFx::TearDown();
  }

  orv_api::Reply tcall(std::string_view channel, std::vector<Json> values, std::string_view window = "main") {
    orv_api::Args args(channel, values);
    auto answer = tunnels->call(window, channel, args);
    EXPECT_TRUE(answer.has_value()) << channel << " not claimed";
    return answer ? std::move(*answer) : orv_api::Reply(Json(nullptr));
  }
  // The answer of tunnels:open, which never fails as a call.
  Json open(Json request) {
    auto r = tcall("tunnels:open", {std::move(request)});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  Json open_rule(std::string rule_id) { return open(Json{{"serverId", "s"}, {"ruleId", std::move(rule_id)}}); }

  // Changes members of catalogue server "s".
  void update_server(const Json& changes) {
    auto servers = core()->servers.lock();
    Json record = servers->get_server("s")->json();
    for (auto& [k, v] : changes.items()) record[k] = v;
    ASSERT_TRUE(servers->save_server(record));
  }

  std::shared_ptr<orv_api::tunnels::Tunnel> tunnel(const std::string& id) { return tunnels->inner()->tunnel(id); }
  std::string state_of(const std::string& id) {
    auto t = tunnel(id);
    return t ? std::string(orv_api::tunnels::state_word(t->state())) : "gone";
  }
  bool reaches(const std::string& id, std::string_view state, std::chrono::milliseconds limit = 30s) {
    return test_support::eventually([&] { return state_of(id) == state; }, limit);
  }
  std::optional<std::string> error_code(const std::string& id) {
    auto t = tunnel(id);
    if (!t) return std::nullopt;
    auto live = t->live.lock();
    if (!live->error) return std::nullopt;
    return live->error->code;
  }
  // The "tunnels:state" objects of the tunnel, in order.
  std::vector<Json> state_events(const std::string& id) const {
    std::vector<Json> out;
    for (auto& e : sink->named("tunnels:state")) {
      if (e.args.at(0)["tunnelId"] == id) out.push_back(e.args.at(0));
    }
    return out;
  }
  std::vector<apitest::Record> tunnel_audits(std::string_view event, const std::string& id) const {
    std::vector<apitest::Record> out;
    for (auto& r : audit->named(event)) {
      if (r.fields.detail && (*r.fields.detail)["tunnelId"] == id) out.push_back(r);
    }
    return out;
  }
  // The SSH banner of the sshd through a local port.
  bool banner_through(std::uint16_t port) {
    Client c(port);
    return c.connected() && c.read_until("SSH-2.0").find("SSH-2.0") != std::string::npos;
  }
  // Drops the tunnel's SSH connection from our side.
  void drop_connection(const std::string& id) {
    auto t = tunnel(id);
    ASSERT_TRUE(t);
    auto conn = t->conn.get();
    ASSERT_TRUE(conn);
    conn->close();
  }
  std::vector<int> recorded_waits() {
    std::lock_guard lock(waits_mu);
    return waits;
  }

  std::shared_ptr<FakePolicy> policy = std::make_shared<FakePolicy>();
  std::shared_ptr<orv_api::tunnels::TunnelService> tunnels;
  std::mutex waits_mu;
  std::vector<int> waits;
  std::atomic<bool> hold_waits{false};
};

}  // namespace tuntest
