#include <cstdio>

#include "forward_fixture.hpp"
#include "forward_socks.hpp"

namespace orv_ssh::testing {
namespace {

using forward::ConnectionWriter;
using forward::Counters;
using forward::LocalListener;

std::string reply(std::uint8_t code) {
  return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}
const std::string kChoice{5, 0};
std::string connect_v4(std::uint8_t cmd, std::uint16_t port) {
  return std::string{5, static_cast<char>(cmd), 0, 1, 127, 0, 0, 1,
                     static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}
std::string connect_name(std::string_view name, std::uint16_t port) {
  std::string r{5, 1, 0, 3, static_cast<char>(name.size())};
  r += name;
  r += static_cast<char>(port >> 8);
  r += static_cast<char>(port & 0xFF);
  return r;
}

class Socks5 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new SshPeer(); }
  static void TearDownTestSuite() { delete peer_; }
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(peer_->started());
  }
  std::shared_ptr<LocalListener> listen(forward::Limits limits = {}) {
    LocalListener::Params p;
    p.bind_host = "127.0.0.1";
    p.connection = cell.reader();
    p.observer = observer;
    p.counters = counters;
    p.limits = limits;
    auto l = LocalListener::start(net.io, std::move(p));
    EXPECT_TRUE(l);
    return l ? *l : nullptr;
  }

  static SshPeer* peer_;
  NetContext net;
  ConnectionWriter cell{nullptr};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};
// The same fixture for its cases of a server or network that fails.
using Socks5Fault = Socks5;
SshPeer* Socks5::peer_ = nullptr;

TEST_F(Socks5, MalformedGreetingsAndRequestsGetTheirReplies) {
  forward::Limits limits;
  limits.socks_handshake = 700ms;  // for the silent client
  auto l = listen(limits);
  ASSERT_TRUE(l);
  const std::string hello = std::string{5, 1, 0};
  struct Row {
    const char* what;
    std::string sent;
    std::string answer;  // everything the client gets before the close
    bool half_close = false;  // the client ends its side after the answer
  };
  const Row rows[] = {
      {"version 4", std::string{4, 1, 0}, ""},
      {"only user/password", std::string{5, 1, 2}, std::string{5, '\xff'}},
      {"no methods", std::string{5, 0}, std::string{5, '\xff'}},
      {"request version 4", hello + std::string{4, 1, 0, 1}, kChoice},
      {"udp associate", hello + connect_v4(3, 80), kChoice + reply(7)},
      {"bind", hello + connect_v4(2, 80), kChoice + reply(7)},
      {"empty name", hello + connect_name("", 80), kChoice + reply(1)},
      {"name with a space", hello + connect_name("a b", 80), kChoice + reply(1)},
      {"name with a tab", hello + connect_name("a\tb", 80), kChoice + reply(1)},
      {"name with no-break space", hello + connect_name("a\xc2\xa0" "b", 80), kChoice + reply(1)},
      {"name not UTF-8", hello + connect_name("a\xff", 80), kChoice + reply(1)},
      {"port 0", hello + connect_v4(1, 0), kChoice + reply(1)},
      {"address type 5", hello + std::string{5, 1, 0, 5, 1, 2, 3, 4, 0, 80}, kChoice + reply(8)},
      {"closes after the greeting", hello, kChoice, true},
      {"silent past the limit", "", ""},
  };
  for (const Row& row : rows) {
    RawClient c(l->port());
    ASSERT_TRUE(c.connected()) << row.what;
    if (!row.sent.empty()) {
      ASSERT_TRUE(c.send(row.sent)) << row.what;
    }
    if (row.half_close) {
      EXPECT_EQ(c.read(row.answer.size()), row.answer) << row.what;
      c.shut_write();
      EXPECT_EQ(c.read_all(), "") << row.what;
    } else {
      EXPECT_EQ(c.read_all(), row.answer) << row.what;
    }
  }
  // None of them reached the point of opening a channel.
  EXPECT_TRUE(observer->reports().empty());
  EXPECT_TRUE(observer->asked().empty());
  EXPECT_TRUE(eventually([&] { return counters->snapshot().active == 0; }));
}

TEST_F(Socks5, RefusedTargetGetsRuleSetReplyAndPolicyReport) {
  observer->allow = false;
  cell.set(peer_->connect());
  auto l = listen();
  ASSERT_TRUE(l);
  RawClient c(l->port());
  std::string v6{5, 1, 0, 4};
  v6 += std::string(15, '\0') + '\x01';
  v6 += std::string{0, 22};
  ASSERT_TRUE(c.send(std::string{5, 1, 0} + v6));
  EXPECT_EQ(c.read_all(), kChoice + reply(2));
  ASSERT_TRUE(observer->wait_reports(1));
  EXPECT_EQ(observer->asked(), std::vector<std::string>{"::1:22"});
  const auto r = observer->reports();
  EXPECT_EQ(r[0].target, "::1:22");
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(r[0].why, "policy");
}

TEST_F(Socks5, ConnectsNamedTargetsThroughTheConnection) {
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  cell.set(peer_->connect());
  auto l = listen();
  ASSERT_TRUE(l);
  RawClient c(l->port());
  // The client sends its first bytes before it has seen the reply: they stay
  // in the socket and are relayed afterwards.
  ASSERT_TRUE(c.send(std::string{5, 1, 0} + connect_name("localhost", echo.port()) + "early"));
  EXPECT_EQ(c.read(2 + 10), kChoice + reply(0));
  EXPECT_EQ(c.read(5), "early");
  // The replies are the handshake's, not the tunnel's traffic.
  EXPECT_TRUE(eventually([&] { return counters->snapshot().bytes_in == 5; }));
  EXPECT_EQ(counters->snapshot().bytes_out, 5u);
  ASSERT_TRUE(observer->wait_reports(1));
  EXPECT_EQ(observer->reports()[0].target, "localhost:" + std::to_string(echo.port()));
  EXPECT_TRUE(observer->reports()[0].ok);
  EXPECT_EQ(observer->asked(), std::vector<std::string>{"localhost:" + std::to_string(echo.port())});
}

TEST_F(Socks5, FailuresToOpenGetTheirReplyCodes) {
  auto l = listen();
  ASSERT_TRUE(l);
  auto attempt = [&](std::uint16_t port) {
    RawClient c(l->port());
    c.send(std::string{5, 1, 0} + connect_v4(1, port));
    return c.read_all();
  };
  EXPECT_EQ(attempt(80), kChoice + reply(3));  // no connection
  cell.set(peer_->connect());
  EXPECT_EQ(attempt(test_support::free_port()), kChoice + reply(5));  // nothing listens
  ASSERT_TRUE(observer->wait_reports(2));
  const auto r = observer->reports();
  EXPECT_EQ(r[0].why, "noConnection");
  EXPECT_EQ(r[1].why, "targetFailed");
  EXPECT_EQ(counters->snapshot().total, 2u);
}

TEST_F(Socks5Fault, AServerThatDoesNotAnswerTimesOut) {
  SshPeer frozen;
  ASSERT_TRUE(frozen.started());
  cell.set(frozen.connect());
  forward::Limits limits;
  limits.open_channel = 700ms;
  auto l = listen(limits);
  ASSERT_TRUE(l);
  frozen.sshd().freeze(true);
  RawClient c(l->port());
  c.send(std::string{5, 1, 0} + connect_v4(1, 80));
  EXPECT_EQ(c.read_all(), kChoice + reply(4));
  frozen.sshd().freeze(false);
  ASSERT_TRUE(observer->wait_reports(1));
  EXPECT_EQ(observer->reports()[0].why, "timeout");
}

TEST_F(Socks5, CurlFetchesAPageThroughTheProxy) {
  SocatTarget web("SYSTEM:'read line; printf \"HTTP/1.0 200 OK\\r\\n\\r\\nhello through socks\"'");
  ASSERT_TRUE(web.ready());
  cell.set(peer_->connect());
  auto l = listen();
  ASSERT_TRUE(l);
  const std::string cmd = "curl -s --max-time 30 --proxy socks5h://127.0.0.1:" +
                          std::to_string(l->port()) + " http://localhost:" +
                          std::to_string(web.port()) + "/";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  EXPECT_EQ(out, "hello through socks");
}

TEST(Socks5Names, ControlAndWhiteSpaceAreRefused) {
  using forward::socks::valid_name;
  EXPECT_TRUE(valid_name("example.com"));
  EXPECT_TRUE(valid_name("b\xc3\xbc" "cher.example"));  // non-ASCII letters pass
  for (const char* bad : {"", " ", "a\x7f", "a\xc2\x85", "a\xe1\x9a\x80", "a\xe2\x80\x8a",
                          "a\xe2\x80\xa8", "a\xe2\x80\xaf", "a\xe2\x81\x9f", "a\xe3\x80\x80",
                          "\xc0\xaf"}) {
    EXPECT_FALSE(valid_name(bad)) << bad;
  }
  EXPECT_FALSE(valid_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace orv_ssh::testing
