// The profile dialog's connection test and model list against the fake
// provider behind TLS with the test CA, and the proxy and CA-file helpers.
#include "fixture.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/process.hpp"
#include "test_support/web_peers.hpp"

namespace aitest {
namespace {

namespace fake = test_support::fake;
using test_support::HttpReply;
using test_support::HttpRequest;

class AiProbe : public AiApi {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test_support::Certs();
    ASSERT_TRUE(certs_->make());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // The fake behind TLS; the profile trusts the test CA through its CA file.
  struct Peer {
    explicit Peer(fake::Answer answer, std::vector<std::string> models = {})
        : provider(std::move(answer), std::move(models)), tls(*certs_, "good", provider.port()) {}
    explicit Peer(test_support::HttpServer::Script script) : provider(std::move(script)), tls(*certs_, "good", provider.port()) {}
    std::string base() const { return "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1"; }
    fake::Provider provider;
    test_support::TlsFront tls;
  };

  Json profile_for(const Peer& peer, std::string_view provider = "openai", std::string_view model = "m-test") {
    Json p = Json::object();
    p["provider"] = std::string(provider);
    p["baseUrl"] = peer.base();
    p["model"] = std::string(model);
    p["caFile"] = (*certs_ / "ca.pem").string();
    return p;
  }
  static Json arg(Json profile, Json secrets = Json::object()) {
    return Json{{"profile", std::move(profile)}, {"secrets", std::move(secrets)}};
  }

  static inline test_support::Certs* certs_ = nullptr;
};

TEST_F(AiProbe, TheTestSendsTwoShortPromptsAndAnswersTheReply) {
  open(j(R"({"ui":{"language":"en"}})"));
  fake::Answer answer;
  answer.text = {"\n\n", std::string(150, 'a'), std::string(350, 'b'), "\n"};
  Peer peer(answer);
  ASSERT_TRUE(peer.tls.up());
  Json r = ok("ai:test", {arg(profile_for(peer), {{"apiKey", "  sk-typed  "}})});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["model"], "m-test");
  EXPECT_EQ(r["reply"], std::string(150, 'a') + std::string(50, 'b'));
  EXPECT_TRUE(r["durationMs"].is_number_integer());
  ASSERT_EQ(peer.provider.requests().size(), 1u);
  const HttpRequest sent = peer.provider.requests()[0];
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-typed");
  Json body = Json::parse(sent.body);
  EXPECT_EQ(body["max_completion_tokens"], 64) << sent.body;
  EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "This is a connection test. Answer briefly."}}));
  EXPECT_EQ(body["messages"][1]["content"], "Answer with just \"ok\".");
  EXPECT_TRUE(audit->named("ai.request").empty());
  EXPECT_TRUE(sink->named("ai:state").empty());
}

TEST_F(AiProbe, TheTestPromptFollowsAKoreanInterface) {
  open(j(R"({"ui":{"language":"ko"}})"));
  fake::Answer answer;
  Peer peer(answer);
  Json r = ok("ai:test", {arg(profile_for(peer), {{"apiKey", "sk"}})});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["reply"], "");
  Json body = Json::parse(peer.provider.requests().at(0).body);
  EXPECT_EQ(body["messages"][1]["content"], "ok라고만 답하세요.");
}

TEST_F(AiProbe, TestFailures) {
  open();
  Peer peer([](const HttpRequest&) {
    // An error inside the stream, then a normal end.
    return fake::stream(fake::sse({R"({"error":{"message":"overloaded","type":"server_error"}})"}));
  });
  Peer refused([](const HttpRequest&) { return fake::error(401, R"({"error":{"message":"bad key"}})"); });

  Json no_model = ok("ai:test", {arg(profile_for(peer, "openaiCompatible", ""), {{"apiKey", "sk"}})});
  EXPECT_EQ(no_model["error"], (Json{{"code", "invalid"}, {"message", "Enter a model name."}}));
  EXPECT_EQ(peer.provider.connections(), 0);

  Json stream = ok("ai:test", {arg(profile_for(peer), {{"apiKey", "sk"}})});
  EXPECT_EQ(stream["ok"], false);
  EXPECT_EQ(stream["error"]["code"], "server") << stream.dump();

  Json status = ok("ai:test", {arg(profile_for(refused), {{"apiKey", "sk"}})});
  EXPECT_EQ(status["error"]["code"], "auth") << status.dump();
  EXPECT_EQ(status["error"]["status"], 401);
  // Refused without any key: the key was not wrong, there was none.
  Json keyless = ok("ai:test", {arg(profile_for(refused, "openaiCompatible"))});
  EXPECT_EQ(keyless["error"]["code"], "noKey") << keyless.dump();
  EXPECT_EQ(keyless["error"]["message"],
            "No key is saved for this provider, and the server asked for one (401). Enter the key in Settings > AI.");
  EXPECT_EQ(keyless["error"]["status"], 401);

  Json bad_ca = profile_for(peer);
  bad_ca["caFile"] = (scratch.path() / "missing.pem").string();
  EXPECT_EQ(ok("ai:test", {arg(bad_ca, {{"apiKey", "sk"}})})["error"]["message"],
            "Couldn't read the company certificate file. Check the file path and permissions.");
  EXPECT_EQ(error_of("ai:test"), "Invalid call (ai:test): Argument 1 must be an object");
  EXPECT_EQ(ok("ai:test", {j("{}")})["error"]["message"], "The provider settings are missing.");
}

TEST_F(AiProbe, ModelListsAreSortedCutAtTheirCapAndRefusedWhereTheProviderHasNone) {
  open();
  Peer peer(fake::Answer{}, {"m-b", "m-a", "m-b"});
  EXPECT_EQ(ok("ai:models", {arg(profile_for(peer), {{"apiKey", "sk"}})}), j(R"({"ok":true,"models":["m-a","m-b"]})"));

  EXPECT_EQ(ok("ai:models", {arg(j(R"({"provider":"azureOpenai","azure":{"resource":"r"}})"), {{"apiKey", "sk"}})})["error"],
            (Json{{"code", "invalid"}, {"message", "This provider can't list models. Enter the model name yourself."}}));

  // A list past 4 MiB would parse as nothing and read as an empty list.
  const std::string huge = R"({"data":[)" + std::string(5 * 1024 * 1024, ' ') + R"({"id":"m-z"}]})";
  Peer big([&](const HttpRequest&) { return HttpReply::full(200, huge, {{"Content-Type", "application/json"}}); });
  Json cut = ok("ai:models", {arg(profile_for(big), {{"apiKey", "sk"}})});
  EXPECT_EQ(cut["ok"], false) << cut.dump().substr(0, 200);
  EXPECT_EQ(cut["error"]["code"], "truncated");
}

TEST_F(AiProbe, StoredKeysGoOnlyToTheStoredProfilesAddress) {
  open();
  set_master();
  Peer home(fake::Answer{}, {"m-home"});
  Peer elsewhere(fake::Answer{}, {"m-else"});
  Json stored = ok("ai:saveProfile", {profile_for(home)});
  const std::string id = stored["id"];
  ASSERT_EQ(ok("ai:setKey", {id, "apiKey", "sk-stored"})["ok"], true);

  EXPECT_EQ(ok("ai:models", {arg(stored)})["models"], j(R"(["m-home"])"));
  EXPECT_EQ(home.provider.requests().at(0).header("authorization"), "Bearer sk-stored");

  // The same id with another address: the stored key stays home.
  Json moved = stored;
  moved["baseUrl"] = elsewhere.base();
  Json refused = ok("ai:models", {arg(moved)});
  EXPECT_EQ(refused["error"]["code"], "noKey") << refused.dump();
  EXPECT_EQ(elsewhere.provider.connections(), 0);
  EXPECT_EQ(ok("ai:models", {arg(moved, {{"apiKey", "sk-typed"}})})["models"], j(R"(["m-else"])"));
  EXPECT_EQ(elsewhere.provider.requests().at(0).header("authorization"), "Bearer sk-typed");

  // A form that is no saved profile is probed under its own id.
  Json fresh = stored;
  fresh["id"] = "new";
  EXPECT_EQ(ok("ai:models", {arg(fresh)})["error"]["code"], "noKey");
  EXPECT_EQ(home.provider.requests().size(), 1u);

  // Locked: a typed key needs no vault; a stored one does.
  ok("vault:lock");
  EXPECT_EQ(ok("ai:models", {arg(stored)})["error"]["code"], "vaultLocked");
  EXPECT_EQ(ok("ai:models", {arg(stored, {{"apiKey", "sk-typed"}})})["ok"], true);
}

TEST_F(AiProbe, AKeyKeptForTheSessionIsSentUntilItIsCleared) {
  open();
  Peer peer(fake::Answer{}, {"m-one"});
  Json saved = ok("ai:saveProfile", {profile_for(peer, "openaiCompatible")});
  const std::string id = saved["id"];
  // The vault can't take the key now: it is only kept for this session.
  EXPECT_EQ(ok("ai:setKey", {id, "apiKey", "sk-kept"})["error"]["code"], "vaultLocked");
  EXPECT_EQ(ok("ai:keepKey", {id, "apiKey", "sk-\tkept"})["error"]["code"], "invalid");
  EXPECT_EQ(ok("ai:keepKey", {"p_nothere", "apiKey", "sk-kept"})["error"]["code"], "invalid");
  EXPECT_EQ(ok("ai:keepKey", {id, "apiKey", " sk-kept\n"}), j(R"({"ok":true,"keys":{},"sessionKeys":{"apiKey":true}})"));
  EXPECT_EQ(ok("ai:profiles")[0]["sessionKeys"], j(R"({"apiKey":true})"));
  EXPECT_FALSE(fs::exists(key_file()) && apitest::read_file(key_file()).find("sk-kept") != std::string::npos);

  EXPECT_EQ(ok("ai:models", {arg(saved)})["models"], j(R"(["m-one"])"));
  EXPECT_EQ(peer.provider.requests().at(0).header("authorization"), "Bearer sk-kept");

  EXPECT_EQ(ok("ai:clearKey", {id, "apiKey"}), Json::object());
  EXPECT_FALSE(ok("ai:profiles")[0].contains("sessionKeys"));
  EXPECT_EQ(ok("ai:models", {arg(saved)})["ok"], true);
  EXPECT_EQ(peer.provider.requests().at(1).header("authorization"), std::nullopt);
}

TEST_F(AiProbe, ThePolicyGatesTestsButTheUsersSwitchDoesNot) {
  write_policy(j(R"({"enabled":false})"), "Ask IT");
  open(j(R"({"ai":{"enabled":false}})"));
  Peer peer(fake::Answer{}, {"m"});
  EXPECT_EQ(ok("ai:models", {arg(profile_for(peer), {{"apiKey", "sk"}})})["error"],
            (Json{{"code", "policy"}, {"message", "Admin policy does not allow using the AI assistant."}, {"rule", "disabled"}}));
  reload_policy(j(R"({"allowedEndpoints":["https://elsewhere.test/*"]})"));
  EXPECT_EQ(ok("ai:models", {arg(profile_for(peer), {{"apiKey", "sk"}})})["error"]["rule"], "endpoint");
  reload_policy(j(R"({"allowedEndpoints":["HTTPS://127.0.0.1:*"]})"));
  EXPECT_EQ(ok("ai:models", {arg(profile_for(peer), {{"apiKey", "sk"}})})["ok"], true);
  EXPECT_EQ(peer.provider.requests().size(), 1u);
}

TEST_F(AiProbe, CaFilesAreInspectedBeforeTheyAreTrusted) {
  open();
  const fs::path two = scratch.path() / "two.pem";
  const std::string ca = certs_->ca_pem();
  apitest::write_file(two, ca + apitest::read_file(*certs_ / "good.pem") + apitest::read_file(*certs_ / "good.key"));
  Json seen = ok("ai:inspectCaFile", {two.string()});
  EXPECT_EQ(seen["path"], two.string());
  EXPECT_EQ(seen["certs"], 2);
  EXPECT_EQ(seen["subjects"], j(R"(["CN=TestCA","CN=localhost"])"));

  const fs::path der = scratch.path() / "ca.der";
  ASSERT_TRUE(test_support::run(
      {"openssl", "x509", "-in", (*certs_ / "ca.pem").string(), "-outform", "DER", "-out", der.string()}));
  EXPECT_EQ(error_of("ai:inspectCaFile", {der.string()}),
            "The certificate file is not in PEM format (-----BEGIN CERTIFICATE-----).");
  const char* unreadable = "Couldn't read the company certificate file. Check the file path and permissions.";
  EXPECT_EQ(error_of("ai:inspectCaFile", {scratch.path().string()}), unreadable);
  const fs::path exact = scratch.path() / "exact.pem";
  apitest::write_file(exact, std::string(1024 * 1024, 'x'));
  EXPECT_EQ(ok("ai:inspectCaFile", {exact.string()})["certs"], 0);
  apitest::write_file(exact, std::string(1024 * 1024 + 1, 'x'));
  EXPECT_EQ(error_of("ai:inspectCaFile", {exact.string()}), unreadable);
}

TEST_F(AiProbe, TheSystemProxyIsDescribedWithoutItsAccount) {
  open();
  test_support::ScopedEnv https("https_proxy", "http://user:pw-1@proxy.test:3128/");
  test_support::ScopedEnv upper("HTTPS_PROXY", std::nullopt);
  test_support::ScopedEnv none("no_proxy", std::nullopt);
  test_support::ScopedEnv none_upper("NO_PROXY", std::nullopt);
  EXPECT_EQ(ok("ai:systemProxy", {"https://api.test/v1"}), j(R"({"source":"env","proxy":"http://proxy.test:3128"})"));
}

}  // namespace
}  // namespace aitest
