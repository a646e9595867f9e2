#include <gtest/gtest.h>

#include "orv_ai/netrules.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::netrules {
namespace {

class NetRules : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

void expect_refused(std::string_view text, bool allow_http, ErrorCode code, std::string_view key) {
  const auto r = check_endpoint(text, allow_http);
  ASSERT_FALSE(r) << text;
  EXPECT_EQ(r.error().code, code) << text;
  EXPECT_EQ(r.error().message, orv_i18n::Msg(key).render_in("en")) << text;
  if (code == ErrorCode::InsecureHttp) {
    EXPECT_EQ(r.error().rule, "insecureHttp");
  } else {
    EXPECT_EQ(r.error().rule, std::nullopt);
  }
  EXPECT_EQ(r.error().detail, std::nullopt);
}

TEST_F(NetRules, RefusalsInTheirOrder) {
  struct Case {
    std::string_view text;
    bool allow_http;
    ErrorCode code;
    std::string_view key;
  };
  const Case cases[] = {
      {"api.example.com", true, ErrorCode::Invalid, "be.ai.net.addressFormat"},
      {"localhost:8080", true, ErrorCode::Invalid, "be.ai.net.addressNoHost"},
      {"https://user@api.example.com", true, ErrorCode::Invalid, "be.ai.net.addressCredentials"},
      {"https://user:pw@api.example.com", true, ErrorCode::Invalid, "be.ai.net.addressCredentials"},
      {"ftp://user@files.example.com", true, ErrorCode::Invalid, "be.ai.net.addressCredentials"},
      {"http://user:pw@127.0.0.1", false, ErrorCode::Invalid, "be.ai.net.addressCredentials"},
      {"ftp://files.example.com", true, ErrorCode::Invalid, "be.ai.net.schemeOnly"},
      {"http://192.168.1.20", false, ErrorCode::InsecureHttp, "be.ai.net.httpPolicy"},
      {"http://127.0.0.1", false, ErrorCode::InsecureHttp, "be.ai.net.httpPolicy"},
  };
  for (const auto& c : cases) expect_refused(c.text, c.allow_http, c.code, c.key);
  EXPECT_EQ(orv_i18n::Msg("be.ai.net.addressNoHost").render_in("en"), "The address has no server name.");
}

TEST_F(NetRules, PlainHttpOnlyToLocalAndPrivateHosts) {
  for (const auto* ok : {"http://10.0.0.1", "http://127.0.0.1:11434/v1", "http://169.254.1.1",
                         "http://172.16.0.1", "http://172.31.255.254", "http://192.168.0.1", "http://localhost",
                         "http://LOCALHOST.", "http://llm.localhost:8000", "http://[::1]", "http://[fd12::1]",
                         "http://[fe80::1]", "http://[::ffff:10.0.0.1]", "  http://192.168.1.20  ",
                         "http://0x7f.1/"}) {
    EXPECT_TRUE(check_endpoint(ok, true)) << ok;
  }
  for (const auto* bad : {"http://172.15.0.1", "http://172.32.0.1", "http://100.64.0.1", "http://169.253.0.1",
                          "http://0.0.0.0", "http://203.0.113.5", "http://localhost.example.com",
                          "http://localhostx", "http://[::]", "http://[2001:db8::1]",
                          "http://[::ffff:203.0.113.5]", "http://[fec0::1]"}) {
    expect_refused(bad, true, ErrorCode::InsecureHttp, "be.ai.net.httpPrivateOnly");
  }
  EXPECT_TRUE(check_endpoint(" https://api.example.com/v1 ", false));
  EXPECT_TRUE(check_endpoint("https://:@api.example.com", false));  // empty credentials are none
}

TEST(NetRulesText, PlainHttpHostAndBase) {
  for (const auto* yes : {"http://x", "HtTp://x", "  http://x"}) EXPECT_TRUE(is_plain_http(yes)) << yes;
  for (const auto* no : {"https://x", "http:/x", "http:x", "", "http:"}) EXPECT_FALSE(is_plain_http(no)) << no;

  const std::pair<std::string_view, std::string_view> hosts[] = {
      {"https://API.example.com:443/v1", "api.example.com"},
      {"https://api.example.com:8443/v1", "api.example.com:8443"},
      {" http://[::1]:8080 ", "[::1]:8080"},
      {"https://[2001:DB8::1]/", "[2001:db8::1]"},
      {"not a url", ""},
      {"host:8080", ""},
  };
  for (const auto& [text, host] : hosts) EXPECT_EQ(endpoint_host(text), host) << text;

  EXPECT_EQ(trim_base(" https://h/api//  "), "https://h/api");
  EXPECT_EQ(trim_base("/"), "");
  EXPECT_EQ(trim_base("https://h"), "https://h");
}

}  // namespace
}  // namespace orv_ai::netrules
