// A loopback HTTPS feed for the tests: the scripted server behind a TLS front
// with certificates of a throwaway CA, and the transport that trusts it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "test_support/http_server.hpp"
#include "test_support/web_peers.hpp"
#include "orv_update/fetch.hpp"

namespace orv_update::testing {

using test_support::Certs;
using test_support::TlsFront;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::HttpServer;

inline orv_core::envvar::Lookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// One CA for the whole binary: making it costs several openssl runs.
inline const Certs& shared_certs() {
  static Certs* certs = [] {
    auto* c = new Certs();
    EXPECT_TRUE(c->make());
    return c;
  }();
  return *certs;
}

class HttpsFeed {
 public:
  explicit HttpsFeed(HttpServer::Script script)
      : server_(std::move(script)), front_(shared_certs(), "good", server_.port()) {}
  bool up() const { return server_.port() != 0 && front_.up(); }
  std::string url(const std::string& path) const { return front_.url(path); }
  std::string http_url(const std::string& path) const { return server_.url(path); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  fetch::Transport transport(std::map<std::string, std::string> env = {}) const {
    return fetch::Transport{env_of(std::move(env)), shared_certs().ca_pem()};
  }

 private:
  HttpServer server_;
  TlsFront front_;
};

}  // namespace orv_update::testing
