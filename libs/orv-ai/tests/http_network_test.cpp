// The session through TLS and proxies to real peers on loopback: which
// certificates it trusts, how each failure reads for the user, and which
// proxy a request takes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "orv_i18n/message.hpp"
#include "session_support.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/web_peers.hpp"

namespace orv_ai::http::testing {
namespace {

namespace fake = test_support::fake;

// A peer that says its line as soon as a client connects, whatever that
// client speaks, and then waits for it to go.
class Speaker {
 public:
  explicit Speaker(std::string line) : fd_(test_support::listen_loopback(port_)) {
    thread_ = std::thread([this, line = std::move(line)] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        [[maybe_unused]] auto n = ::send(c, line.data(), line.size(), MSG_NOSIGNAL);
        char buf[512];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
      }
    });
  }
  ~Speaker() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::uint16_t port_ = 0;
  int fd_;
  std::thread thread_;
};

class HttpNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test_support::Certs();
    ASSERT_TRUE(certs_->make());
    server_ = new HttpServer([](const HttpRequest&) { return fake::stream("data: hello\n\n"); });
    proxy_ = new test_support::Tinyproxy();
    ASSERT_TRUE(proxy_->up()) << proxy_->log();
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete server_;
    delete certs_;
  }

  static ConnOpts with_ca(ProxySetting proxy = proxy_setting::Direct{}) {
    auto o = roomy();
    o.ca_pem = certs_->ca_pem();
    o.proxy = std::move(proxy);
    return o;
  }

  static Outcome exchange(ConnOpts o, const std::string& url) {
    auto made = Session::make(std::move(o), url);
    if (!made) {
      Outcome failed;
      failed.end = end::Failed{made.error()};
      return failed;
    }
    return run(*made, post(url));
  }

  static inline test_support::Certs* certs_ = nullptr;
  static inline HttpServer* server_ = nullptr;
  static inline test_support::Tinyproxy* proxy_ = nullptr;
};

TEST_F(HttpNetwork, CertificatesAreCheckedAgainstTheCaFileAndTheName) {
  struct Case {
    const char* cert;
    bool with_ca;
    std::string end;
    const char* key;
  };
  const Case cases[] = {
      {"good", true, "finished", nullptr},
      {"good", false, "failed:tls", "be.ai.http.certUntrusted"},
      {"self", true, "failed:tls", "be.ai.http.certUntrusted"},
      {"wrong", true, "failed:tlsName", "be.ai.http.certName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + (c.with_ca ? " with the CA" : " without"));
    test_support::TlsFront front(*certs_, c.cert, server_->port());
    ASSERT_TRUE(front.up());
    const auto r = exchange(c.with_ca ? with_ca() : roomy(), front.url("/v1/chat/completions"));
    EXPECT_EQ(said(r.end), c.end);
    if (c.key) {
      EXPECT_EQ(std::get<end::Failed>(r.end).error.message, orv_i18n::Msg(c.key).render());
    } else {
      EXPECT_EQ(r.data, std::vector<std::string>{"hello"});
    }
  }
}

TEST_F(HttpNetwork, FailuresBeforeAnAnswerReadForTheUser) {
  test_support::SilentListener silent;
  const auto closed = test_support::free_port();
  Speaker http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  Speaker other("SSH-2.0-OpenSSH_9.2\r\n");
  struct Case {
    std::string url;
    ConnOpts opts;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(closed) + "/", roomy(), "failed:connect"},
      // https to a server that speaks plain HTTP, and HTTP to one that does not.
      {http.url("https"), roomy(), "failed:tls"},
      {other.url("http"), roomy(), "failed:protocol"},
      // Accepted but never answered: the first-byte limit ends it.
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", limits(200ms, 10s, 10s), "deadline:firstByte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(said(exchange(c.opts, c.url).end), c.end);
  }
  const auto refused = exchange(roomy(), cases[0].url);
  EXPECT_EQ(std::get<end::Failed>(refused.end).error.message, orv_i18n::Msg("be.ai.http.refused").render());
}

TEST_F(HttpNetwork, AProfileProxyCarriesItsAccountToTheProxyOnly) {
  // socat in front of tinyproxy makes it an https proxy.
  test_support::TlsFront https_proxy(*certs_, "good", proxy_->port());
  ASSERT_TRUE(https_proxy.up());
  test_support::TlsFront front(*certs_, "good", server_->port());
  ASSERT_TRUE(front.up());
  const auto before = server_->requests().size();
  for (const auto& proxy : {proxy_->url(), https_proxy.url()}) {
    for (const auto& target : {server_->url("/v1/messages"), front.url("/v1/messages")}) {
      SCOPED_TRACE(proxy + " to " + target);
      const auto r = exchange(with_ca(proxy_setting::Url{proxy, "user", orv_http::Secret("proxy-pw-51")}), target);
      EXPECT_EQ(said(r.end), "finished");
      EXPECT_EQ(r.data, std::vector<std::string>{"hello"});
    }
  }
  const auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), before + 4);
  for (auto i = before; i < reqs.size(); ++i) EXPECT_FALSE(reqs[i].header("proxy-authorization"));

  // Without the account, or with a password but an empty user name, the
  // proxy refuses.
  for (const auto& setting : {proxy_setting::Url{proxy_->url(), {}, {}},
                              proxy_setting::Url{proxy_->url(), "", orv_http::Secret("proxy-pw-51")},
                              proxy_setting::Url{proxy_->url(), "user", orv_http::Secret("wrong")}}) {
    const auto r = exchange(with_ca(setting), front.url("/"));
    EXPECT_EQ(said(r.end), "failed:proxy");
  }
  EXPECT_EQ(server_->requests().size(), before + 4);

  // A proxy that accepts and never answers.
  test_support::SilentListener silent;
  auto o = limits(200ms, 10s, 10s);
  o.proxy = proxy_setting::Url{"http://127.0.0.1:" + std::to_string(silent.port()), {}, {}};
  EXPECT_EQ(said(exchange(o, server_->url("/")).end), "deadline:firstByte");
}

TEST_F(HttpNetwork, TheEnvironmentsProxyIsTakenOnlyForTheSystemChoice) {
  test_support::ScopedEnv https("https_proxy", "http://user:proxy-pw-51@127.0.0.1:" + std::to_string(proxy_->port()));
  test_support::ScopedEnv http("http_proxy", "http://user:proxy-pw-51@127.0.0.1:" + std::to_string(proxy_->port()));
  test_support::ScopedEnv all("all_proxy", std::nullopt);
  test_support::ScopedEnv all_upper("ALL_PROXY", std::nullopt);
  test_support::ScopedEnv none("no_proxy", std::nullopt);
  test_support::ScopedEnv none_upper("NO_PROXY", std::nullopt);
  test_support::TlsFront front(*certs_, "good", server_->port());
  ASSERT_TRUE(front.up());
  const auto log_before = proxy_->log().size();

  const auto direct = exchange(with_ca(), front.url("/direct"));
  EXPECT_EQ(said(direct.end), "finished");
  EXPECT_EQ(proxy_->log().find("CONNECT", log_before), std::string::npos) << proxy_->log().substr(log_before);

  const auto system = exchange(with_ca(proxy_setting::System{}), front.url("/system"));
  EXPECT_EQ(said(system.end), "finished");
  EXPECT_NE(proxy_->log().find("CONNECT", log_before), std::string::npos);

  // The bypass list sends the same request direct.
  test_support::ScopedEnv bypass("no_proxy", "127.0.0.1");
  const auto mark = proxy_->log().size();
  EXPECT_EQ(said(exchange(with_ca(proxy_setting::System{}), front.url("/bypassed")).end), "finished");
  EXPECT_EQ(proxy_->log().find("CONNECT", mark), std::string::npos);

  test_support::ScopedEnv socks("https_proxy", "socks5://127.0.0.1:1080");
  test_support::ScopedEnv socks_only("no_proxy", std::nullopt);
  test_support::ScopedEnv http_off("http_proxy", std::nullopt);
  const auto refused = Session::make(with_ca(proxy_setting::System{}), front.url("/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, orv_i18n::Msg("be.ai.sysproxy.socks").render());
}

}  // namespace
}  // namespace orv_ai::http::testing
