// The peers of the client's tests: the scripted loopback server, a TLS front
// for it, tinyproxy with a user and password, and a sink that keeps what it
// is given.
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
#include "test_support/web_peers.hpp"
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

using test_support::Certs;
using test_support::Tinyproxy;
using test_support::TlsFront;

}  // namespace orv_http::testing
