/*
 * Checks the fetch of a document into memory: request headers, redirects, the byte limit,
 * time-outs, proxy variables and the wording of errors. One scripted HTTPS server serves most of
 * the suite and picks its answer by path, so a test chooses a behaviour through its address. The
 * request log is shared as well, so tests look at the last entry or at the difference between two
 * counts. Tests that need a redirect between two servers or a proxy start their own.
 */
#include "orv_update/fetch.hpp"

#include <gtest/gtest.h>

#include "feed_server.hpp"
#include "test_support/ports.hpp"
#include "orv_i18n/message.hpp"

namespace orv_update::fetch {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsFeed;

// The default limit of 4096 fits the paths that send 4096 and 4097 bytes, one on each side of it.
FetchOptions opts(std::uint64_t max = 4096, bool insecure = false) {
  FetchOptions o;
  o.max_bytes = max;
  o.allow_insecure = insecure;
  return o;
}

// "/hop/N/<kind>" redirects N more times by that kind of location, then 200.
HttpReply hops(const HttpRequest& r) {
  const std::string& t = r.target;
  if (t.starts_with("/hop/")) {
    // The search starts at 5, just past "/hop/". For "/hop/3/relative" this gives n = 3 and kind
    // "relative"; the location becomes "../2/relative", which resolves against "/hop/3/" to
    // "/hop/2/relative".
    const auto slash = t.find('/', 5);
    const int n = std::stoi(t.substr(5, slash - 5));
    const std::string kind = t.substr(slash + 1);
    if (n == 0) return HttpReply::full(200, "arrived:" + kind);
    const std::string next = "/hop/" + std::to_string(n - 1) + "/" + kind;
    std::string location = kind == "absolute-path" ? next : std::to_string(n - 1) + "/" + kind;
    if (kind == "relative") return HttpReply::full(302, "", {{"Location", "../" + location}});
    return HttpReply::full(302, "", {{"Location", location}});
  }
  if (t == "/empty") return HttpReply::full(302, "", {{"Location", ""}});
  if (t == "/no-location") return HttpReply::full(302, "moved");
  if (t == "/utf8") return HttpReply::full(301, "", {{"Location", "/caf\xC3\xA9"}});
  if (t == "/body/4096") return HttpReply::full(200, std::string(4096, 'a'));
  if (t == "/body/4097") return HttpReply::full(200, std::string(4097, 'a'));
  // Without an announced length the client has to count the bytes as they arrive, while
  // "/body/4097" can be refused from its header.
  if (t == "/unannounced/4097") return HttpReply::head(200, {{"Connection", "close"}}).send(std::string(4097, 'a'));
  if (t == "/unannounced/4096") return HttpReply::head(200, {{"Connection", "close"}}).send(std::string(4096, 'a'));
  if (t == "/stall") {
    // Announces 100 bytes, sends three and goes quiet with the connection open, so only a time-out
    // ends the read.
    return HttpReply::head(200, {{"Content-Length", "100"}}).send("abc").stall();
  }
  if (t == "/404") return HttpReply::full(404, "missing");
  return HttpReply::full(200, "plain");
}

class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { feed_ = new HttpsFeed(hops); }
  static void TearDownTestSuite() { delete feed_; }
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(feed_->up());
  }
  static inline HttpsFeed* feed_ = nullptr;
};

TEST_F(FetchTest, HttpsWithTheUpdaterHeaders) {
  auto body = get_buffer(feed_->url("/x"), opts(), feed_->transport());
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "plain");
  const auto reqs = feed_->requests();
  // Stops here on an empty log, since back() on an empty vector is undefined.
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().method, "GET");
  EXPECT_EQ(reqs.back().header("User-Agent"), "Varnhelm-updater");
  EXPECT_EQ(reqs.back().header("Accept"), "*/*");
}

TEST_F(FetchTest, PlainHttpOnlyWhenTheFeedAllowsIt) {
  const auto before = feed_->requests().size();
  auto refused = get_buffer(feed_->http_url("/x"), opts(), feed_->transport());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, "insecure-url");
  EXPECT_EQ(refused.error().message, "Did not connect because the address is not secure (not https).");
  // An unchanged count shows that the address was refused before anything was sent.
  EXPECT_EQ(feed_->requests().size(), before);
  // value_or turns an error into a text that cannot equal "plain", so a failure shows up as a
  // mismatch.
  EXPECT_EQ(get_buffer(feed_->http_url("/x"), opts(4096, true), feed_->transport()).value_or(""), "plain");
}

TEST_F(FetchTest, Redirects) {
  struct Case {
    std::string path;
    std::string result;  // the body, or the error kind in brackets
  };
  // Five redirects are followed and a sixth is refused. A 302 without a location, or a location
  // with raw non-ASCII bytes, is not followed and counts as an ordinary HTTP error.
  const Case cases[] = {
      {"/hop/5/absolute-path", "arrived:absolute-path"},
      {"/hop/3/relative", "arrived:relative"},
      {"/hop/6/absolute-path", "[redirect]"},
      {"/empty", "[redirect]"},  // leads back to itself until the limit
      {"/no-location", "[http]"},
      {"/utf8", "[http]"},
  };
  for (const auto& c : cases) {
    auto r = get_buffer(feed_->url(c.path), opts(), feed_->transport());
    // The brackets keep an error kind from being mistaken for a body with the same text.
    EXPECT_EQ(r ? *r : "[" + r.error().kind + "]", c.result) << c.path;
  }
  auto r = get_buffer(feed_->url("/no-location"), opts(), feed_->transport());
  EXPECT_EQ(r.error().message, "The server returned an error (HTTP 302).");
  const auto before = feed_->requests().size();
  (void)get_buffer(feed_->url("/hop/9/absolute-path"), opts(), feed_->transport());
  // The first request plus five followed redirects make six; the sixth redirect is refused without
  // another request.
  EXPECT_EQ(feed_->requests().size() - before, 6u);
}

TEST_F(FetchTest, RedirectToPlainHttpIsRefused) {
  // This server comes first because the other one's script needs its address.
  HttpsFeed down([](const HttpRequest&) { return HttpReply::full(200, "plain"); });
  ASSERT_TRUE(down.up());
  const std::string target = down.http_url("/x");
  // The address is captured by value, so the script holds its own copy for as long as the server
  // keeps it.
  HttpsFeed up([target](const HttpRequest&) { return HttpReply::full(302, "", {{"Location", target}}); });
  ASSERT_TRUE(up.up());
  auto refused = get_buffer(up.url("/"), opts(), up.transport());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, "insecure-url");
  // Has to stand before the next call, which does reach this server.
  EXPECT_TRUE(down.requests().empty());
  // The same redirect is followed once plain http is allowed, so the refusal came from that
  // setting and not from a broken server.
  EXPECT_EQ(get_buffer(up.url("/"), opts(4096, true), up.transport()).value_or(""), "plain");
}

TEST_F(FetchTest, ByteLimit) {
  // The limit is inclusive: exactly 4096 bytes pass, whether or not the length was announced.
  EXPECT_EQ(get_buffer(feed_->url("/body/4096"), opts(), feed_->transport())->size(), 4096u);
  EXPECT_EQ(get_buffer(feed_->url("/unannounced/4096"), opts(), feed_->transport())->size(), 4096u);
  for (const char* path : {"/body/4097", "/unannounced/4097"}) {
    auto r = get_buffer(feed_->url(path), opts(), feed_->transport());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, "too-large") << path;
  }
  auto r = get_buffer(feed_->url("/404"), opts(), feed_->transport());
  EXPECT_EQ(r.error().kind, "http");
}

TEST_F(FetchTest, AStallPastTheReadTimeOutIsANetworkError) {
  FetchOptions o = opts();
  // Short, so that the test does not have to sit out the normal time-out.
  o.timeout = 300ms;
  auto r = get_buffer(feed_->url("/stall"), o, feed_->transport());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "network");
  EXPECT_TRUE(r.error().message.starts_with("Network error: ")) << r.error().message;
}

TEST_F(FetchTest, ANetworkFailureIsWordedInTheInterfaceLanguage) {
  // Nothing listens on the port: the connection is refused.
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(test_support::free_port()) + "/x";
  orv_i18n::set_language("ko");
  auto r = get_buffer(nowhere, opts(), feed_->transport());
  // The message is worded during the call, so it stays Korean after the switch back. Switching
  // before the first assertion means a failure cannot leave the language changed.
  orv_i18n::set_language("en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "network");
  EXPECT_EQ(r.error().message, "네트워크 오류: 서버에 연결하지 못했습니다.");
  auto english = get_buffer(nowhere, opts(), feed_->transport());
  ASSERT_FALSE(english);
  EXPECT_EQ(english.error().message, "Network error: the server could not be reached.");
}

// A leading plus is accepted. The largest value is 2^64 - 1, and one more must be refused and not
// wrap to 0. Trailing letters and leading spaces also make the whole text invalid.
TEST(AnnouncedLength, Table) {
  EXPECT_EQ(announced_length("+12"), 12u);
  EXPECT_EQ(announced_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"12a", "-1", "18446744073709551616", "", "+", " 1"}) {
    EXPECT_FALSE(announced_length(bad)) << bad;
  }
}

TEST_F(FetchTest, ProxyFromTheVariablesAndNoProxy) {
  test_support::Tinyproxy proxy;
  ASSERT_TRUE(proxy.up()) << proxy.log();
  const std::string with_login = "http://user:proxy-pw-51@" + proxy.url().substr(7);
  auto via = get_buffer(feed_->url("/x"), opts(), feed_->transport({{"HTTPS_PROXY", with_login}}));
  ASSERT_TRUE(via) << via.error().message;
  // CONNECT in the proxy's own log shows that the request really went through it and not straight
  // to the server.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();

  // A dead proxy: only NO_PROXY gets the request through.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test_support::free_port());
  // A proxy that cannot be reached is an error; the fetch does not quietly fall back to a direct
  // connection. The variable name is lower case here and upper case above, and both are read.
  auto blocked = get_buffer(feed_->url("/x"), opts(), feed_->transport({{"https_proxy", dead}}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, "network");
  auto direct = get_buffer(feed_->url("/x"), opts(), feed_->transport({{"https_proxy", dead}, {"NO_PROXY", "127.0.0.1"}}));
  EXPECT_TRUE(direct) << direct.error().message;
  // An http proxy variable does not serve https.
  EXPECT_TRUE(get_buffer(feed_->url("/x"), opts(), feed_->transport({{"http_proxy", dead}})));
}

}  // namespace
}  // namespace orv_update::fetch
