// The tunnel service's pure parts: policy checks, request reading, port
// probes, failure mapping, back-off and the clock-jump rule.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orv_api/policy/tunnels.hpp"
#include "orv_api/tunnels/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::policy::TunnelsPolicy;
using namespace orv_api::tunnels;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1, held for the test.
class Held {
 public:
  // With port 0 the system picks a free port, and `getsockname` reads back which one. A
  // constructor cannot assert, so a failed bind or listen shows only in `ok()`, which a test
  // should check first.
  explicit Held(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // The port stays taken exactly as long as the object lives, so it must be in scope for each
  // check that expects a busy port.
  ~Held() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

class TunnelUnits : public ::testing::Test {
 protected:
  // The tests compare whole messages, so the language is fixed before each of them.
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(TunnelUnits, PortRangesAndLoopbackHosts) {
  using Range = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  // A single port becomes a range of one, and spaces and a leading plus are accepted. Reversed
  // bounds such as "9000-8000" are refused, not swapped, and so are half-open ranges.
  const std::vector<std::pair<std::string, Range>> ranges{
      {"22", std::pair<std::uint16_t, std::uint16_t>{22, 22}},
      {"+443", std::pair<std::uint16_t, std::uint16_t>{443, 443}},
      {" 8000 - 8999 ", std::pair<std::uint16_t, std::uint16_t>{8000, 8999}},
      {"0", std::nullopt},       {"65536", std::nullopt}, {"9000-8000", std::nullopt},
      {"80-", std::nullopt},     {"-80", std::nullopt},   {"1-2-3", std::nullopt},
      {"web", std::nullopt},     {"", std::nullopt}};
  for (const auto& [text, want] : ranges) EXPECT_EQ(orv_api::policy::parse_port_range(text), want) << text;

  for (const char* host : {"::1", "[::1]", "localhost", "LocalHost", " 127.0.0.1 ", "127.5.5.5"}) {
    EXPECT_TRUE(orv_api::policy::is_loopback_host(host)) << host;
  }
  // The wildcard addresses are not loopback, and neither is an IPv4-mapped loopback address, a
  // longer name that starts with "localhost", or the incomplete "127".
  for (const char* host : {"0.0.0.0", "::", "localhost.localdomain", "::ffff:127.0.0.1", "", "127"}) {
    EXPECT_FALSE(orv_api::policy::is_loopback_host(host)) << host;
  }
}

TEST_F(TunnelUnits, PolicyRefusalsInOrder) {
  TunnelsPolicy none;
  // A default policy refuses nothing, not even a dynamic tunnel on all addresses with a low port.
  EXPECT_FALSE(none.refusal("dynamic", "0.0.0.0", 1, std::nullopt));

  TunnelsPolicy p;
  p.allow_dynamic = false;
  p.allow_non_loopback_bind = false;
  p.allowed_bind_ports = std::vector<std::string>{"9000-9100"};
  p.allowed_target_ports = std::vector<std::string>{"22", "8000-8100"};
  // This request breaks three rules at once: the kind, the bind host and the bind port. Only the
  // first is reported, and the next calls remove one cause at a time to show the order.
  auto kind = p.refusal("dynamic", "0.0.0.0", 1, std::nullopt);
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->key, "allowDynamic");
  EXPECT_EQ(kind->message, "Admin policy does not allow dynamic (SOCKS5) tunnels.");
  EXPECT_EQ(p.refusal("local", "0.0.0.0", 1, 22)->key, "allowNonLoopbackBind");
  auto bind = p.refusal("local", "localhost", 1, 22);
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->key, "allowedBindPorts");
  EXPECT_EQ(bind->message, "Admin policy does not allow opening a tunnel on port 1.");
  // Port 0 is never checked against the bind list.
  EXPECT_FALSE(p.refusal("local", "127.0.0.1", 0, 22));
  // Both ports lie inside their ranges: 9050 in 9000-9100 and 8050 in 8000-8100.
  EXPECT_FALSE(p.refusal("local", "127.0.0.1", 9050, 8050));
  // Port 9000 passes as the lower end of its range, so the check moves on to the target, where
  // 8101 is one past the upper end.
  auto target = p.refusal("remote", "localhost", 9000, 8101);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->key, "allowedTargetPorts");
  EXPECT_EQ(target->message, "Admin policy does not allow a tunnel to target port 8101.");

  // A list whose only entry cannot be read still restricts and so allows no port, while an empty
  // list means no restriction.
  TunnelsPolicy word;
  word.allowed_target_ports = std::vector<std::string>{"web"};
  EXPECT_FALSE(word.target_port_allowed(22));
  word.allowed_target_ports = std::vector<std::string>{};
  EXPECT_TRUE(word.target_port_allowed(22));
}

TEST_F(TunnelUnits, OpenRequestForms) {
  // The object form ignores fields it does not know.
  auto obj = OpenRequest::read(j(R"({"serverId":"s","ruleId":"r1","extra":1})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->server_id, "s");
  EXPECT_EQ(obj->rule_id, "r1");
  EXPECT_FALSE(obj->rule);

  // The array form goes by position: server id, rule id, rule. A null leaves its place unset, and
  // places at the end can be left out.
  auto arr = OpenRequest::read(
      j(R"(["s", null, {"id":"t","kind":"local","bindPort":8080,"targetHost":"db","targetPort":5432}])"));
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->rule_id);
  ASSERT_TRUE(arr->rule);
  EXPECT_EQ(arr->rule->bind_port, 8080);
  EXPECT_TRUE(OpenRequest::read(j(R"(["s"])")));

  // A field of the wrong type makes the whole request unreadable instead of being dropped. A
  // missing server id and a fourth array element are refused too.
  for (const char* bad : {"null", "5", R"({"ruleId":"r"})", R"({"serverId":7})", R"({"serverId":"s","ruleId":3})",
                          R"({"serverId":"s","rule":"x"})", R"(["s",null,null,null])", "[]"}) {
    EXPECT_FALSE(OpenRequest::read(j(bad))) << bad;
  }
}

TEST_F(TunnelUnits, PlainHostAndPortSuggestions) {
  // Nested brackets are all removed, and "localhost" is replaced only when it is the entire name.
  EXPECT_EQ(plain_host("[[::1]]"), "::1");
  EXPECT_EQ(plain_host("LocalHOST"), "127.0.0.1");
  EXPECT_EQ(plain_host("localhost2"), "localhost2");

  // 81 to 130 are all privileged: the system chooses.
  auto chosen = suggest_port("127.0.0.1", 80);
  ASSERT_TRUE(chosen);
  EXPECT_GT(*chosen, 1023);

  Held taken;
  ASSERT_TRUE(taken.ok());
  auto fail = bind_probe("localhost", taken.port());
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->code, "portInUse");
  EXPECT_EQ(fail->message, "Port " + std::to_string(taken.port()) + " is already used by another program.");
  ASSERT_TRUE(fail->suggest);
  EXPECT_GT(*fail->suggest, taken.port());
  // Port 0 asks the system for any free port, so there is no conflict to report.
  EXPECT_FALSE(bind_probe("127.0.0.1", 0));
  // Errors other than taken or forbidden wait for the listener.
  EXPECT_FALSE(bind_probe("no-such-host.invalid", 8080));

  // Compared as text, which also fixes the order of the fields. The message is inserted unescaped,
  // which works because it has no quotes or backslashes.
  const auto json = fail->to_json();
  EXPECT_EQ(json.dump(), R"({"ok":false,"code":"portInUse","message":")" + fail->message + R"(","suggestPort":)" +
                             std::to_string(*fail->suggest) + "}");
}

TEST_F(TunnelUnits, CheckPortAnswers) {
  // Blank hosts, hosts with a space, and ports outside 1 to 65535 get an answer with a reason, not
  // an error.
  for (auto [host, port] : std::vector<std::pair<const char*, std::int64_t>>{{"  ", 8080}, {"a b", 8080},
                                                                            {"127.0.0.1", 0}, {"127.0.0.1", 70000}}) {
    EXPECT_EQ(check_port(host, port).dump(), R"({"free":false,"reason":"invalid"})") << host << " " << port;
  }
  Held taken;
  ASSERT_TRUE(taken.ok());
  auto busy = check_port(" LOCALHOST ", taken.port());
  EXPECT_EQ(busy["reason"], "inUse");
  EXPECT_GT(busy["suggestPort"].get<int>(), taken.port());
  Held v6probe;
  const auto free_port = v6probe.port();
  EXPECT_EQ(check_port("[::1]", free_port)["free"], true);
  EXPECT_EQ(check_port("127.0.0.1", free_port)["reason"], "inUse");
}

TEST_F(TunnelUnits, ConnectionFailuresBecomeTunnelFailures) {
  auto cancelled = orv_api::ApiError::failed("Connection canceled.");
  // The code, not the text, turns this into a need for input. It is not retried, since another
  // attempt would only ask again.
  cancelled.code = "cancelled";
  auto input = from_api(cancelled);
  EXPECT_EQ(input.code, "needsInput");
  EXPECT_EQ(input.message, "A password or host key check is needed. In the Tunnels panel, select Reconnect.");
  EXPECT_FALSE(input.retry);

  // This error and the refused one below are built alike and differ only in their text, so the
  // text must decide the retry: a rejected login is final, a refused connection may pass.
  auto auth = from_api(orv_api::ApiError::failed(orv_i18n::Msg("be.ssh.connect.authFailed").render()));
  EXPECT_EQ(auth.code, "connect");
  EXPECT_FALSE(auth.retry);
  auto refused = from_api(orv_api::ApiError::failed(orv_i18n::Msg("be.ssh.connect.refused").render()));
  EXPECT_EQ(refused.code, "connect");
  EXPECT_TRUE(refused.retry);
}

TEST_F(TunnelUnits, BackOffAndClockJumps) {
  std::vector<int> waits;
  // The index is the number of failed attempts so far. Past the end of the table the last delay,
  // 60 s, is repeated.
  for (std::uint32_t i = 0; i < 8; ++i) waits.push_back(static_cast<int>(backoff_delay(i).count()));
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 5, 10, 30, 60, 60, 60}));

  // A jump needs a gap of more than 30 s between the two durations: 31 s against 1 s is exactly 30
  // and passes, one millisecond more does not. A clock that went backwards is not a jump.
  EXPECT_FALSE(clock_jumped(1s, 1s));
  EXPECT_FALSE(clock_jumped(1s, 31s));
  EXPECT_TRUE(clock_jumped(1s, 31s + 1ms));
  EXPECT_FALSE(clock_jumped(1s, -5s));
}

}  // namespace
