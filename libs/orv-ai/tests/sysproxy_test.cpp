#include <gtest/gtest.h>

#include <map>

#include "orv_ai/sysproxy.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::sysproxy {
namespace {

orv_core::envvar::Lookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The decision as a short text: "direct", "via <proxy>", "pac <address>", "socks".
std::string said(const Decision& d) {
  if (const auto* v = std::get_if<decision::Via>(&d)) return "via " + v->proxy;
  if (const auto* p = std::get_if<decision::Pac>(&d)) return "pac " + p->address;
  if (std::holds_alternative<decision::SocksOnly>(d)) return "socks";
  return "direct";
}

TEST(SysProxyEnv, NamesAreTriedLowerThenUpperAndPlaced) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> http, https, socks;
  };
  const std::vector<Case> cases = {
      {{{"HTTP_PROXY", "proxy:3128"}}, "http://proxy:3128", std::nullopt, std::nullopt},
      // Only white space counts as unset, so the upper-case name is asked.
      {{{"http_proxy", "  "}, {"HTTP_PROXY", "http://up:1"}}, "http://up:1", std::nullopt, std::nullopt},
      {{{"http_proxy", " http://low:1 "}, {"HTTP_PROXY", "http://up:1"}}, "http://low:1", std::nullopt, std::nullopt},
      {{{"ALL_PROXY", "all:8080"}}, "http://all:8080", "http://all:8080", std::nullopt},
      {{{"all_proxy", "http://all:1"}, {"https_proxy", "https://sec:2"}}, "http://all:1", "https://sec:2",
       std::nullopt},
      {{{"ALL_PROXY", "socks5://s:1080"}}, std::nullopt, std::nullopt, "socks5://s:1080"},
      // The first SOCKS candidate is kept, a later one dropped.
      {{{"http_proxy", "SOCKS4://a:1"}, {"https_proxy", "socks5h://b:2"}}, std::nullopt, std::nullopt,
       "SOCKS4://a:1"},
      // "socks" alone is shorter than five characters plus a scheme: a host.
      {{{"http_proxy", "sock"}}, "http://sock", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = from_env_with(env(c.vars));
    EXPECT_EQ(s.http, c.http);
    EXPECT_EQ(s.https, c.https);
    EXPECT_EQ(s.socks, c.socks);
    EXPECT_FALSE(s.pac);
  }
  const auto bypass = from_env_with(env({{"NO_PROXY", " Example.COM,,  .Local , 10/8 "}})).bypass;
  EXPECT_EQ(bypass, (std::vector<std::string>{"example.com", ".local", "10/8"}));
}

TEST(SysProxyWindows, RegistryValuesGiveProxiesScriptAndOverrides) {
  struct Case {
    std::optional<std::uint32_t> enable;
    std::optional<std::string> server, script;
    std::string url;
    std::string decision;
  };
  const std::vector<Case> cases = {
      {0, "proxy:8080", " http://wpad/proxy.pac ", "https://api.example", "pac http://wpad/proxy.pac"},
      {1, "proxy:8080", "http://wpad/proxy.pac", "https://api.example", "via http://proxy:8080"},
      {1, "proxy:8080", std::nullopt, "http://api.example", "via http://proxy:8080"},
      {1, "http=h:1;https=https://s:2;socks=k:3", std::nullopt, "https://api.example", "via https://s:2"},
      {1, "http=h:1;https=https://s:2;socks=k:3", std::nullopt, "http://api.example", "via http://h:1"},
      {1, "socks=k:3", std::nullopt, "https://api.example", "socks"},
      {1, "ftp=f:21", std::nullopt, "https://api.example", "direct"},
      {2, "proxy:8080", std::nullopt, "https://api.example", "direct"},
      {std::nullopt, std::nullopt, std::nullopt, "https://api.example", "direct"},
      // Only an http proxy serves an https URL, and the other way round.
      {1, "http=h:1", std::nullopt, "https://api.example", "via http://h:1"},
      {1, "https=s:2", std::nullopt, "http://api.example", "via http://s:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.value_or("-") + " for " + c.url);
    const auto s = from_windows_values(c.enable, c.server, std::nullopt, c.script);
    const auto [scheme, host] = scheme_host(c.url);
    EXPECT_EQ(said(s.decide(scheme, host)), c.decision);
  }
  const auto all = parse_proxy_server(" HTTP = h:1 ; https=s:2;socks5= k:3 ;http=later:4;=x;novalue ");
  EXPECT_EQ(all.http, "http://later:4");
  EXPECT_EQ(all.https, "http://s:2");
  EXPECT_EQ(all.socks, "k:3");
}

TEST(SysProxyBypass, EntriesMatchNamesDomainsPatternsAndRanges) {
  const auto s = from_windows_values(1, "proxy:1", "<local>; *.corp.example ;10/8;192.168/16;.dot.example;Upper.Example",
                                     std::nullopt);
  struct Case {
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"printer", true},          {"", true},
      {"::1", false},             {"a.corp.example", true},
      {"corp.example", false},    {"10.1.2.3", true},
      {"11.1.2.3", false},        {"192.168.7.9", true},
      {"192.169.0.1", false},     {"x.dot.example", true},
      {"dot.example", false},     {"upper.example", true},
      {"www.upper.example", true}, {"notupper.example", false},
      {"1.2.3.4", false},         {"UPPER.EXAMPLE", true},
  };
  for (const auto& c : cases) EXPECT_EQ(s.bypassed(c.host), c.bypassed) << c.host;

  SysProxy ranges;
  ranges.bypass = {"0.0.0.0/0", "1.2.3.4/33"};
  EXPECT_TRUE(ranges.bypassed("203.0.113.9"));
  EXPECT_FALSE(ranges.bypassed("host.example"));
  // Not a range, and then not a pattern either.
  ranges.bypass = {"1.2.3.4/33", "9.9.9.9/+", "bad/x", "*/x"};
  EXPECT_FALSE(ranges.bypassed("bad/x"));
  EXPECT_TRUE(ranges.bypassed("1.2.3.4"));
  EXPECT_FALSE(ranges.bypassed("1.2.3.5"));
  EXPECT_FALSE(ranges.bypassed("9.9.9.9"));
}

TEST(SysProxyUrl, Ipv4ReadsOnlyFourDecimalParts) {
  EXPECT_EQ(ipv4("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(ipv4("+1.02.3.255"), 0x010203FFu);
  for (const auto* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.", "a.b.c.d", "1.2.+.4", "", "1.2.3.-4"}) {
    EXPECT_FALSE(ipv4(bad)) << bad;
  }
}

TEST(SysProxyUrl, SchemeHostAndHiddenAccounts) {
  EXPECT_EQ(scheme_host(" HTTPS://User:pw@[::1]:8443/x "), std::make_pair(std::string("https"), std::string("::1")));
  EXPECT_EQ(scheme_host("http://Example.COM/a"), std::make_pair(std::string("http"), std::string("example.com")));
  EXPECT_EQ(scheme_host("not a url"), std::make_pair(std::string(), std::string()));

  EXPECT_EQ(hide_account("http://user:secret@wpad.corp:8080/proxy.pac"), "http://wpad.corp:8080/proxy.pac");
  EXPECT_EQ(hide_account("http://user:secret@proxy.corp:3128/"), "http://proxy.corp:3128");
  // Not a URL (a space in what would be the scheme): what follows the last "@".
  EXPECT_EQ(hide_account("my user:se@cret@proxy.corp:3128"), "proxy.corp:3128");
}

TEST(SysProxyUrl, AnUnparsableUrlHasNoHost) {
  SysProxy s;
  s.http = "http://h:1";
  EXPECT_EQ(said(s.decide("", scheme_host("%%%").second)), "via http://h:1");
  s.bypass = {"<local>"};
  EXPECT_EQ(said(s.decide("", scheme_host("%%%").second)), "direct");
}

TEST(SysProxyResolve, GivesTheClientsProxyOrAnError) {
  SysProxy s;
  s.http = "http://alice:p%40ss@proxy.corp:3128";
  auto via = resolve_with(s, "https://api.example/v1");
  ASSERT_TRUE(via) << via.error().message;
  ASSERT_TRUE(*via);
  EXPECT_EQ((*via)->user, "alice");
  ASSERT_TRUE((*via)->password);
  EXPECT_EQ((*via)->password->view(), "p@ss");
  EXPECT_EQ((*via)->url.find("alice"), std::string::npos);

  s.bypass = {"api.example"};
  via = resolve_with(s, "https://api.example/v1");
  ASSERT_TRUE(via);
  EXPECT_FALSE(*via);

  SysProxy pac;
  pac.pac = "http://u:pw@wpad/proxy.pac";
  const auto p = resolve_with(pac, "https://api.example");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, ErrorCode::ProxyUnsupported);
  EXPECT_EQ(p.error().message, orv_i18n::Msg("be.ai.sysproxy.pac").arg("pac", "http://wpad/proxy.pac").render());
  EXPECT_FALSE(p.error().detail);

  SysProxy socks;
  socks.socks = "socks5://s:1";
  const auto k = resolve_with(socks, "https://api.example");
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().code, ErrorCode::ProxyUnsupported);
  EXPECT_EQ(k.error().message, orv_i18n::Msg("be.ai.sysproxy.socks").render());

  SysProxy odd;
  odd.http = "ftp://proxy:21";
  const auto u = resolve_with(odd, "https://api.example");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().code, ErrorCode::Proxy);
  EXPECT_EQ(u.error().message, orv_i18n::Msg("be.ai.sysproxy.unparsable").render());
}

TEST(SysProxyDescribe, ShowsWhatARequestWouldUse) {
  SysProxy s;
  s.https = "http://bob:pw@proxy.corp:3128/";
  s.bypass = {"*.internal"};
  const auto via = describe_with("env", s, "https://api.example");
  EXPECT_EQ(via.source, "env");
  EXPECT_EQ(via.proxy, "http://proxy.corp:3128");
  EXPECT_FALSE(via.unsupported);
  EXPECT_FALSE(via.detail);

  const auto skipped = describe_with("os", s, "https://llm.internal");
  EXPECT_FALSE(skipped.proxy);
  EXPECT_EQ(skipped.detail, orv_i18n::Msg("be.ai.sysproxy.bypassed").render());
  EXPECT_FALSE(describe_with("none", s, "https://llm.internal").detail);

  SysProxy pac;
  pac.pac = "http://u:pw@wpad/p.pac";
  const auto p = describe_with("os", pac, "https://api.example");
  EXPECT_EQ(p.unsupported, "pac");
  EXPECT_EQ(p.detail, "http://wpad/p.pac");
  SysProxy socks;
  socks.socks = "k:1";
  EXPECT_EQ(describe_with("os", socks, "https://api.example").unsupported, "socks");
}

}  // namespace
}  // namespace orv_ai::sysproxy
