// Runs started on a real terminal tab (a real sshd) with the fake provider
// as the model: the start, the journal, policy reloads, stop-all and
// shutdown, the tab list and adding a tab.
#include "agent_fixture.hpp"
#include "orv_api/ai/slots.hpp"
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
  // `more` joins the settings beside "ui" and "ai".
  void start(Json agent_settings = Json::object(), Json more = Json::object()) {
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
    Json settings{{"ui", {{"language", "en"}}}, {"ai", {{"enabled", true}, {"agent", agent_settings}}}};
    for (auto& [k, v] : more.items()) settings[k] = v;
    apitest::write_file(data.path() / "settings.json", settings.dump());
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
    const std::string tab = open_tab(*ssh, "s");
    EXPECT_FALSE(tab.empty());
    return tab;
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

  // The model's answers in order; the last one repeats.
  struct Script {
    std::vector<fake::Answer> answers;
    std::atomic<std::size_t> next{0};
    test_support::HttpReply operator()(const test_support::HttpRequest& r) {
      const std::size_t i = std::min(next.fetch_add(1), answers.size() - 1);
      return fake::stream(fake::stream_body(fake::dialect_of(r.target).value_or(fake::Dialect::OpenAi), answers[i]));
    }
  };
  static fake::Answer command_call(std::string id, std::string command) {
    fake::Answer a;
    a.tools = {{std::move(id), "run_command", Json{{"command", std::move(command)}}.dump()}};
    return a;
  }
  static fake::Answer listing(std::string id, std::string path) {
    fake::Answer a;
    a.tools = {{std::move(id), "list_dir", Json{{"path", std::move(path)}}.dump()}};
    return a;
  }
  static fake::Answer question(std::string id) {
    fake::Answer a;
    a.tools = {{std::move(id), "ask_user", R"({"question":"Go on?"})"}};
    return a;
  }
  static fake::Answer words(std::string text) {
    fake::Answer a;
    a.text = {std::move(text)};
    return a;
  }
  // A profile whose model says `answers` one after another; `profile` adds to
  // or replaces the profile's keys.
  void script(std::vector<fake::Answer> answers, Json profile = Json::object()) {
    scripted = std::make_shared<Script>();
    scripted->answers = std::move(answers);
    peer = std::make_unique<Peer>(test_support::HttpServer::Script([s = scripted](const test_support::HttpRequest& r) {
      return (*s)(r);
    }));
    ASSERT_TRUE(peer->tls.up());
    Json made{{"provider", "openai"}, {"baseUrl", peer->base()}, {"model", "m-test"}, {"caFile", (*certs_ / "ca.pem").string()}};
    for (auto& [k, v] : profile.items()) made[k] = v;
    profile_id = save(made);
    ASSERT_EQ(ok("ai:setKey", {profile_id, "apiKey", "sk-test"})["ok"], true);
    ok("ai:setDefault", {profile_id});
  }
  Json card_of(const std::shared_ptr<agent::run::Run>& run) {
    Json card;
    test_support::eventually(
        [&] {
          card = run->snapshot()["openProposal"];
          return card.is_object();
        },
        std::chrono::seconds(30));
    return card;
  }
  Json approve(const std::shared_ptr<agent::run::Run>& run, const Json& card, Json grant = nullptr) {
    Json request{{"runId", run->id},
                 {"toolCallId", card["toolCallId"]},
                 {"commandSha256", card["commandSha256"]},
                 {"guardCheckId", card["guard"]["checkId"]},
                 {"allowSensitive", false}};
    if (!grant.is_null()) request["grant"] = grant;
    return agent_call("aiAgent:approve", {request});
  }
  // The text the model received as the result of its last call.
  std::string last_result() {
    auto requests = peer->provider.requests();
    if (requests.empty()) return {};
    Json body = Json::parse(requests.back().body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) return {};
    const Json& last = body["messages"].back();
    return last.value("content", Json("")).is_string() ? last["content"].get<std::string>() : last["content"].dump();
  }
  std::string canary(std::string_view name) const { return (canaries.path() / std::string(name)).string(); }
  bool exists(std::string_view name) const { return fs::exists(canaries.path() / std::string(name)); }

  struct Peer {
    explicit Peer(test_support::HttpServer::Script script)
        : provider(std::move(script)), tls(*certs_, "good", provider.port()) {}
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
  std::shared_ptr<Script> scripted;
  std::string profile_id;
  apitest::TempDir canaries{"agent-canary"};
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

TEST_F(AgentSshd, AnApprovedCommandRunsOnceOnTheTab) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("approved") + " && echo made-it"), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  Json card = card_of(run);
  ASSERT_TRUE(card.is_object());
  EXPECT_EQ(card["kind"], "write");
  EXPECT_EQ(card["approveDelayMs"], 600);
  EXPECT_EQ(card["grantOffer"], nullptr);
  EXPECT_EQ(run->snapshot()["state"], "awaitingApproval");
  EXPECT_FALSE(exists("approved"));
  // An approval for another digest is refused and changes nothing.
  Json wrong = card;
  wrong["commandSha256"] = std::string(64, '0');
  EXPECT_EQ(approve(run, wrong)["error"]["code"], "mismatch");
  EXPECT_EQ(approve(run, card), j(R"({"ok":true})"));
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "done");
  EXPECT_TRUE(exists("approved"));
  auto ends = events(run, "execEnd");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["result"]["exitCode"], 0);
  EXPECT_NE(ends[0]["sent"]["text"].get<std::string>().find("made-it"), std::string::npos);
  EXPECT_EQ(run->snapshot()["budget"]["steps"], 1);
  EXPECT_EQ(details("agent.exec.start").size(), 1u);
  // The ticket was used: it cannot be redeemed again.
  EXPECT_FALSE(api->guard()->consume(card["guard"]["checkId"].get<std::string>(), tab, std::string("s"),
                                     card["command"].get<std::string>()));
  EXPECT_EQ(approve(run, card)["error"]["code"], "stopped");
}

TEST_F(AgentSshd, AnApprovedCommandSaysItWaitsWhileAnotherCallHoldsTheTab) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  script({command_call("c1", "echo ran-after-wait"), words("done")});
  auto slots = orv_api::ai::slots::ConnSlots::create();
  agents->set_slots(slots);
  const std::string tab = live_tab();
  // Another call (an MCP request waiting for its decision) holds the tab.
  auto other = slots->acquire(tab, [] { return false; });
  ASSERT_TRUE(other);
  auto run = started(tab);
  ASSERT_TRUE(run);
  EXPECT_EQ(approve(run, card_of(run)), j(R"({"ok":true})"));
  ASSERT_TRUE(test_support::eventually([&] { return !events(run, "execWait").empty(); }, std::chrono::seconds(20)));
  const Json waits = events(run, "execWait")[0];
  EXPECT_EQ(waits["toolCallId"], "c1");
  EXPECT_EQ(waits["sessionId"], tab);
  EXPECT_TRUE(events(run, "execStart").empty());
  // The snapshot keeps it, for a window that rebuilds its view meanwhile.
  const Json timeline = run->snapshot()["timeline"];
  EXPECT_TRUE(std::any_of(timeline.begin(), timeline.end(), [&](const Json& e) {
    return e["type"] == "execWait" && e["sessionId"] == tab;
  })) << timeline.dump();
  other.reset();
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "done");
  ASSERT_EQ(events(run, "execWait").size(), 1u);
  EXPECT_EQ(events(run, "execStart").size(), 1u);
}

TEST_F(AgentSshd, NothingRunsWithoutAnApproval) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("denied")), command_call("c2", "sudo touch " + canary("sudo")),
          command_call("c4", "touch " + canary("stopped"))});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  Json card = card_of(run);
  EXPECT_EQ(agent_call("aiAgent:deny", {run->id, card["toolCallId"], "not now, token ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s"}),
            j(R"({"ok":true})"));
  // sudo is handed to the user; the last card waits until the run stops.
  Json last = Json();
  ASSERT_TRUE(test_support::eventually(
      [&] {
        last = run->snapshot()["openProposal"];
        return last.is_object() && last["toolCallId"] == "c4";
      },
      std::chrono::seconds(30)));
  agent_call("aiAgent:stop", {run->id});
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "userStop");
  EXPECT_FALSE(exists("denied"));
  EXPECT_FALSE(exists("sudo"));
  EXPECT_FALSE(exists("stopped"));
  auto decisions = events(run, "decision");
  ASSERT_FALSE(decisions.empty());
  EXPECT_EQ(decisions[0]["decision"], "deniedWithNote");
  auto handoffs = events(run, "handoff");
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0]["command"], "sudo touch " + canary("sudo"));
  std::vector<std::string> reasons;
  for (auto& r : events(run, "rejected")) reasons.push_back(r["rejection"]["reason"]);
  EXPECT_EQ(reasons, (std::vector<std::string>{"sudo"}));
  auto requests = peer->provider.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("[denied] The user did not approve this command. The user's note: not now"),
            std::string::npos);
  EXPECT_EQ(requests[1].body.find("ghp_R4nd0m"), std::string::npos);
  EXPECT_TRUE(details("agent.exec.start").empty());
}

TEST_F(AgentSshd, AGradeChangedWhileTheTabIsOpenAppliesToIt) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string tab = live_tab();
  ASSERT_FALSE(tab.empty());
  auto regrade = [&](std::optional<std::string> grade) {
    auto servers = api->core()->servers.lock();
    Json record = servers->get_server("s")->json();
    if (grade) record["environment"] = *grade;
    else record.erase("environment");
    ASSERT_TRUE(servers->save_server(record));
  };
  regrade("test");
  EXPECT_EQ(agent_call("aiAgent:servers", {})[0]["grade"], "test");
  regrade(std::nullopt);
  EXPECT_EQ(agent_call("aiAgent:servers", {})[0]["grade"], "unset");
}

TEST_F(AgentSshd, AnEditedCommandRunsInsteadOfTheProposedOne) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("original")), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  Json card = card_of(run);
  Json edited = agent_call("aiAgent:edit", {Json{{"runId", run->id}, {"toolCallId", "c1"},
                                                 {"command", "touch " + canary("edited") + "\r\n"}}});
  ASSERT_EQ(edited["ok"], true) << edited.dump();
  const Json& next = edited["proposal"];
  EXPECT_EQ(next["command"], "touch " + canary("edited"));
  EXPECT_EQ(next["originalCommand"], "touch " + canary("original"));
  EXPECT_EQ(next["edited"], true);
  // The card before the edit can no longer be approved.
  EXPECT_EQ(approve(run, card)["error"]["code"], "mismatch");
  EXPECT_EQ(approve(run, next), j(R"({"ok":true})"));
  ASSERT_TRUE(ended(run));
  EXPECT_TRUE(exists("edited"));
  EXPECT_FALSE(exists("original"));
  EXPECT_EQ(events(run, "decision").back()["decision"], "edited");
  EXPECT_NE(peer->provider.requests().back().body.find("The user edited the command before running it. It ran as: touch"),
            std::string::npos);
}

// The edit and the decision on the rechecked card are two records, each as
// it was made: an edited card then denied never reads as approved.
TEST_F(AgentSshd, AnEditedCardThatIsDeniedRecordsTheEditThenTheDenial) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("original")), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  (void)card_of(run);
  Json edited = agent_call("aiAgent:edit", {Json{{"runId", run->id}, {"toolCallId", "c1"},
                                                 {"command", "touch " + canary("edited")}}});
  ASSERT_EQ(edited["ok"], true) << edited.dump();
  EXPECT_EQ(agent_call("aiAgent:deny", {run->id, "c1"}), j(R"({"ok":true})"));
  ASSERT_TRUE(ended(run));
  EXPECT_FALSE(exists("edited"));
  EXPECT_FALSE(exists("original"));
  std::vector<std::pair<std::string, std::string>> decisions;
  for (const auto& d : details("agent.approval")) decisions.emplace_back(d.value("decision", ""), d.value("phase", ""));
  const std::vector<std::pair<std::string, std::string>> want{{"edited", "reviewed"}, {"denied", ""}};
  EXPECT_EQ(decisions, want);
  // Both name the command the card showed then, the edited one.
  for (const auto& d : details("agent.approval")) EXPECT_EQ(d.value("command", ""), "touch " + canary("edited"));
  EXPECT_TRUE(details("agent.exec.start").empty());
}

TEST_F(AgentSshd, AnExpiredCardOrAWithdrawnTicketNeverRuns) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  std::atomic<std::int64_t> shift{0};
  agents->clock = [&] { return agent::Clock::now() + std::chrono::seconds(shift.load()); };
  script({command_call("c1", "touch " + canary("late"))});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  Json card = card_of(run);
  // A ticket the guard no longer holds cannot approve the card.
  api->guard()->discard(card["guard"]["checkId"].get<std::string>());
  EXPECT_EQ(approve(run, card)["error"]["code"], "guardDenied");
  // The card's wait may start after the card is shown: a second move of the
  // clock covers a wait that began after the first.
  auto expired = [&] { return run->snapshot().value("pause", "") == "approvalExpired"; };
  shift = 301;
  if (!test_support::eventually(expired, std::chrono::seconds(2))) shift = 700;
  ASSERT_TRUE(test_support::eventually(expired, std::chrono::seconds(20)));
  EXPECT_EQ(events(run, "decision").back()["decision"], "expired");
  EXPECT_EQ(events(run, "decision").back()["by"], "timeout");
  EXPECT_EQ(details("agent.approval").back().value("by", ""), "timeout");
  // "recheck" proposes the same command again with a fresh check.
  EXPECT_EQ(agent_call("aiAgent:continue", {run->id, "recheck"}), j(R"({"ok":true})"));
  Json again;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        again = run->snapshot()["openProposal"];
        return again.is_object() && again["guard"]["checkId"] != card["guard"]["checkId"];
      },
      std::chrono::seconds(20)));
  agent_call("aiAgent:stop", {run->id});
  ASSERT_TRUE(ended(run));
  EXPECT_FALSE(exists("late"));
  agents->clock = [] { return agent::Clock::now(); };
}

TEST_F(AgentSshd, TheStepLimitPausesAfterACommandAndMoreStepsGoesOn) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("one")), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab, Json{{"limits", {{"maxSteps", 1}}}});
  ASSERT_TRUE(run);
  EXPECT_EQ(approve(run, card_of(run)), j(R"({"ok":true})"));
  ASSERT_TRUE(paused(run, "stepLimit"));
  EXPECT_TRUE(exists("one"));
  EXPECT_EQ(agent_call("aiAgent:continue", {run->id, "resume"})["error"]["code"], "invalid");
  EXPECT_EQ(agent_call("aiAgent:continue", {run->id, "moreSteps"}), j(R"({"ok":true})"));
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "done");
  EXPECT_EQ(run->snapshot()["budget"]["stepLimit"], 21);
}

TEST_F(AgentSshd, AStopEndsARunningCommandAndShutdownDoesNotWaitForIt) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  script({command_call("c1", "sleep 0.5; echo started; sleep 30")});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  EXPECT_EQ(approve(run, card_of(run)), j(R"({"ok":true})"));
  // The output streams while the command runs.
  ASSERT_TRUE(streamed(run, "started"));
  const auto begin = std::chrono::steady_clock::now();
  agents->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "appClosing");
  auto ends = events(run, "execEnd");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["result"]["cancelled"], true) << ends[0].dump();
  // The end line is the user's: the output shaped for the model stays out of it.
  auto endings = events(run, "ended");
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_FALSE(endings[0].contains("summary")) << endings[0].dump();
}

TEST_F(AgentSshd, AReadOnlyRunHasNoRunCommand) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("ro")), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab, Json{{"readOnly", true}});
  ASSERT_TRUE(run);
  ASSERT_TRUE(ended(run));
  EXPECT_FALSE(exists("ro"));
  auto rejected = events(run, "rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["rejection"]["reason"], "unknownTool");
}

TEST_F(AgentSshd, ACommandAGuardRuleBlocksIsRefusedToTheModelAndNeverRuns) {
  // A user rule that blocks touch on development servers.
  start(Json::object(), Json{{"guard", {{"userRules", Json::array({Json{{"id", "user.no-touch"},
                                                                        {"name", "No touch"},
                                                                        {"enabled", true},
                                                                        {"severity", "critical"},
                                                                        {"mode", "command"},
                                                                        {"program", "touch"},
                                                                        {"actions", {{"dev", "block"}}}}})}}}});
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  script({command_call("c1", "touch " + canary("blocked")), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "done");
  EXPECT_FALSE(exists("blocked"));
  EXPECT_TRUE(events(run, "proposal").empty());
  auto rejected = events(run, "rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["rejection"]["reason"], "guardBlock");
  EXPECT_EQ(rejected[0]["rejection"]["ruleId"], "user.no-touch") << rejected[0].dump();
  EXPECT_NE(last_result().find("The guardrail blocked this command (user.no-touch)"), std::string::npos) << last_result();
  EXPECT_TRUE(details("agent.exec.start").empty());
}

TEST_F(AgentSshd, ASessionGrantRunsLikeReadsWithoutACardUntilRevoked) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  const std::string folder = canaries.path().string();
  apitest::write_file(canaries.path() / "seen.log", "x\n");
  script({listing("c1", folder), listing("c2", folder + "/"), question("c3"), listing("c4", folder), words("done")});
  const std::string tab = live_tab();
  auto run = started(tab, Json{{"readOnly", true}});
  ASSERT_TRUE(run);
  Json card = card_of(run);
  ASSERT_TRUE(card.is_object());
  ASSERT_TRUE(card["grantOffer"].is_object()) << card.dump();
  EXPECT_EQ(card["grantOffer"]["scopeDir"], folder);
  EXPECT_EQ(approve(run, card, Json{{"scopeDir", folder}}), j(R"({"ok":true})"));
  ASSERT_TRUE(asked(run));
  // The second listing ran under the grant: a decision without a user, and its output went to the model.
  auto decisions = events(run, "decision");
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0]["decision"], "approved");
  EXPECT_EQ(decisions[1]["decision"], "sessionApproved") << decisions[1].dump();
  EXPECT_EQ(events(run, "execEnd").size(), 2u);
  EXPECT_NE(last_result().find("seen.log"), std::string::npos) << last_result();
  Json grants = run->snapshot()["grants"];
  ASSERT_EQ(grants.size(), 1u);
  const std::string grant_id = grants[0]["grantId"].get<std::string>();
  EXPECT_EQ(decisions[1]["grantId"], grant_id);

  // Revoked: the next listing in the same folder waits for a card.
  EXPECT_EQ(agent_call("aiAgent:revokeGrant", {run->id, grant_id}), j(R"({"ok":true})"));
  EXPECT_TRUE(run->snapshot()["grants"].empty());
  EXPECT_EQ(agent_call("aiAgent:answer", {run->id, "c3", "yes"}), j(R"({"ok":true})"));
  Json again = card_of(run);
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again["toolCallId"], "c4");
  EXPECT_EQ(events(run, "execEnd").size(), 2u);
}

TEST_F(AgentSshd, TwoRunsShareTheJournalAndTheServiceKeepsTwentyEndedRuns) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string tab = live_tab();
  auto first = started(tab);
  auto second = started(tab);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(asked(first) && asked(second));
  const auto journal = [&] { return Json::parse(apitest::read_file(agents->journal_path()), nullptr, false); };
  EXPECT_EQ(journal().size(), 2u);
  // The run's end takes it off the journal just after its ended flag is set.
  agent_call("aiAgent:stop", {first->id});
  ASSERT_TRUE(test_support::eventually([&] { return journal().size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(journal()[0], Json({{"runId", second->id}, {"startedAt", second->started_at}}));
  agent_call("aiAgent:stop", {second->id});
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(agents->journal_path()); }, std::chrono::seconds(20)));

  // Twenty-one more ended runs: the oldest ended ones are let go, a live one stays.
  auto live = started(tab);
  ASSERT_TRUE(live && asked(live));
  for (int i = 0; i < 19; ++i) {
    auto r = started(tab);
    ASSERT_TRUE(r && asked(r));
    agent_call("aiAgent:stop", {r->id});
    ASSERT_TRUE(ended(r));
  }
  const auto gone = [&](const std::string& id) {
    return test_support::eventually([&] { return agent_call("aiAgent:snapshot", {id}).is_null(); },
                                    std::chrono::seconds(20));
  };
  EXPECT_TRUE(gone(first->id));
  EXPECT_TRUE(agent_call("aiAgent:snapshot", {second->id}).is_object());
  EXPECT_EQ(agent_call("aiAgent:status", {})["running"], 1);
  EXPECT_EQ(agents->run_of(live->id), live);
  agent_call("aiAgent:stop", {live->id});
  ASSERT_TRUE(ended(live));
  EXPECT_TRUE(gone(second->id));
  EXPECT_TRUE(agent_call("aiAgent:snapshot", {live->id}).is_object());
}

TEST_F(AgentSshd, TheTextProtocolOverAnotherDialectRunsAnApprovedCommand) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ::chmod(canaries.path().c_str(), 0777);
  const Json action{{"tool", "run_command"}, {"args", {{"command", "touch " + canary("text") + " && echo text-mode"}}}};
  script({words("I will make the file.\n```varnhelm-action\n" + action.dump() + "\n```"), words("done")},
         Json{{"provider", "anthropic"}, {"agentTools", "text"}});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->snapshot()["toolMode"], "text");
  Json card = card_of(run);
  ASSERT_TRUE(card.is_object());
  EXPECT_FALSE(exists("text"));
  EXPECT_EQ(approve(run, card), j(R"({"ok":true})"));
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "done");
  EXPECT_TRUE(exists("text"));
  auto requests = peer->provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_TRUE(r.target.ends_with("/messages")) << r.target;
    Json body = Json::parse(r.body, nullptr, false);
    EXPECT_FALSE(body.contains("tools")) << "the text protocol sends no tool list";
  }
  EXPECT_NE(requests[1].body.find("text-mode"), std::string::npos);
}

TEST_F(AgentSshd, ARunListedPastTheShutdownWaitEndsOnWhatItHolds) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  // A command that ignores TERM keeps its run busy for the two seconds of
  // grace, well past a shutdown that does not wait at all.
  script({command_call("c1", "trap '' TERM; sleep 0.5; echo started; sleep 30")});
  const std::string tab = live_tab();
  auto run = started(tab);
  ASSERT_TRUE(run);
  EXPECT_EQ(approve(run, card_of(run)), j(R"({"ok":true})"));
  ASSERT_TRUE(streamed(run, "started"));
  agents->shutdown_wait = std::chrono::milliseconds(0);
  const std::string id = run->id;
  const std::weak_ptr<agent::AgentService> service = agents;
  const auto begin = std::chrono::steady_clock::now();
  agents->shutdown();
  EXPECT_FALSE(run->is_ended());
  agents.reset();
  ssh->shutdown();
  ssh.reset();
  ASSERT_TRUE(ended(run));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  EXPECT_EQ(run->snapshot()["endReason"], "appClosing");
  run.reset();
  // Once the run's thread is done nothing holds the service any more.
  EXPECT_TRUE(test_support::eventually([&] { return service.expired(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(test_support::eventually(
      [&] {
        for (auto& d : details("agent.run.end")) {
          if (d["runId"] == id) return true;
        }
        return false;
      },
      std::chrono::seconds(10)));
}

}  // namespace
}  // namespace aitest
