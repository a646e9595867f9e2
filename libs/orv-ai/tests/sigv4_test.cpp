#include <gtest/gtest.h>

#include <string>

#include "orv_ai/sigv4.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/json.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_ai::sigv4 {
namespace {

constexpr std::string_view kAccess = "AKIDEXAMPLE";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

TEST(SigV4, GetVanillaOfThePublishedSuite) {
  const auto s = sign("GET", "/", "", {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
                      "", {kAccess, kSecret, std::nullopt}, "us-east-1", "service", "20150830T123600Z");
  EXPECT_EQ(s.canonical_request,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.string_to_sign,
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  EXPECT_EQ(s.signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  EXPECT_EQ(s.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(SigV4, AmzDateCountsDaysDownward) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "19700101T000000Z"},
      {951782400, "20000229T000000Z"},
      {-1, "19691231T235959Z"},
      {-86400, "19691231T000000Z"},
      {1735787045, "20250102T030405Z"},
      {-62135596800, "00010101T000000Z"},
      {253402300799, "99991231T235959Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(amz_date(seconds), text) << seconds;
  EXPECT_EQ(amz_now().size(), 16u);
}

TEST(SigV4, CanonicalFormsOfHeadersPathAndQuery) {
  const auto canonical = [](std::string_view path, std::string_view query,
                            std::vector<std::pair<std::string, std::string>> headers,
                            std::optional<std::string_view> token = std::nullopt) {
    return sign("POST", path, query, headers, "", {kAccess, kSecret, token}, "us-east-1", "bedrock",
                "20250102T030405Z")
        .canonical_request;
  };
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(canonical("", "", {{"Content-Type", " a\tb  c "}}),
            "POST\n/\n\ncontent-type:a b c\n\ncontent-type\n" + empty_hash);
  EXPECT_EQ(canonical("/model/m%3A1/x y", "b=2&a=1&&c&a=%20", {{"h", "1"}, {"h", "0"}}),
            "POST\n/model/m%253A1/x%20y\na=%20&a=1&b=2&c=\nh:0\nh:1\n\nh;h\n" + empty_hash);
  EXPECT_EQ(canonical("/", "", {{"x-amz-date", "d"}, {"host", "h"}}, "tok  en"),
            "POST\n/\n\nhost:h\nx-amz-date:d\nx-amz-security-token:tok  en\n\n"
            "host;x-amz-date;x-amz-security-token\n" +
                empty_hash);
}

TEST(SigV4, HmacHashesLongKeysFirst) {
  // RFC 4231 test case 6: a 131-byte key.
  EXPECT_EQ(orv_core::hex::encode(
                hmac(std::string(131, '\xAA'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// The same requests signed here and by botocore give the same texts.
TEST(SigV4, AgreesWithBotocore) {
  struct Case {
    std::string host;  // as the signed host header; botocore takes it from the URL
    std::string path;
    std::string body;
    std::optional<std::string> token;
    std::string region;
  };
  const Case cases[] = {
      {"bedrock.test", "/model/anthropic.claude-3%3A0/converse-stream", R"({"messages":[]})", std::nullopt,
       "us-east-1"},
      {"bedrock.test", "/model/m/converse-stream", "{}", "FQoGZXIvYXdzEJr//////////wEaDPs=", "eu-west-3"},
      {"127.0.0.1:8443", "/base/model/a%2Fb%3Av2/converse-stream", "{\"é\":1}", "tok", "ap-northeast-2"},
      {"[::1]:9000", "/model/x/converse-stream", "", std::nullopt, "us-gov-west-1"},
  };
  const std::string date = "20250102T030405Z";
  orv_core::Json input = orv_core::Json::array();
  for (const auto& c : cases) {
    orv_core::Json one = {{"method", "POST"},
                          {"url", "https://" + c.host + c.path},
                          {"body", c.body},
                          {"headers", {{"content-type", "application/json"}}},
                          {"access_key", kAccess},
                          {"secret_key", kSecret},
                          {"service", "bedrock"},
                          {"region", c.region},
                          {"amz_date", date}};
    if (c.token) one["token"] = *c.token;
    input.push_back(one);
  }
  test_support::ScratchDir dir;
  test_support::write_file(dir / "in.json", input.dump());
  const auto log = dir / "log";
  ASSERT_TRUE(test_support::run({"python3", VARNHELM_SOURCE_DIR "/libs/orv-ai/tests/botocore_sign.py",
                                 (dir / "in.json").string(), (dir / "out.json").string()},
                                &log))
      << test_support::read_file(log);
  const auto out = orv_core::json::parse(test_support::read_file(dir / "out.json"));
  ASSERT_TRUE(out && out->is_array() && out->size() == std::size(cases));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::optional<std::string_view> token =
        c.token ? std::optional<std::string_view>(*c.token) : std::nullopt;
    const auto s = sign("POST", c.path, "",
                        {{"content-type", "application/json"}, {"host", c.host}, {"x-amz-date", date}}, c.body,
                        {kAccess, kSecret, token}, c.region, "bedrock", date);
    const auto& peer = (*out)[i];
    EXPECT_EQ(s.canonical_request, peer["canonical_request"].get<std::string>()) << c.path;
    EXPECT_EQ(s.string_to_sign, peer["string_to_sign"].get<std::string>()) << c.path;
    EXPECT_EQ(s.authorization, peer["authorization"].get<std::string>()) << c.path;
  }
}

}  // namespace
}  // namespace orv_ai::sigv4
