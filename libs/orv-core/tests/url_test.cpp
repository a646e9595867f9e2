#include <gtest/gtest.h>

#include "orv_core/url.hpp"

namespace {

namespace url = orv_core::url;

TEST(Url, NormalFormsOfAbsoluteUrls) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"HTTPS://Example.COM:443/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"https://h:8443", "https://h:8443/"},
      {"http://h:/p", "http://h/p"},
      {"http:example.com/x", "http://example.com/x"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a b\"<>`{}", "http://h/a%20b%22%3C%3E%60%7B%7D"},
      {"http://h/?a b'", "http://h/?a%20b%27"},
      {"foo://h/?a b'", "foo://h/?a%20b'"},
      {"http://h/#a b`", "http://h/#a%20b%60"},
      {"http://us er:p@ss@h/", "http://us%20er:p%40ss@h/"},
      {"http://:@h/", "http://h/"},
      {"http://u:@h/", "http://u@h/"},
      {" \t http://h/\n ", "http://h/"},
      {"http://h\t\n/x", "http://h/x"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http:///x", "http://x/"},
      {"http://10.0.0.1./", "http://10.0.0.1/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:10.0.0.1]/", "http://[::ffff:a00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[fe80::1:0:0:1]/", "http://[fe80::1:0:0:1]/"},
      {"http://LOCALHOST./", "http://localhost./"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://ＥＸＡＭＰＬＥ.com/", "http://example.com/"},
      {"host:8080", "host:8080"},
      {"mailto:a@b?s", "mailto:a@b?s"},
      {"foo://Host/p", "foo://Host/p"},
      {"foo:/p", "foo:/p"},
      {"file:///C:/x", "file:///C:/x"},
      {"file://localhost/x", "file:///x"},
  };
  for (const auto& [in, want] : cases) {
    const auto u = url::parse(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->href(), want) << in;
  }
}

TEST(Url, Failures) {
  for (const auto* bad : {"", "example.com", "//h/", "1http://h/", "192.168.1.1:8080", "http://", "http://192.168.0.257/",
                          "http://u@/", "http://h:65536/", "http://h:8a/", "http://h h/", "http://h%20h/",
                          "http://[::1/", "http://[::1::2]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1:2]/",
                          "http://1.2.3.4.5/", "http://256.256.256.256.256/", "http://1.2.3.09/",
                          "http://4294967296/", "foo://u@/", "foo://:1/", "http://a<b/", "http://x%zz%ff/",
                          "file://u@h/"}) {
    EXPECT_FALSE(url::parse(bad)) << bad;
  }
}

TEST(Url, PartsOfAParsedUrl) {
  auto u = url::parse("https://user:pw@[2001:db8::1]:8443/a/b/?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pw");
  ASSERT_TRUE(u->host);
  EXPECT_EQ(u->host->kind, url::Host::Kind::Ipv6);
  EXPECT_EQ(u->host->ipv6[0], 0x2001);
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->host_port(), "[2001:db8::1]:8443");
  EXPECT_EQ(u->path_text(), "/a/b/");
  EXPECT_EQ(u->query, "q");
  EXPECT_EQ(u->fragment, "f");

  auto v4 = url::parse("http://172.16.0.1:80");
  ASSERT_TRUE(v4 && v4->host);
  EXPECT_EQ(v4->host->kind, url::Host::Kind::Ipv4);
  EXPECT_EQ(v4->host->ipv4, (std::array<std::uint8_t, 4>{172, 16, 0, 1}));
  EXPECT_EQ(v4->port, std::nullopt);
  EXPECT_EQ(v4->host_port(), "172.16.0.1");

  auto opaque = url::parse("host:8080");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host, std::nullopt);
  EXPECT_EQ(opaque->opaque_path, "8080");
}

}  // namespace
