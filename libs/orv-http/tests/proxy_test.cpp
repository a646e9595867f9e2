// Proxies are ours to choose: the address is checked before connecting, the
// credentials go to the proxy only, and the environment's proxies are never
// taken.
#include <gtest/gtest.h>

#include "peers.hpp"

namespace orv_http::testing {
namespace {

class Proxied : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new Certs();
    ASSERT_TRUE(certs_->make());
    server_ = new HttpServer([](const HttpRequest&) { return HttpReply::full(200, "via"); });
    proxy_ = new Tinyproxy();
    ASSERT_TRUE(proxy_->up()) << proxy_->log();
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete server_;
    delete certs_;
  }

  static Options through(std::string url, std::string user, std::optional<std::string> password) {
    Options o;
    o.proxy = Proxy{std::move(url), std::move(user),
                    password ? std::optional<Secret>(Secret(*password)) : std::nullopt};
    o.ca_pem = certs_->ca_pem();
    return o;
  }

  static inline Certs* certs_ = nullptr;
  static inline HttpServer* server_ = nullptr;
  static inline Tinyproxy* proxy_ = nullptr;
};

TEST(ProxyAddress, IsCheckedBeforeConnecting) {
  struct Case {
    const char* url;
    std::optional<Kind> kind;
  };
  const std::vector<Case> cases = {
      {"socks5://127.0.0.1:1080", Kind::ProxyUnsupported}, {"SOCKS5H://127.0.0.1", Kind::ProxyUnsupported},
      {"socks://127.0.0.1:1080", Kind::ProxyUnsupported},  {"socks4a://127.0.0.1", Kind::ProxyUnsupported},
      {"127.0.0.1:8080", Kind::ProxyInvalid},               {"ftp://127.0.0.1:21", Kind::ProxyInvalid},
      {"http://", Kind::ProxyInvalid},                      {"", Kind::ProxyInvalid},
      {"  http://127.0.0.1:3128  ", std::nullopt},          {"https://proxy.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto made = Client::make([&] {
      Options o;
      o.proxy = Proxy{c.url, "", std::nullopt};
      return o;
    }());
    if (!c.kind) {
      EXPECT_TRUE(made) << made.error().text;
      continue;
    }
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, *c.kind) << made.error().text;
  }
}

TEST_F(Proxied, CredentialsReachTheProxyAndNotTheServer) {
  TlsFront front(*certs_, "good", server_->port());
  ASSERT_TRUE(front.up());
  for (const auto& url : {server_->url("/plain"), front.url("/tunnelled")}) {
    SCOPED_TRACE(url);
    auto cl = client(through(proxy_->url(), "user", "proxy-pw-51"));
    Collect sink;
    auto done = cl.perform(get(url), sink);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->status, 200);
    EXPECT_EQ(sink.data, "via");
  }
  const auto reqs = server_->requests();
  ASSERT_GE(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_FALSE(r.header("Proxy-Authorization"));
    EXPECT_FALSE(r.header("Authorization"));
  }
}

TEST_F(Proxied, ARefusingProxy) {
  TlsFront front(*certs_, "good", server_->port());
  ASSERT_TRUE(front.up());
  // Credentials in the proxy URL are not used; an empty user sends none.
  const std::vector<Options> refused = {
      through(proxy_->url(), "user", "wrong-pw-77"),
      through("http://user:proxy-pw-51@127.0.0.1:" + proxy_->url().substr(proxy_->url().rfind(':') + 1), "",
              std::nullopt),
      through(proxy_->url(), "", "proxy-pw-51"),
  };
  for (const auto& o : refused) {
    // A plain request gets the proxy's own answer.
    auto plain = client(o);
    Collect a;
    auto answered = plain.perform(get(server_->url()), a);
    ASSERT_TRUE(answered) << answered.error().text;
    EXPECT_TRUE(answered->status == 401 || answered->status == 407) << answered->status;
    // A tunnel that is refused fails as a proxy failure.
    auto tunnel = client(o);
    Collect b;
    auto failed = tunnel.perform(get(front.url()), b);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::Proxy) << failed.error().text;
    EXPECT_EQ(failed.error().text.find("pw"), std::string::npos);
  }
}

TEST_F(Proxied, AnHttpsProxyIsReachedOverTls) {
  const auto port = std::stoi(proxy_->url().substr(proxy_->url().rfind(':') + 1));
  TlsFront proxy_front(*certs_, "good", static_cast<std::uint16_t>(port));
  ASSERT_TRUE(proxy_front.up());
  auto https_proxy = proxy_front.url("");
  auto cl = client(through(https_proxy, "user", "proxy-pw-51"));
  Collect sink;
  auto done = cl.perform(get(server_->url()), sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(sink.data, "via");
}

TEST_F(Proxied, AProxyThatIsNotThere) {
  const auto nobody = test_support::free_port();
  auto cl = client(through("http://127.0.0.1:" + std::to_string(nobody), "user", "proxy-pw-51"));
  Collect sink;
  auto done = cl.perform(get(server_->url()), sink);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, Kind::Proxy) << done.error().text;
}

TEST_F(Proxied, TheEnvironmentsProxiesReachNoRequest) {
  test_support::SilentListener silent;
  const std::string trap = "http://127.0.0.1:" + std::to_string(silent.port());
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env;
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    env.push_back(std::make_unique<test_support::ScopedEnv>(name, trap));
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    env.push_back(std::make_unique<test_support::ScopedEnv>(name, std::nullopt));
  }

  TlsFront front(*certs_, "good", server_->port());
  ASSERT_TRUE(front.up());
  Options direct;
  direct.ca_pem = certs_->ca_pem();
  direct.limits.total = 5s;
  for (const auto& url : {server_->url(), front.url()}) {
    SCOPED_TRACE(url);
    auto cl = client(direct);
    Collect sink;
    auto done = cl.perform(get(url), sink);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(sink.data, "via");
  }
  // The environment's no_proxy does not skip a proxy we chose: the proxy
  // asks for its credentials.
  test_support::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  auto cl = client(through(proxy_->url(), "", std::nullopt));
  Collect sink;
  auto done = cl.perform(get(server_->url()), sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_TRUE(done->status == 401 || done->status == 407) << done->status;
}

}  // namespace
}  // namespace orv_http::testing
