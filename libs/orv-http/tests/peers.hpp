// The peers of the client's tests: the scripted loopback server, a TLS front
// for it (socat with certificates from a throwaway openssl CA), tinyproxy
// with a user and password, and a sink that keeps what it is given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orv_http/client.hpp"
#include "test_support/http_server.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace orv_http {

inline void PrintTo(Kind kind, std::ostream* os) { *os << name(kind); }
inline void PrintTo(Deadline deadline, std::ostream* os) { *os << name(deadline); }

}  // namespace orv_http

namespace orv_http::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::HttpServer;

// Keeps the head and the body; `on_chunk` may stop the transfer.
struct Collect final : Sink {
  Head got;
  bool head_seen = false;
  std::string data;
  std::vector<std::string> chunks;
  std::function<Flow(std::string_view)> on_chunk;
  std::function<Flow(const Head&)> on_head;

  Flow head(const Head& h) override {
    got = h;
    head_seen = true;
    return on_head ? on_head(h) : Flow::Continue;
  }
  Flow body(std::string_view chunk) override {
    data += chunk;
    chunks.emplace_back(chunk);
    return on_chunk ? on_chunk(chunk) : Flow::Continue;
  }
};

inline Client client(Options options = {}) {
  auto c = Client::make(std::move(options));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text);
  return std::move(*c);
}

inline Options with_ca(std::string pem) {
  Options o;
  o.ca_pem = std::move(pem);
  return o;
}

inline Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

inline std::chrono::milliseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

// A test CA, a server certificate it signed for 127.0.0.1 and localhost, one
// it signed for another name, and a self-signed one for 127.0.0.1.
struct Certs {
  test_support::ScratchDir dir{"orv-http-certs"};

  std::filesystem::path operator/(const char* name) const { return dir / name; }
  std::string ca_pem() const { return test_support::read_file(dir / "ca.pem"); }

  bool make() {
    const auto d = dir.path().string();
    const auto sh = [&](const std::string& cmd) {
      return test_support::run({"sh", "-c", "cd '" + d + "' && " + cmd});
    };
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
    test_support::write_file(dir / "good.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    test_support::write_file(dir / "wrong.ext", "subjectAltName=DNS:wrong.example\n");
    return sh("openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -subj /CN=TestCA") &&
           sh("openssl req " + ec + " -keyout good.key -out good.csr -subj /CN=localhost") &&
           sh("openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
              "-out good.pem -extfile good.ext") &&
           sh("openssl req " + ec + " -keyout wrong.key -out wrong.csr -subj /CN=wrong.example") &&
           sh("openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
              "-out wrong.pem -extfile wrong.ext") &&
           sh("openssl req -x509 " + ec + " -keyout self.key -out self.pem -subj /CN=localhost "
              "-addext subjectAltName=IP:127.0.0.1");
  }
};

// socat terminating TLS with `cert` in front of a plain port.
class TlsFront {
 public:
  TlsFront(const Certs& certs, const std::string& cert, std::uint16_t backend) {
    port_ = test_support::free_port();
    proc_ = test_support::Process(
        {"socat",
         "OPENSSL-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
             (certs / (cert + ".pem").c_str()).string() + ",key=" + (certs / (cert + ".key").c_str()).string(),
         "TCP:127.0.0.1:" + std::to_string(backend)});
    up_ = test_support::eventually([&] { return test_support::tcp_open(port_); });
  }
  bool up() const { return up_; }
  std::string url(const std::string& path = "/") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::uint16_t port_ = 0;
  test_support::Process proc_;
  bool up_ = false;
};

// tinyproxy that asks for user "user" and password "proxy-pw-51".
class Tinyproxy {
 public:
  Tinyproxy() {
    port_ = test_support::free_port();
    test_support::write_file(dir_ / "tinyproxy.conf",
                             "Port " + std::to_string(port_) +
                                 "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                                 "BasicAuth user proxy-pw-51\nDisableViaHeader Yes\n");
    const auto log = dir_ / "tinyproxy.log";
    proc_ = test_support::Process({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, &log);
    up_ = test_support::eventually([&] { return test_support::tcp_open(port_); });
  }
  bool up() const { return up_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return test_support::read_file(dir_ / "tinyproxy.log"); }

 private:
  test_support::ScratchDir dir_{"orv-http-proxy"};
  std::uint16_t port_ = 0;
  test_support::Process proc_;
  bool up_ = false;
};

}  // namespace orv_http::testing
