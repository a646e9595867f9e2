#include "orv_diag/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using orv_diag::redact::is_secret_key;
using orv_diag::redact::secrets;

struct Case {
  std::string input;
  std::string expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(secrets(c.input), c.expected) << "input: " << c.input;
}

TEST(Secrets, TextsWithoutSecretsComeBackUnchanged) {
  expect_cases({
      {"", ""},
      {"connected to db1 port=22 after 120 ms", "connected to db1 port=22 after 120 ms"},
      {"tokenizer=bpe passwordHint shown", "tokenizer=bpe passwordHint shown"},
      {"Basic auth failed", "Basic auth failed"},
      {"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"},
      {"ghp_short sk-short", "ghp_short sk-short"},
      {"https://example.com/path?q=1", "https://example.com/path?q=1"},
  });
}

TEST(Secrets, KeyValuePairs) {
  expect_cases({
      {"password=hunter2 next", "password=[omitted] next"},
      {"https://h/?user=bob&token=abc123&page=2", "https://h/?user=bob&token=[omitted]&page=2"},
      {"pwd=a,b pwd=c;d otp=1)x secret=2]y api_key=3}z",
       "pwd=[omitted],b pwd=[omitted];d otp=[omitted])x secret=[omitted]]y api_key=[omitted]}z"},
      {R"(secret="a b \" c" tail)", "secret=[omitted] tail"},
      {"passphrase='x y' tail", "passphrase=[omitted] tail"},
      {"db_password=x password_hash: y", "db_password=[omitted] password_hash: [omitted]"},
      {"API-KEY : abc", "API-KEY : [omitted]"},
      {R"({"password":"x","user":"bob"})", R"({"password":[omitted],"user":"bob"})"},
      {"비밀번호 password=값 끝", "비밀번호 password=[omitted] 끝"},
      // A bare value stops at Unicode white space too.
      {"token=abc\u3000next", "token=[omitted]\u3000next"},
  });
}

TEST(Secrets, ValuesAlreadyOmittedStayAsWritten) {
  expect_cases({
      {"password=[omitted] x", "password=[omitted] x"},
      {"--password [omitted]", "--password [omitted]"},
      {R"({"password": "[omitted]"})", R"({"password": "[omitted]"})"},
      {"pwd='[omitted]'", "pwd='[omitted]'"},
  });
}

TEST(Secrets, HeadersAndSchemes) {
  expect_cases({
      {"Authorization: Basic dXNlcjpwYXNz rest", "Authorization: [omitted] rest"},
      {"Proxy-Authorization=Bearer abc", "Proxy-Authorization=[omitted]"},
      {R"("authorization": "Bearer x.y")", R"("authorization": [omitted])"},
      {"sent Bearer abc.DEF-ghi~+/= then", "sent Bearer [omitted] then"},
      {"bearer\tzzz", "bearer\t[omitted]"},
      {"Basic authentication", "Basic [omitted]"},
      {"basic QWxhZGRpbjpvcGVu", "basic [omitted]"},
  });
}

TEST(Secrets, UrlPasswords) {
  expect_cases({
      {"ssh://alice:s3cr@t@host/x", "ssh://alice:[omitted]@host/x"},
      {"redis://:pw@cache:6379", "redis://:[omitted]@cache:6379"},
      {"HTTPS://u:p@h and ftp://x@y", "HTTPS://u:[omitted]@h and ftp://x@y"},
  });
}

TEST(Secrets, CommandLineOptions) {
  expect_cases({
      {"sshpass -p hunter2 ssh host", "sshpass -p [omitted] ssh host"},
      {"sshpass -phunter2 ssh", "sshpass -p[omitted] ssh"},
      {"tool --token=abc --verbose", "tool --token=[omitted] --verbose"},
      {"tool --api-key 'x y' run", "tool --api-key [omitted] run"},
      {"tool --PASSWD\t\"q\"", "tool --PASSWD\t[omitted]"},
  });
}

TEST(Secrets, PrivateKeyBlocks) {
  expect_cases({
      {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE-x\n-----END RSA PRIVATE KEY-----\nb", "a\n[omitted]\nb"},
      {"-----BEGIN PRIVATE KEY-----\nA\n-----END ENCRYPTED PRIVATE KEY----- tail", "[omitted] tail"},
      {"-----BEGIN OPENSSH PRIVATE KEY BLOCK-----x-----END OPENSSH PRIVATE KEY BLOCK-----y",
       "[omitted]y"},
      {"key: -----BEGIN EC PRIVATE KEY-----\nabc\ndef", "key: [omitted]"},
      {"-----BEGIN rsa PRIVATE KEY-----\nabc", "-----BEGIN rsa PRIVATE KEY-----\nabc"},
  });
}

TEST(Secrets, WellKnownTokenFormats) {
  const std::string a20 = "abcdefghijKLMNOPQRST";
  expect_cases({
      {"t ghp_" + a20 + " x", "t [omitted] x"},
      {"gho_" + a20 + "12", "[omitted]"},
      {"github_pat_11AB_" + a20, "[omitted]"},
      {"glpat-" + a20 + "-_", "[omitted]"},
      {"AKIAIOSFODNN7EXAMPLE", "[omitted]"},
      {"ASIAIOSFODNN7EXAMPLEzz", "[omitted]zz"},
      {"sk-proj_abcdefghij1234", "[omitted]"},
      {"xoxb-1234567890-abc", "[omitted]"},
      {"AIza" + std::string(35, 'k') + "!", "[omitted]!"},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIx.sig-_", "[omitted]"},
      {"xghp_" + a20, "xghp_" + a20},  // no word boundary before the prefix
      {"akiaiosfodnn7example", "akiaiosfodnn7example"},
  });
}

TEST(Secrets, SecondPassChangesNothingButAbsorbsAWordAfterAnOmittedAuthorization) {
  const std::vector<std::string> texts = {
      "password=hunter2 next", "Authorization: Bearer abc", "ssh://a:b@h",
      "--token x", "-----BEGIN PRIVATE KEY-----\nabc", R"({"secret":"x"})",
  };
  for (const auto& t : texts) {
    const std::string once = secrets(t);
    EXPECT_EQ(secrets(once), once) << t;
  }
  EXPECT_EQ(secrets("Authorization: [omitted] next"), "Authorization: [omitted]");
}

TEST(Secrets, InvalidUtf8IsReplacedBeforeMatching) {
  EXPECT_EQ(secrets("password=\xff\xfe x"), "password=[omitted] x");
  EXPECT_EQ(secrets("caf\xe9 ok"), "caf\uFFFD ok");
  EXPECT_EQ(secrets("-----BEGIN PRIVATE KEY-----\n\xc3\x28\n-----END PRIVATE KEY-----"),
            "[omitted]");
}

TEST(Secrets, SearchThatGivesUpOmitsTheWholeText) {
  // A dotted name of thousands of parts exceeds the backtracking budget.
  std::string chain;
  for (int i = 0; i < 5000; ++i) chain += "a.";
  EXPECT_EQ(secrets("ok " + chain + " password=x"), "[omitted]");

  // Long ordinary texts are within budget.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "host=db1 user=alice 10.0.0.1 \"quoted text\" a.b.c ";
  EXPECT_EQ(secrets(big + "token=t"), big + "token=[omitted]");
  const std::string quoted = "secret=\"" + std::string(100000, 'x') + "\" end";
  EXPECT_EQ(secrets(quoted), "secret=[omitted] end");
  const std::string key = "-----BEGIN PRIVATE KEY-----\n" + std::string(100000, 'A') +
                          "\n-----END PRIVATE KEY-----!";
  EXPECT_EQ(secrets(key), "[omitted]!");
}

TEST(Secrets, ConcurrentCallersGetTheSameAnswers) {
  const std::string input = "login ok Bearer abc password=x ssh://u:p@h/";
  const std::string expected = secrets(input);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (secrets(input) != expected) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(IsSecretKey, NamesOfSecrets) {
  for (const char* name : {"password", "PASSWORD", "db.pwd", "pwd", "x-pwd", "clientSecret",
                           "private_key", "privateKey", "apiKey", "api-key", "accessToken",
                           "securityAnswer", "totp", "bypass", "passphrase", "sshPasswd"}) {
    EXPECT_TRUE(is_secret_key(name)) << name;
  }
  for (const char* name : {"passwordHint", "pwdHint", "otpLength", "username", "host", "xpwd",
                           "message", "password\n", "private\nkey", ""}) {
    EXPECT_FALSE(is_secret_key(name)) << name;
  }
}

}  // namespace
