#include "orv_ai/redact.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../src/redact_patterns.hpp"

namespace orv_ai::redact {
namespace {

Options english() {
  Options o;
  o.lang = Lang::en();
  return o;
}

Options everything() {
  Options o = english();
  o.ip_addresses = o.emails = o.hostnames = o.random_strings = o.prompt_input = true;
  return o;
}

std::string run(std::string_view text, const Options& o = english()) { return redact(text, o).text; }

struct Case {
  std::string in;
  std::string want;
};

void expect_cases(const std::vector<Case>& cases, const Options& o = english()) {
  for (const auto& c : cases) EXPECT_EQ(run(c.in, o), c.want) << c.in;
}

constexpr std::string_view kPw = "[redacted:password]";

TEST(RedactPatterns, EveryPatternBuildsAndTheTokenTableHasItsRows) {
  std::set<std::string_view> names;
  patterns::each([&](std::string_view name, std::string_view, const orv_core::pattern::Pattern& p) {
    EXPECT_TRUE(p.is_match("").has_value()) << name;
    names.insert(name);
  });
  EXPECT_EQ(names.size(), 24u + 26u);
  EXPECT_EQ(patterns::tokens().size(), 26u);
}

TEST(Redact, KeyValuePasswords) {
  expect_cases({
      {"DB_PASSWORD='s3cr3t!' next", "DB_PASSWORD='" + std::string(kPw) + "' next"},
      {"password_file=/etc/app/pw PWD=/home/me passwordless=1 oldpwd='~/x'",
       "password_file=/etc/app/pw PWD=/home/me passwordless=1 oldpwd='~/x'"},
      {"passwd:amd64 pass: value", "passwd:amd64 pass: value"},
      {"pass:value", "pass:" + std::string(kPw)},
      {"dbPassword=s3 mypassword=y", "dbPassword=" + std::string(kPw) + " mypassword=" + std::string(kPw)},
      // A key that ends in a secret word, after an escape or a letter; a
      // keyword inside a longer key or word is not one.
      {R"(printf 'a\npassword=Hunter2Secret!\n' xtoken=t0k mysecret:s1 myapi_key=k1)",
       R"(printf 'a\npassword=)" + std::string(kPw) + "' xtoken=" + std::string(kPw) + " mysecret:" +
           std::string(kPw) + " myapi_key=" + std::string(kPw)},
      {"mypass=y xpasswordless=1 nopasswords=2 bypassword_hint=3", "mypass=y xpasswordless=1 nopasswords=2 bypassword_hint=3"},
      {"token_ttl=30 api_key_path=/k client_secret: \"abc def\"",
       "token_ttl=30 api_key_path=/k client_secret: \"" + std::string(kPw) + "\""},
      {"secret=$VAR token=<token> password=*** apikey=None", "secret=$VAR token=<token> password=*** apikey=None"},
      {"curl https://x/api/token=abc", "curl https://x/api/token=abc"},
      {"key=::1 secret::x", "key=::1 secret::x"},
      {R"({"password": "hunter2", "user": "bob"})", R"({"password": ")" + std::string(kPw) + R"(", "user": "bob"})"},
  });
}

TEST(Redact, CommandLinePasswords) {
  expect_cases({
      {"mysql -u root -p\"s3cret\" db", "mysql -u root -p\"" + std::string(kPw) + "\" db"},
      {"sshpass -p '' ssh host", "sshpass -p '' ssh host"},
      {"sshpass -p hunter2 ssh host", "sshpass -p " + std::string(kPw) + " ssh host"},
      {"app --password hunter2 --api-key=x", "app --password " + std::string(kPw) + " --api-key=x"},
      {"curl -u admin:hunter2 https://h", "curl -u admin:" + std::string(kPw) + " https://h"},
      {"redis-cli -a pw123 ping", "redis-cli -a " + std::string(kPw) + " ping"},
      {"docker login -u me -p tok3n reg", "docker login -u me -p " + std::string(kPw) + " reg"},
      {"htpasswd -bc file user pass1", "htpasswd -bc file user " + std::string(kPw)},
      {"htpasswd -b -c -B file user pass1", "htpasswd -b -c -B file user " + std::string(kPw)},
      {R"("auth": "dXNlcjpwYXNz")", R"("auth": ")" + std::string(kPw) + R"(")"},
      {"echo hunter2 | sudo -S ls", "echo " + std::string(kPw) + " | sudo -S ls"},
      {"  requirepass foobared", "  requirepass " + std::string(kPw)},
      {"machine h login me password p4ss", "machine h login me password " + std::string(kPw)},
      {"password p4ss\n", "password " + std::string(kPw) + "\n"},
  });
}

TEST(Redact, KeyBlocksAndTheirReservedNeighbours) {
  Options o = everything();
  const std::string cert =
      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUKq3n8Hq1Z2xYw9Vd7mP0aB3cD4EwCgYIKoZIzj0EAwIw\n"
      "-----END CERTIFICATE-----";
  const std::string ssh =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGk3Kq9vX2mP8rT5wY1zB4nC6dF0hJ7lN3sR9uV2xQeA me@box";
  expect_cases({
      {cert, cert},
      {ssh, ssh},
      {"x\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----\ny",
       "x\n[redacted:private key]\ny"},
      {"key: -----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\nQW9\n", "key: [redacted:private key]"},
      // base64 of a certificate's PEM text, and of a private key's
      {"LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUJzekNDQVZtZ0F3SUJBZ0lVS3Ez",
       "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUJzekNDQVZtZ0F3SUJBZ0lVS3Ez"},
      {"k: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFb3dJQkFBS0NBUUVB", "k: [redacted:private key]"},
  }, o);
}

TEST(Redact, VendorTokensAndHeaders) {
  const std::string a36 = "aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5";
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string tok = "[redacted:token]";
  expect_cases({
      {"id AKIAIOSFODNN7EXAMPLE end", "id " + tok + " end"},
      {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "aws_secret_access_key = " + tok},
      {"ghp_" + a36, tok},
      {"github_pat_11ABCDEFG0123456789_abcdefghijklmnop", tok},
      {"glpat-" + a36.substr(0, 20), tok},
      {"xoxb-1234567890-abcdef", tok},
      {"AIza" + a36.substr(0, 35), tok},
      {"sk-ant-api03-" + a36, tok},
      {"key=sk-proj-" + a36, "key=" + tok},
      {"(sk-" + a36 + ")", "(" + tok + ")"},
      {"xsk-" + a36, "xsk-" + a36},
      {"sk_live_" + a36.substr(0, 24), tok},
      {"whsec_" + a36.substr(0, 30), tok},
      {"npm_" + a36, tok},
      {"pypi-AgEIcHlwaS5vcmc" + a36 + a36, tok},
      {"hf_" + a36, tok},
      {"SG." + a36.substr(0, 22) + "." + a36 + "xyz", tok},
      {"dckr_pat_" + a36.substr(0, 27), tok},
      {"dop_v1_" + hex32 + hex32, tok},
      {"shpat_" + hex32, tok},
      {"key-" + hex32, tok},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       tok},
      {"Authorization: Bearer abc.def", "Authorization: Bearer " + tok},
      {"sent Bearer " + a36 + " ok", "sent Bearer " + tok + " ok"},
      {"AccountKey=" + a36 + ";x", "AccountKey=" + tok + ";x"},
      {"https://a.blob/x?sv=1&sig=" + a36.substr(0, 24), "https://a.blob/x?sv=1&sig=" + tok},
      {"postgres://app:hunter2@db:5432/x", "postgres://app:" + tok + "@db:5432/x"},
      {"https://hooks.slack.com/services/T0123/B4567/" + a36.substr(0, 24),
       "https://hooks.slack.com/services/" + tok},
      {" 123456789:" + a36.substr(0, 35), " " + tok},
      {" 1234567:" + a36.substr(0, 35), " 1234567:" + a36.substr(0, 35)},
      {" 12345678901:" + a36.substr(0, 35), " 12345678901:" + a36.substr(0, 35)},
      {"a12345678:" + a36.substr(0, 35), "a12345678:" + a36.substr(0, 35)},
      // claimed by the token rule, the key=value rule then finds nothing
      {"token=ghp_" + a36, "token=" + tok},
  });
  const Redacted once = redact("token=ghp_" + a36, english());
  EXPECT_EQ(once.counts(), (std::map<Rule, std::size_t>{{Rule::Tok, 1}}));
}

TEST(Redact, ExactSecretsWithTheirEncodedForms) {
  Options o = english();
  o.secrets.emplace_back("abc");
  o.secrets.emplace_back("p@ss w/rd");
  o.secrets.emplace_back("p@ss");
  const std::string v = "[redacted:vault secret]";
  expect_cases({
      {"abc p@ss w/rd p@ss", "abc " + v + " " + v},
      {"url p%40ss%20w%2Frd b64 cEBzcyB3L3Jk", "url " + v + " b64 " + v},
      {"cEBzcw== and p%40ss", v + " and " + v},
  }, o);

  Options token = english();
  token.secrets.emplace_back("ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5");
  const Redacted r = redact("key ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5", token);
  EXPECT_EQ(r.text, "key " + v);
  EXPECT_EQ(r.counts(), (std::map<Rule, std::size_t>{{Rule::Vault, 1}}));
}

TEST(Redact, PseudonymsAreNumberedPerCallAndCategory) {
  Options o = english();
  o.ip_addresses = true;
  EXPECT_EQ(run("1.2.3.4 to 10.0.0.9 from 1.2.3.4 and 1.2.3.4", o),
            "[IP-1] to [IP-2] from [IP-1] and [IP-1]");
  EXPECT_EQ(run("10.0.0.9", o), "[IP-1]");
  expect_cases({
      {"01.2.3.4 256.1.1.1 1.2.3.4.5 v1.2.3.4 at 12:30:45", "01.2.3.4 256.1.1.1 1.2.3.4.5 v1.2.3.4 at 12:30:45"},
      {"fe80::1 and 2001:db8::7 and aa:bb:cc:dd:ee:ff", "[IP-1] and [IP-2] and aa:bb:cc:dd:ee:ff"},
      {"::ffff:10.0.0.1", "::ffff:[IP-1]"},
  }, o);

  Options hosts = english();
  hosts.hostnames = true;
  hosts.hosts = {"web", "web01", "db"};
  EXPECT_EQ(run("web01 web", hosts), "[server-1]01 [server-1]");
  hosts.hosts = {"web01", "web"};
  EXPECT_EQ(run("web01 web db", hosts), "[server-1] [server-2] db");
  EXPECT_EQ(run("ping api.example.com and -.corp then .kr", hosts), "ping [server-1] and -.corp then .kr");

  Options mail = english();
  mail.hostnames = true;
  EXPECT_EQ(run("to ops@mail.example.co.kr", mail), "to ops@[server-1]");
  mail.emails = true;
  EXPECT_EQ(run("to ops@mail.example.co.kr cc ops@mail.example.co.kr", mail), "to [mail-1] cc [mail-1]");

  Options ko = o;
  ko.lang = Lang::ko();
  ko.hostnames = true;
  ko.prompt_input = true;
  EXPECT_EQ(run("암호: hunter2\nPassword: x1\n8.8.8.8 db.internal", ko),
            "암호: [가림:입력]\nPassword: [가림:비밀번호]\n[IP-1] [서버-1]");
}

TEST(Redact, AnswersAfterPrompts) {
  Options o = english();
  o.prompt_input = true;
  expect_cases({
      {"[sudo] password for me: hunter2 \r\nok", "[sudo] password for me: [redacted:input] \r\nok"},
      {"비밀번호: 1234abcd", "비밀번호: [redacted:input]"},
      {"Verification code：  998877", "Verification code：  [redacted:input]"},
      {"Password: ********", "Password: ********"},
      {"passwords match: see log", "passwords match: see log"},
      {"hint: password", "hint: password"},
  }, o);
  EXPECT_EQ(run("password for me: hunter2"), "password for me: hunter2");
}

TEST(Redact, RandomLookingStrings) {
  Options o = english();
  o.random_strings = true;
  const std::string r40 = "q8ZkT2vLw9XeR4pNb7YcJ1sHf6MdG3uAo5KiV0nE";
  const std::string mark = "[redacted:random string]";
  expect_cases({
      {"id " + r40, "id " + mark},
      {"sha512-" + r40, "sha512-" + r40},
      {"SHA256:" + r40, "SHA256:" + r40},
      {"data:image/png;base64," + r40, "data:image/png;base64," + r40},
      {"Q8ZKT2VLW9XER4PNB7YCJ1SHF6MDG3UAO5KIV0NE", "Q8ZKT2VLW9XER4PNB7YCJ1SHF6MDG3UAO5KIV0NE"},
      {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384_x9Z", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384_x9Z"},
      {"usr/lib/x86_64-linux-gnu/libQt5Core9x", "usr/lib/x86_64-linux-gnu/libQt5Core9x"},
      {"getUserAccountSettingsFromRemoteServer2", "getUserAccountSettingsFromRemoteServer2"},
      {"build-2024-01-15-release-candidate-7-x86", "build-2024-01-15-release-candidate-7-x86"},
      {"---" + r40 + "==", mark},
  }, o);
  const Redacted r = redact("a " + r40 + " b", o);
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_EQ(r.spans[0].plain, r40);
  EXPECT_EQ(r.text.substr(r.spans[0].start, r.spans[0].end - r.spans[0].start), mark);
}

TEST(Redact, SpansPointAtTheirMarksAndCountInRuleOrder) {
  Options o = everything();
  const std::string text = "net 10.1.2.3 password=one\nuser=x passwd=two";
  const Redacted r = redact(text, o);
  EXPECT_EQ(r.text, "net [IP-1] password=" + std::string(kPw) + "\nuser=x passwd=" + std::string(kPw));
  ASSERT_EQ(r.spans.size(), 3u);
  for (const auto& s : r.spans) {
    EXPECT_EQ(r.text[s.start], '[');
    EXPECT_EQ(r.text[s.end - 1], ']');
    EXPECT_FALSE(s.plain.has_value());
  }
  const auto counts = r.counts();
  const std::vector<std::pair<Rule, std::size_t>> ordered(counts.begin(), counts.end());
  EXPECT_EQ(ordered, (std::vector<std::pair<Rule, std::size_t>>{{Rule::Pw, 2}, {Rule::Ip, 1}}));
  EXPECT_EQ(rule_name(Rule::Random), "random");
}

TEST(Redact, ALongRunOfNameCharactersIsWalkedOnce) {
  std::string keywords;
  for (int i = 0; i < 50000; ++i) keywords += "pass";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("ok " + keywords + " password=hunter2"), "ok " + keywords + " password=" + std::string(kPw));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(Redact, EmptyCleanAndInvalidTexts) {
  const Redacted empty = redact("", everything());
  EXPECT_TRUE(empty.text.empty() && empty.spans.empty() && !empty.gave_up);
  EXPECT_EQ(run("nothing to see here", everything()), "nothing to see here");
  EXPECT_EQ(run("password=\xff\xfe x"), "password=" + std::string(kPw) + " x");
}

TEST(Redact, ASearchThatGivesUpSendsNothingOfTheText) {
  // A key block without its end line, walked a hyphen at a time.
  std::string key = "-----BEGIN RSA PRIVATE KEY-----\n";
  for (int i = 0; i < 300000; ++i) key += "-a";
  const Redacted r = redact("password=hunter2 " + key, english());
  EXPECT_TRUE(r.gave_up);
  EXPECT_EQ(r.text, "[redacted:token]");
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_EQ(r.text.find("hunter2"), std::string::npos);
}

TEST(Redact, ConcurrentCallersGetTheSameAnswers) {
  const std::string input = "host 10.0.0.1 token=abc Bearer abcdefghijklmnopqrstuvwxyz AKIAIOSFODNN7EXAMPLE";
  const std::string want = run(input, everything());
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) mismatches[t] += run(input, everything()) != want;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(SkipValue, NonSecretsAndLookAlikes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"$HOME", true},      {"<password>", true},  {"{{ vault }}", true},  {"%(pw)s", true},
      {"%PASS%", true},     {"%", true},           {"******", true},       {"xxxx", true},
      {"\u2022\u2022\u2022", true}, {"None", true}, {"NONE", true},        {"\"none\"", true},
      {"''", true},         {"[redacted:x]", true}, {"[가림:x]", true},     {"n/a", true},
      {"nullable", false},  {"yes please", false}, {"hunter2", false},     {"x1", false},
      {"'abc", false},      {"%abc", false},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(skip_value(value), want) << value;
}

TEST(Entropy, CountsBytesWithTheTopBitCleared) {
  EXPECT_DOUBLE_EQ(entropy(std::string(32, 'a')), 0.0);
  EXPECT_DOUBLE_EQ(entropy("abababababababababababababababab"), 1.0);
  // 0xE1 without its top bit is 'a'.
  EXPECT_DOUBLE_EQ(entropy(std::string(16, 'a') + std::string(16, '\xE1')), 0.0);
}

}  // namespace
}  // namespace orv_ai::redact
