// Certificate checks against servers with certificates from a test CA.
#include <gtest/gtest.h>

#include "peers.hpp"

namespace orv_http::testing {
namespace {

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new Certs();
    ASSERT_TRUE(certs_->make()) << "openssl could not make the test certificates";
    server_ = new HttpServer([](const HttpRequest&) { return HttpReply::full(200, "secure"); });
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certs_;
  }

  static inline Certs* certs_ = nullptr;
  static inline HttpServer* server_ = nullptr;
};

TEST_F(Tls, CertificatesAreCheckedForTrustAndName) {
  struct Case {
    const char* cert;
    bool with_ca;
    std::optional<Kind> kind;  // none: answered
    const char* text;          // a part of the error text
  };
  const std::vector<Case> cases = {
      {"good", true, std::nullopt, ""},
      {"good", false, Kind::CertUntrusted, "local issuer"},
      {"wrong", true, Kind::CertName, "host name"},
      {"self", true, Kind::CertUntrusted, "self-signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + (c.with_ca ? " with the CA" : " without it"));
    TlsFront front(*certs_, c.cert, server_->port());
    ASSERT_TRUE(front.up());
    Options o;
    if (c.with_ca) o.ca_pem = certs_->ca_pem();
    auto cl = client(o);
    Collect sink;
    auto done = cl.perform(get(front.url()), sink);
    if (!c.kind) {
      ASSERT_TRUE(done) << done.error().text;
      EXPECT_EQ(sink.data, "secure");
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, *c.kind) << done.error().text;
    EXPECT_NE(done.error().text.find(c.text), std::string::npos) << done.error().text;
  }
}

TEST_F(Tls, ACaFileKeepsItsCertificatesOnly) {
  const auto key = test_support::read_file(*certs_ / "ca.key");
  auto only_key = Client::make(with_ca(key));
  ASSERT_FALSE(only_key);
  EXPECT_EQ(only_key.error().kind, Kind::CaFile);
  auto empty = Client::make(with_ca(std::string()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, Kind::CaFile);

  // A key and a broken certificate beside the real one are left out.
  const std::string mixed = key + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" +
                            certs_->ca_pem();
  TlsFront front(*certs_, "good", server_->port());
  ASSERT_TRUE(front.up());
  auto cl = client(with_ca(mixed));
  Collect sink;
  auto done = cl.perform(get(front.url()), sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(sink.data, "secure");
}

}  // namespace
}  // namespace orv_http::testing
