// A real terminal session to a real sshd shows secrets on its screen; the
// preview built from that screen masks them and the provider never sees them.
#include "fixture.hpp"
#include "orv_ai/context.hpp"
#include "ssh/service_fixture.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/web_peers.hpp"

namespace aitest {
namespace {

namespace fake = test_support::fake;

constexpr std::string_view kVaultPassword = "Vault-Pw-Planted-42";
constexpr std::string_view kToken = "ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s";
constexpr std::string_view kTyped = "Typed-After-7-Prompt";

class AiSshd : public sshtest::SshServiceFx {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test_support::Certs();
    ASSERT_TRUE(certs_->make());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  Json ai_call(std::string_view channel, std::vector<Json> args) {
    const orv_api::Args a(channel, args);
    auto r = ai->call("main", channel, a);
    EXPECT_TRUE(r && *r) << channel;
    return r && *r ? **r : Json();
  }
  static inline test_support::Certs* certs_ = nullptr;
  std::shared_ptr<orv_api::ai::AiService> ai;
};

TEST_F(AiSshd, SecretsOnARealScreenAreMaskedBeforeTheyLeave) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  account("s", "deploy", orv_vault::types::VaultKind::Password, std::string(kVaultPassword));
  ASSERT_TRUE(api->call_from("main", "settings:save", {j(R"({"ui":{"language":"en"},"ai":{"enabled":true}})")}));
  ai = orv_api::ai::AiService::create(core(), [svc = service](std::string_view id) -> std::optional<std::optional<std::string>> {
    if (auto server = svc->session_server_id(id)) return std::optional<std::string>(*server);
    return std::nullopt;
  });
  fake::Provider provider(fake::Answer{{"ok"}});
  test_support::TlsFront tls(*certs_, "good", provider.port());
  Json saved = ai_call("ai:saveProfile", {Json{{"provider", "openai"},
                                              {"baseUrl", "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1"},
                                              {"model", "m"},
                                              {"caFile", (*certs_ / "ca.pem").string()}}});
  ASSERT_EQ(ai_call("ai:setKey", {saved["id"], "apiKey", "sk-x"})["ok"], true);

  // A copy of a private key that the login account may read.
  apitest::TempDir shared{"ai-sshd-pem"};
  const fs::path pem = shared.path() / "leaked.key";
  apitest::write_file(pem, apitest::read_file(key.private_path));
  ::chmod(shared.path().c_str(), 0755);
  ::chmod(pem.c_str(), 0644);
  const std::string id = live_session();
  ASSERT_FALSE(id.empty());
  // The typed answer is made by the shell, so the echoed command line does
  // not hold it; only the line after the prompt does.
  const std::string command = "printf '[sudo] password for deploy: %s-%s\\n' Typed-After-$((3+4)) Prompt; cat '" +
                              pem.string() + "'; echo 'export GH=" + std::string(kToken) + "'; echo '" +
                              std::string(kVaultPassword) + "'; echo screen-end-$((6*7))\r";
  ASSERT_TRUE(run(id, command, "screen-end-42"));
  // The window sends its buffer's lines, joined by line feeds.
  std::string screen;
  for (char c : data_of(id)) {
    if (c != '\r') screen += c;
  }
  ASSERT_NE(screen.find("PRIVATE KEY-----"), std::string::npos) << screen;

  Json context = Json::array({Json{{"kind", "terminalLines"}, {"sessionId", id}, {"text", screen}},
                              Json{{"kind", "serverInfo"}, {"sessionId", id}}});
  Json p = ai_call("ai:preview", {Json{{"conversationId", "c1"}, {"purpose", "errorExplain"},
                                       {"question", "What happened?"}, {"context", context}}})["preview"];
  ASSERT_TRUE(p.is_object()) << p.dump();
  EXPECT_EQ(p["vaultChecked"], true);
  const std::string pem_body = [&] {
    const std::string text = apitest::read_file(key.private_path);
    return text.substr(text.find('\n') + 1, 40);
  }();
  const std::string shown = p["messages"].dump();
  for (const std::string& secret : {std::string(kVaultPassword), std::string(kToken), std::string(kTyped), pem_body}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  }
  for (const char* rule : {"vault", "pem", "tok", "input"}) EXPECT_TRUE(p["redacted"].contains(rule)) << rule << p["redacted"];

  // Unhiding asks for every span; none of these may come back.
  Json all_spans = Json::array();
  for (const auto& s : p["spans"]) all_spans.push_back(s["id"]);
  Json revealed = ai_call("ai:unhide", {p["previewId"], all_spans})["preview"];
  EXPECT_EQ(revealed["unhidden"], 0);

  Json sent = ai_call("ai:send", {revealed["previewId"], revealed["sha256"]});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  ASSERT_TRUE(test_support::eventually([&] { return provider.requests().size() == 1; }));
  const std::string body = provider.requests()[0].body;
  for (const std::string& secret : {std::string(kVaultPassword), std::string(kToken), std::string(kTyped), pem_body}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(test_support::eventually([&] { return ai->state()->requests.empty(); }));
}

}  // namespace
}  // namespace aitest
