#include <gtest/gtest.h>

#include "orv_ai/http.hpp"
#include "orv_i18n/message.hpp"
#include "session_support.hpp"
#include "test_support/web_peers.hpp"

namespace orv_ai::http::testing {
namespace {

AiError expected(ErrorCode code, const char* key, std::optional<bool> retryable = std::nullopt) {
  auto e = AiError::of(code, std::string_view(key));
  e.retryable = retryable;
  return e;
}

TEST(HttpErrors, TransportTextsMapByTheFirstRowThatMatches) {
  struct Case {
    const char* text;
    std::optional<IoKind> kind;
    AiError error;
  };
  const Case cases[] = {
      {"SSL: Unknown_Issuer in chain", std::nullopt, expected(ErrorCode::Tls, "be.ai.http.certUntrusted")},
      {"tls alert unknown ca", std::nullopt, expected(ErrorCode::Tls, "be.ai.http.certUntrusted")},
      {"certificate not valid for name x", std::nullopt, expected(ErrorCode::TlsName, "be.ai.http.certName")},
      // Row order: the certificate row comes before the time-out row.
      {"certificate check timeout", std::nullopt, expected(ErrorCode::Tls, "be.ai.http.tlsFailed")},
      {"TLS handshake failed", std::nullopt, expected(ErrorCode::Tls, "be.ai.http.tlsFailed")},
      {"operation took too long", IoKind::TimedOut,
       expected(ErrorCode::ConnectTimeout, "be.ai.http.connectTimeout", true)},
      {"connect Time_Out", std::nullopt, expected(ErrorCode::ConnectTimeout, "be.ai.http.connectTimeout", true)},
      {"could not reach the Proxy", std::nullopt, expected(ErrorCode::Proxy, "be.ai.http.proxyConnect")},
      {"http parse fail", std::nullopt, expected(ErrorCode::Protocol, "be.ai.http.notHttp")},
      {"protocol error", IoKind::Refused, expected(ErrorCode::Protocol, "be.ai.http.notHttp")},
      {"os error 111", IoKind::Refused, expected(ErrorCode::Connect, "be.ai.http.refused")},
      {"Connection refused", std::nullopt, expected(ErrorCode::Connect, "be.ai.http.refused")},
      {"broken pipe", std::nullopt, expected(ErrorCode::Connect, "be.ai.http.connectFailed")},
  };
  for (const auto& c : cases) EXPECT_EQ(map_text(c.text, c.kind), c.error) << c.text;
}

TEST(HttpErrors, ProxyAndCaChoicesAreCheckedWhenTheSessionIsMade) {
  test_support::Certs certs;
  ASSERT_TRUE(certs.make());
  const auto key_only = test_support::read_file(certs / "ca.key");
  struct Case {
    const char* name;
    ProxySetting proxy;
    std::optional<std::string> ca;
    std::optional<AiError> error;
  };
  const std::vector<Case> cases = {
      {"socks", proxy_setting::Url{"socks5://127.0.0.1:1080", {}, {}}, {},
       expected(ErrorCode::ProxyUnsupported, "be.ai.http.socksUnsupported")},
      {"no scheme", proxy_setting::Url{"127.0.0.1:3128", {}, {}}, {},
       expected(ErrorCode::Proxy, "be.ai.http.proxyAddressBad")},
      {"ftp", proxy_setting::Url{"ftp://proxy:21", {}, {}}, {}, expected(ErrorCode::Proxy, "be.ai.http.proxyAddressBad")},
      {"no host", proxy_setting::Url{"http://", {}, {}}, {}, expected(ErrorCode::Proxy, "be.ai.http.proxyAddressBad")},
      {"https proxy", proxy_setting::Url{" https://proxy.example ", {}, {}}, {}, std::nullopt},
      {"key only", proxy_setting::Direct{}, key_only, expected(ErrorCode::Tls, "be.ai.http.caNoCert")},
      {"ca", proxy_setting::Direct{}, certs.ca_pem(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = roomy();
    o.proxy = c.proxy;
    o.ca_pem = c.ca;
    const auto made = Session::make(o, "https://api.example/v1");
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), *c.error);
    } else {
      EXPECT_TRUE(made) << made.error().message;
    }
  }
}

TEST(HttpPem, CountsCertificateSectionsAndNamesTheOnesThatParse) {
  test_support::Certs certs;
  ASSERT_TRUE(certs.make());
  const auto ca = certs.ca_pem();
  const auto good = test_support::read_file(certs / "good.pem");
  // Base64 that decodes, but not to a certificate.
  const std::string junk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string undecodable = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  const auto key = test_support::read_file(certs / "ca.key");
  const auto all = key + ca + junk + undecodable + good;
  EXPECT_EQ(pem_cert_count(all), 3u);
  EXPECT_EQ(pem_subjects(all), (std::vector<std::string>{"CN=TestCA", "CN=localhost"}));
  EXPECT_EQ(pem_cert_count("no sections"), 0u);
  EXPECT_TRUE(pem_subjects(key).empty());

  test_support::ScratchDir dir;
  ASSERT_TRUE(test_support::run({"sh", "-c", "cd '" + dir.path().string() +
                                                 "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                                 "-nodes -days 1 -keyout k.pem -out c.pem -utf8 "
                                                 "-subj '/C=KR/O=Acme, Inc./OU=Büro\\+Team/CN=a.example'"}));
  EXPECT_EQ(pem_subjects(test_support::read_file(dir / "c.pem")),
            std::vector<std::string>{"CN=a.example,OU=Büro\\+Team,O=Acme\\, Inc.,C=KR"});
}

}  // namespace
}  // namespace orv_ai::http::testing
