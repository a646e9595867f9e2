// Runs started on a real terminal tab (a real sshd) with the fake provider
// as the model: the start, the journal, policy reloads, stop-all and
// shutdown, the tab list and adding a tab.
#include "agent_fixture.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_vault/types.hpp"
#include "orv_vault/vault.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"
#include "test_support/web_peers.hpp"

namespace aitest {
namespace {

namespace fake = test_support::fake;

class AgentSshd : public AgentApi {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test_support::Certs();
    ASSERT_TRUE(certs_->make());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // The catalogue server "s" (grade "dev") on a real sshd, an agent over a
  // terminal service of its own, and a profile whose model asks a question.
  void start(Json agent_settings = Json::object()) {
    sshd = std::make_unique<test_support::Sshd>();
    key = test_support::make_key(keys.path(), "client", "ed25519");
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    const auto* plain = test_support::test_user();
    const std::string user = plain ? plain->name : test_support::current_user();
    Json s{{"id", "s"},          {"name", "web"},      {"host", "127.0.0.1"}, {"port", sshd->port()},
           {"username", user},   {"authMethod", "key"}, {"environment", "dev"}};
    agent_settings["enabled"] = true;
    apitest::write_file(data.path() / "servers.json",
                        Json{{"groups", Json::array()}, {"servers", Json::array({s})}}.dump());
    apitest::write_file(data.path() / "settings.json",
                        Json{{"ui", {{"language", "en"}}}, {"ai", {{"enabled", true}, {"agent", agent_settings}}}}.dump());
    orv_api::ApiOptions options = apitest::test_options(audit);
    options.policy_path = etc / "policy.json";
    options.policy_owner = ::getuid();
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    set_master();
    orv_vault::types::VaultAccountInput in;
    in.server_id = "s";
    in.username = user;
    in.kind = orv_vault::types::VaultKind::Key;
    in.key_path = key.private_path.string();
    ASSERT_TRUE(api->core()->vault->save(std::move(in)));
    ASSERT_TRUE(api->core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    ssh = std::make_shared<orv_api::ssh::SshService>(api->core(), orv_api::ssh::ServiceOptions{});
    agents = agent::AgentService::create(api->ai(), ssh, api->guard());
    fake::Answer asks;
    asks.tools = {{"call_1", "ask_user", R"({"question":"Which disk?"})"}};
    peer = std::make_unique<Peer>(asks);
    ASSERT_TRUE(peer->tls.up());
    profile_id = save(Json{{"provider", "openai"},
                           {"baseUrl", peer->base()},
                           {"model", "m-test"},
                           {"caFile", (*certs_ / "ca.pem").string()}});
    ASSERT_EQ(ok("ai:setKey", {profile_id, "apiKey", "sk-test"})["ok"], true);
  }
  void TearDown() override {
    if (agents) agents->shutdown();
    if (ssh) ssh->shutdown();
    AgentApi::TearDown();
  }
  std::string live_tab() {
    std::vector<Json> args{"s", 80, 24};
    auto id = ssh->call("main", "ssh:connect", orv_api::Args("ssh:connect", args));
    EXPECT_TRUE(id && *id && (*id)->is_string());
    if (!(id && *id && (*id)->is_string())) return {};
    const std::string session = (*id)->get<std::string>();
    EXPECT_TRUE(test_support::eventually(
        [&] {
          for (auto& e : sink->named("ssh:state")) {
            if (!e.args.empty() && e.args[0] == session && e.args.size() > 1 && e.args[1] == "connected") return true;
          }
          return false;
        },
        std::chrono::seconds(30)));
    return session;
  }
  Json agent_call(std::string_view channel, std::vector<Json> args) {
    auto r = agents->call("main", channel, orv_api::Args(channel, args));
    EXPECT_TRUE(r && *r) << channel;
    return r && *r ? **r : Json();
  }
  std::shared_ptr<agent::run::Run> started(const std::string& tab, Json extra = Json::object()) {
    Json request{{"goal", "  check the disk  "}, {"sessionIds", {tab}}};
    for (auto& [k, v] : extra.items()) request[k] = v;
    Json r = agent_call("aiAgent:start", {request});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["ok"] == true ? agents->run_of(r["runId"].get<std::string>()) : nullptr;
  }
  bool asked(const std::shared_ptr<agent::run::Run>& run) {
    return test_support::eventually([&] { return run->snapshot()["openAsk"].is_object(); },
                                    std::chrono::seconds(30));
  }

  struct Peer {
    explicit Peer(fake::Answer answer) : provider(std::move(answer)), tls(*certs_, "good", provider.port()) {}
    std::string base() const { return "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1"; }
    fake::Provider provider;
    test_support::TlsFront tls;
  };
  static inline test_support::Certs* certs_ = nullptr;
  apitest::TempDir keys{"agent-keys"};
  std::unique_ptr<test_support::Sshd> sshd;
  test_support::KeyPair key;
  std::shared_ptr<orv_api::ssh::SshService> ssh;
  std::shared_ptr<agent::AgentService> agents;
  std::unique_ptr<Peer> peer;
  std::string profile_id;
};

TEST_F(AgentSshd, ARunOnALiveTabAsksTheModelAndIsJournalledUntilItEnds) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string tab = live_tab();
  ASSERT_FALSE(tab.empty());
  Json listed = agent_call("aiAgent:servers", {});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["grade"], "dev");
  EXPECT_EQ(listed[0]["eligible"], true);
  auto run = started(tab);
  ASSERT_TRUE(run);
  ASSERT_TRUE(asked(run));
  auto snap = run->snapshot();
  EXPECT_EQ(snap["goal"], "check the disk");
  EXPECT_EQ(snap["servers"][0], Json({{"alias", "s1"}, {"sessionId", tab}, {"serverId", "s"}, {"name", "web"}, {"grade", "dev"}}));
  EXPECT_EQ(snap["toolMode"], "native");
  EXPECT_EQ(snap["readOnly"], false);
  EXPECT_EQ(agent_call("aiAgent:status", {})["running"], 1);
  const std::string journal = apitest::read_file(agents->journal_path());
  EXPECT_NE(journal.find(run->id), std::string::npos);
  auto start_audit = details("agent.run.start");
  ASSERT_EQ(start_audit.size(), 1u);
  EXPECT_EQ(start_audit[0]["goalChars"], 14);
  EXPECT_EQ(start_audit[0]["servers"], j(R"([{"alias":"s1","serverId":"s","grade":"dev"}])"));
  // The provider saw the system prompt with the tab's server and the tools.
  auto requests = peer->provider.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].body.find("- s1: web, grade dev"), std::string::npos);
  EXPECT_NE(requests[0].body.find("\"ask_user\""), std::string::npos);
  // The same tab again, and a tab beyond the run's limit.
  EXPECT_EQ(agent_call("aiAgent:addServer", {run->id, tab})["error"]["message"], "This server is already in the run.");
  EXPECT_EQ(agent_call("aiAgent:addServer", {run->id, "gone"})["error"]["code"], "invalid");

  EXPECT_EQ(agent_call("aiAgent:stop", {run->id}), Json(nullptr));
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "userStop");
  EXPECT_FALSE(fs::exists(agents->journal_path()));
  EXPECT_EQ(agent_call("aiAgent:answer", {run->id, "call_1", "sda"})["error"]["code"], "stopped");
}

TEST_F(AgentSshd, APolicyThatForbidsWritingStopsRunsThatMayWrite) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string tab = live_tab();
  auto writer = started(tab);
  auto reader = started(tab, Json{{"readOnly", true}});
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(asked(writer));
  ASSERT_TRUE(asked(reader));
  write_policy(j(R"({"agent":{"allowWrite":false}})"));
  api->core()->policy->load();
  agents->on_policy_reload();
  ASSERT_TRUE(ended(writer));
  EXPECT_EQ(writer->snapshot()["endReason"], "policy");
  auto notices = events(writer, "notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["notice"], "policyChanged");
  EXPECT_FALSE(reader->is_ended());
  // A policy that blocks the server's environment stops the other one too.
  write_policy(j(R"({"agent":{"allowWrite":false,"blockedEnvironments":["dev"]}})"));
  api->core()->policy->load();
  agents->on_policy_reload();
  ASSERT_TRUE(ended(reader));
  EXPECT_EQ(reader->snapshot()["endReason"], "policy");
}

TEST_F(AgentSshd, StopAllStopsEveryRunAndShutdownEndsTheRestWithinItsWait) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string tab = live_tab();
  auto first = started(tab);
  ASSERT_TRUE(first && asked(first));
  EXPECT_EQ(agent_call("aiAgent:stopAll", {}), Json(nullptr));
  ASSERT_TRUE(ended(first));
  EXPECT_EQ(first->snapshot()["endReason"], "stopAll");
  EXPECT_EQ(agent_call("aiAgent:start", {Json{{"goal", "g"}, {"sessionIds", {tab}}}})["error"]["rule"], "stopAll");
  agent_call("aiAgent:rearm", {});
  auto second = started(tab);
  ASSERT_TRUE(second && asked(second));
  const auto begin = std::chrono::steady_clock::now();
  agents->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  EXPECT_TRUE(second->is_ended());
  EXPECT_EQ(second->snapshot()["endReason"], "appClosing");
}

}  // namespace
}  // namespace aitest
