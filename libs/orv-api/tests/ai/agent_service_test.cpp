// The agent service's channels, start checks, limits, gates, status,
// journal of active runs, stop-all and shutdown, and the provider probe.
#include "agent_fixture.hpp"
#include "orv_api/ai/agent/probe.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/web_peers.hpp"

namespace aitest {
namespace {

namespace fake = test_support::fake;

// Drives the agent service through its channels and compares the replies, the events in the sink,
// the recorded details and the files it leaves. The fixture adds fake providers behind a TLS
// front, and profiles that point at them; scripted model ports stand in where no network is
// needed. Tests open the API first, and those that need another start state shut it down and reset
// it before opening it again. Refusals mostly come back as an error object inside a normal reply,
// and a few as a failed call.
class AgentService : public AgentApi {
 protected:
  // One set of certificates serves the suite. Peer and profile() dereference certs_, so it has to
  // exist before either is used.
  static void SetUpTestSuite() {
    certs_ = new test_support::Certs();
    ASSERT_TRUE(certs_->make());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  // A fake provider that is reached through its TLS front: base() names the front's port and not
  // the provider's own.
  struct Peer {
    explicit Peer(fake::Answer answer) : provider(std::move(answer)), tls(*certs_, "good", provider.port()) {}
    explicit Peer(test_support::HttpServer::Script script)
        : provider(std::move(script)), tls(*certs_, "good", provider.port()) {}
    std::string base() const { return "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1"; }
    // Must stay above tls: members are built in the order of declaration, and the front needs the
    // provider's port. On destruction the front goes first.
    fake::Provider provider;
    test_support::TlsFront tls;
  };
  // Saves a profile and then its key, and returns the new id. The master is set on the first call
  // in a test only, so a test can make several profiles. caFile points at the suite's own CA,
  // which the client needs to accept the front's certificate.
  std::string profile(const Peer& peer, std::string_view kind = "openaiCompatible") {
    if (!master_set_) set_master();
    master_set_ = true;
    std::string id = save(Json{{"provider", std::string(kind)},
                               {"baseUrl", peer.base()},
                               {"model", "m-test"},
                               {"caFile", (*certs_ / "ca.pem").string()}});
    EXPECT_EQ(ok("ai:setKey", {id, "apiKey", "sk-test"})["ok"], true);
    return id;
  }
  // Returns the reply as it is: a refused start shows as ok false with an error that names the
  // rule.
  Json start(Json request) { return ok("aiAgent:start", {std::move(request)}); }
  static inline test_support::Certs* certs_ = nullptr;
  // gtest builds a new fixture for each test, so this starts as false each time, unlike the static
  // certs_.
  bool master_set_ = false;
};

TEST_F(AgentService, ChannelsOutsideTheTableAndUnknownRuns) {
  open_agent();
  EXPECT_EQ(call("aiAgent:event").error().code, "not_implemented");
  // For a run that does not exist these channels answer null and not an error.
  for (const char* channel : {"aiAgent:stop", "aiAgent:snapshot", "aiAgent:raw"}) {
    EXPECT_EQ(ok(channel, {"ar_none", "tc"}), Json(nullptr)) << channel;
  }
  EXPECT_EQ(ok("aiAgent:handoff", {"ar_none", "tc", "copied"}), Json(nullptr));
  // The third argument is checked even though the run is unknown: "copied" gives null above, while
  // "typed" fails the call.
  EXPECT_EQ(call("aiAgent:handoff", {"ar_none", "tc", "typed"}).error().code, "bad_args");
  // These channels report the missing run inside the reply. A runId of the wrong type, as in the
  // edit row, counts as an unknown run too.
  for (const auto& [channel, args] : std::vector<std::pair<std::string, std::vector<Json>>>{
           {"aiAgent:deny", {"ar_none", "tc"}},
           {"aiAgent:answer", {"ar_none", "q", "a"}},
           {"aiAgent:interject", {"ar_none", "m"}},
           {"aiAgent:continue", {"ar_none", "retry"}},
           {"aiAgent:revokeGrant", {"ar_none", "gr"}},
           {"aiAgent:addServer", {"ar_none", "sess"}},
           {"aiAgent:approve", {Json{{"runId", "ar_none"}}}},
           {"aiAgent:edit", {Json{{"runId", 5}}}}}) {
    Json r = ok(channel, args);
    EXPECT_EQ(r["error"]["code"], "unknown") << channel;
    EXPECT_EQ(r["error"]["message"], "There is no such run.") << channel;
  }
  // There are two kinds of bad input: a request that is not an object gets an "invalid" reply,
  // while a missing argument fails the call itself.
  EXPECT_EQ(ok("aiAgent:approve", {"text"})["error"]["code"], "invalid");
  EXPECT_EQ(call("aiAgent:deny", {"ar_none"}).error().code, "bad_args");
}

TEST_F(AgentService, LimitsComeFromTheSettingsCappedByThePolicy) {
  open_agent();
  // The defaults, with neither a setting nor a policy in the way.
  EXPECT_EQ(svc().limits().to_json(), j(R"({"maxSteps":20,"maxMinutes":30,"usageLimit":200000,
      "commandTimeoutSec":60,"outputLimitKb":16,"maxServers":3})"));
  // The API is closed while the policy file is written, so the next one opens with it.
  api->shutdown();
  api.reset();
  write_policy(j(R"({"agent":{"maxSteps":40,"maxServers":2}})"));
  open_agent(j(R"({"maxSteps":45,"maxMinutes":90})"));
  auto limits = svc().limits();
  // The smaller value wins: 45 set and 40 allowed gives 40. The policy is silent on minutes, so 90
  // stands, and the default of 3 servers drops to 2.
  EXPECT_EQ(limits.max_steps, 40u);
  EXPECT_EQ(limits.max_minutes, 90u);
  EXPECT_EQ(limits.max_servers, 2u);
  // Three tabs were fine under the default; the message names the lowered limit.
  Json r = start(Json{{"goal", "g"}, {"sessionIds", {"a", "b", "c"}}});
  EXPECT_EQ(r["error"]["rule"], "invalid");
  EXPECT_EQ(r["error"]["message"], "Select 1 to 2 servers (tabs).");
}

TEST_F(AgentService, StartChecksInTheirOrder) {
  open_agent();
  struct Case {
    Json request;
    std::string rule;
    std::string message;
  };
  // One character over the limit of 4,000.
  const std::string long_goal(4001, 'g');
  std::string korean;
  // 4,000 characters but 12,000 bytes in UTF-8. This goal gets past the length check in the last
  // row, so the limit counts characters and not bytes.
  for (int i = 0; i < 4000; ++i) korean += "가";
  // The goal and the tabs are checked before the profile: the first five rows fail on them
  // although there is no profile either, and the last row is the first to reach noProfile.
  for (const Case& c : std::vector<Case>{
           {Json{{"goal", "   "}, {"sessionIds", {"a"}}}, "invalid", "Write a goal of 1 to 4,000 characters."},
           {Json{{"goal", long_goal}, {"sessionIds", {"a"}}}, "invalid", "Write a goal of 1 to 4,000 characters."},
           {Json{{"goal", "g"}, {"sessionIds", {"a", "b", "a"}}}, "invalid", "The same tab was selected twice."},
           {Json{{"goal", "g"}, {"sessionIds", {"a", "b", "c", "d"}}}, "invalid", "Select 1 to 3 servers (tabs)."},
           {Json{{"goal", "g"}, {"sessionIds", Json::array()}}, "invalid", "Select 1 to 3 servers (tabs)."},
           {Json{{"goal", korean}, {"sessionIds", {"a", 7}}}, "noProfile", "There is no AI provider. Add one in Settings > AI."},
       }) {
    Json r = start(c.request);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"]["rule"], c.rule) << r.dump();
    if (c.message.find("4,000") == std::string::npos) {
      EXPECT_EQ(r["error"]["message"], c.message);
    }
  }
  auto blocked = details("agent.blocked");
  // Each refused start leaves one record. The target is null when no particular tab is at fault.
  ASSERT_EQ(blocked.size(), 6u);
  EXPECT_EQ(blocked[0], j(R"({"rule":"invalid","target":null})"));

  // With a profile in place the start gets as far as the tabs. The reply names the missing one as
  // sessionId, the record as target.
  Peer peer(fake::Answer{{"ok"}, {}, {}, 0, 0});
  profile(peer, "openai");
  Json r = start(Json{{"goal", "g"}, {"sessionIds", {"gone"}}});
  EXPECT_EQ(r["error"], j(R"({"rule":"server","message":"The connected tab was not found. Check that the tab is connected.","sessionId":"gone"})"));
  EXPECT_EQ(details("agent.blocked").back(), j(R"({"rule":"server","target":"gone"})"));
}

TEST_F(AgentService, TheGatesAndTheStopAllLatch) {
  // Switching on the AI part alone does not switch on the agent: its settings are empty and the
  // block says "disabled".
  open(j(R"({"ui":{"language":"en"},"ai":{"enabled":true}})"));
  EXPECT_EQ(svc().agent_settings(), Json::object());
  EXPECT_TRUE(svc().allow_session_approval_setting());
  EXPECT_EQ(svc().global_block()->rule, "disabled");
  EXPECT_EQ(start(Json{{"goal", "g"}, {"sessionIds", {"a"}}})["error"]["rule"], "disabled");
  api->shutdown();
  api.reset();
  open_agent();
  EXPECT_FALSE(svc().global_block());
  EXPECT_TRUE(svc().allow_write());
  bool hooked = false;
  // The first hook stays. The second would fail the test if stopAll ran it.
  svc().set_stop_hook([&] { hooked = true; });
  svc().set_stop_hook([] { FAIL() << "a second hook replaced the first"; });
  EXPECT_EQ(ok("aiAgent:stopAll"), Json(nullptr));
  // The hook has already run when the call returns, so no wait is needed.
  EXPECT_TRUE(hooked);
  // The latch outlasts the call: starts are refused until rearm clears it.
  EXPECT_EQ(svc().global_block()->rule, "stopAll");
  EXPECT_EQ(start(Json{{"goal", "g"}, {"sessionIds", {"a"}}})["error"]["message"],
            "All agents are stopped. You can't start a new run until you turn them back on.");
  Json status = ok("aiAgent:status");
  EXPECT_EQ(status["stopAllLatched"], true);
  EXPECT_EQ(status["reason"], "stopAll");
  EXPECT_EQ(ok("aiAgent:rearm"), Json(nullptr));
  EXPECT_FALSE(svc().global_block());
  // Queued events have to reach the sink before they are counted.
  svc().drain_events();
  auto states = sink->named("aiAgent:state");
  // One event for the latch going on and one for it going off. The refused start and the status
  // query in between send none.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].args[0]["stopAllLatched"], true);
  EXPECT_EQ(states[1].args[0]["stopAllLatched"], false);

  // A policy reload takes effect on the open service, and the administrator's text is appended to
  // the message.
  reload_policy(j(R"({"agent":{"enabled":false}})"), "Ask the desk.");
  auto refused = svc().global_block();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rule, "policy");
  EXPECT_EQ(refused->message, "Admin policy does not allow using the AI agent. Ask the desk.");
  // Switching off the whole assistant blocks the agent too, with a message of its own.
  reload_policy(j(R"({"enabled":false})"));
  EXPECT_EQ(svc().global_block()->message, "Admin policy does not allow using the AI assistant.");
  // Forbidding writes is not a block: it shows in allow_write().
  reload_policy(j(R"({"agent":{"allowWrite":false}})"));
  EXPECT_FALSE(svc().allow_write());
}

TEST_F(AgentService, TheStatusBeforeAnyProfileAndTheNotice) {
  open_agent(j(R"({"sessionApproval":false})"));
  Json s = ok("aiAgent:status");
  EXPECT_EQ(s["available"], false);
  // With the agent switched on and nothing latched, the missing profile is the reason that
  // remains.
  EXPECT_EQ(s["reason"], "noProfile");
  EXPECT_EQ(s["defaultProfileId"], nullptr);
  EXPECT_EQ(s["toolMode"], nullptr);
  EXPECT_EQ(s["allowSessionApproval"], false);
  EXPECT_EQ(s["noticeNeeded"], true);
  // The acknowledgement is stored in the settings as notices.agent = 1, which is what the later
  // status reflects.
  EXPECT_EQ(ok("aiAgent:ackNotice"), Json(nullptr));
  EXPECT_EQ(ok("aiAgent:status")["noticeNeeded"], false);
  EXPECT_EQ(settings_ai()["notices"]["agent"], 1);
  // The same status twice sends one event.
  svc().drain_events();
  // Counted after a drain, so events still queued from the acknowledgement are not mistaken for
  // new ones.
  const auto before = sink->named("aiAgent:state").size();
  svc().emit_state();
  svc().emit_state();
  svc().drain_events();
  EXPECT_EQ(sink->named("aiAgent:state").size(), before);
}

TEST_F(AgentService, TheStatusFollowsTheDefaultProfileAsItChanges) {
  open_agent();
  const std::string hosted = save(Json{{"provider", "anthropic"}, {"model", "m-one"}});
  const std::string own = save(Json{{"provider", "openaiCompatible"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"model", "m-two"}});
  // Drains first, then gives the newest state, or a null value when none was sent. Each check
  // below therefore sees the effect of the latest change.
  auto last_state = [&] {
    svc().drain_events();
    auto states = sink->named("aiAgent:state");
    return states.empty() ? Json() : states.back().args[0];
  };
  // The first profile saved is the default, and saving a second does not move it. The hosted one
  // has a tool mode without any probe.
  EXPECT_EQ(last_state()["defaultProfileId"], hosted);
  EXPECT_EQ(last_state()["toolMode"], "native");

  // An untested server made the default: Start has to test it first.
  ok("ai:setDefault", {own});
  EXPECT_EQ(last_state()["defaultProfileId"], own);
  EXPECT_EQ(last_state()["toolMode"], nullptr);

  // Its tool mode set in the profile: Start may go ahead.
  save(Json{{"id", own}, {"provider", "openaiCompatible"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"model", "m-two"},
            {"agentTools", "native"}});
  EXPECT_EQ(last_state()["toolMode"], "native");
}

TEST_F(AgentService, OrphansOfAnEarlierProcessAreReportedOnceAndCleared) {
  open_agent();
  // Fetched while the service is open, since the file is written after the API is gone.
  const auto path = svc().journal_path();
  api->shutdown();
  api.reset();
  fs::create_directories(path.parent_path());
  // Only the first entry has a runId. The one without it and the bare number are dropped without a
  // report.
  apitest::write_file(path, R"([{"runId":"ar_old","startedAt":17},{"startedAt":3},1])");
  open_agent();
  auto orphans = details("agent.run.orphan");
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0], j(R"({"runId":"ar_old","startedAt":17,"reason":"noEnd"})"));
  // Reported entries are cleared from disk, so another start would not report them again.
  EXPECT_FALSE(fs::exists(path));

  // Removal keeps what it does not own.
  svc().journal_write({Json(1), j(R"({"runId":5})"), j(R"({"runId":"ar_x","startedAt":1})")});
  // journal_remove works on this list in memory and returns true when it took something out. The
  // number and the entry whose runId is not a string stay.
  std::vector<Json> list = svc().journal_read();
  EXPECT_TRUE(agent::AgentService::journal_remove(list, "ar_x"));
  EXPECT_EQ(Json(list), j(R"([1,{"runId":5}])"));
  apitest::write_file(path, "not json");
  // A journal that does not parse counts as empty, so the new entry replaces the broken text.
  svc().journal_add("ar_y", 2);
  EXPECT_EQ(apitest::read_file(path), R"([{"runId":"ar_y","startedAt":2}])");
}

TEST_F(AgentService, ARunThatOutlivesTheBackEndStillEndsOnWhatItHolds) {
  open_agent();
  svc().shutdown();  // no runs: at once
  // A model that ignores the stop keeps its run going past the shutdown.
  struct Stuck final : agent::ports::ModelPort {
    // Blocks until free() is called. The limit of 20 seconds keeps a failed test from hanging for
    // good.
    std::expected<void, orv_ai::AiError> turn(const orv_ai::ChatRequest&, const agent::ports::EventFn&) override {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
      return {};
    }
    void cancel() override {}
    void free() {
      std::lock_guard lock(mu);
      go = true;
      cv.notify_all();
    }
    // Waits until the run is inside turn(). Without this the stop could arrive before the model
    // was called, and the test would not cover a turn in progress.
    bool started() {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    bool entered = false;
  };
  // Shared with the run, so that the test can still release the model after the API is gone.
  auto stuck = std::make_shared<Stuck>();
  agent::run::RunArgs args;
  args.service = api->agent();
  args.window = "main";
  args.goal = "g";
  agent::run::Srv s1;
  s1.alias = "s1";
  args.servers = {s1};
  args.port = stuck;
  auto run = agent::run::Run::create(std::move(args));
  spawn(run);
  ASSERT_TRUE(stuck->started());
  // The order matters: the stop is requested while the model hangs, the API is then taken down,
  // and only after that may the turn return. The run has to finish without the API object.
  run->request_stop("appClosing");
  api->shutdown();
  api.reset();
  stuck->free();
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(run->snapshot()["endReason"], "appClosing");
  // The end is still recorded, exactly once and with the reason given at the stop, although the
  // API was reset before the run ended.
  auto end = details("agent.run.end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["reason"], "appClosing");
}

TEST_F(AgentService, ProbeRoutesAgainstAScriptedModel) {
  using agent::probe::Findings;
  // The turns the model plays, the road to take (native calls or fenced text) and the expected
  // findings.
  struct Case {
    std::vector<ScriptedPort::Turn> turns;
    bool native;
    Findings want;
  };
  const Json ping = j(R"({"text":"ping"})");
  // The same echo call as in the native rows, written as text the way a model without tool calls
  // would send it.
  const std::string fenced = "```varnhelm-action\n{\"tool\": \"echo\", \"args\": {\"text\": \"ping\"}}\n```";
  // Usage is summed over the turns: 5 + 7 in and 1 + 2 out give 12 and 3. A plain "ping" is not a
  // call, so all three findings are false. In the third row another tool's name still passes on
  // the native road, and a second call makes up for the blank text. Empty arguments fail args_ok,
  // and a blank answer fails the round trip.
  std::vector<Case> cases{
      {{{{orv_ai::ToolCall{"c", "echo", ping, {}}, orv_ai::event::Usage{5, 1}}}, {{orv_ai::event::Text{"ok"}, orv_ai::event::Usage{7, 2}}}},
       true, {true, true, true, 12, 3}},
      {{{{orv_ai::event::Text{"ping"}, orv_ai::event::Usage{4, 1}}}}, true, {false, false, false, 4, 1}},
      {{{{orv_ai::ToolCall{"c", "other", ping, {}}}}, {{orv_ai::event::Text{"  "}, orv_ai::ToolCall{"d", "echo", ping, {}}}}},
       true, {true, true, true, 0, 0}},
      {{{{orv_ai::ToolCall{"c", "echo", Json::object(), {}}}}, {{orv_ai::event::Text{" "}}}}, true, {true, false, false, 0, 0}},
      {{{{orv_ai::event::Text{fenced}}}, {{orv_ai::event::Text{"pong"}}}}, false, {true, true, true, 0, 0}},
      {{{{orv_ai::event::Text{fenced}}}, {{orv_ai::event::Text{"  "}}}}, false, {true, true, false, 0, 0}},
      {{{{orv_ai::event::Text{"```varnhelm-action\n{\"tool\": \"other\", \"args\": {\"text\": \"ping\"}}\n```"}}}, {{orv_ai::event::Text{"x"}}}},
       false, {true, false, true, 0, 0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new port for each case, so turns that were not used cannot leak into the next.
    ScriptedPort port;
    for (auto& t : cases[i].turns) port.push(t);
    // The text road is stricter about the name: a fenced call to "other" arrives, but its args_ok
    // is false. A blank second answer fails the round trip there too.
    auto got = cases[i].native ? agent::probe::native(port) : agent::probe::text_road(port);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->call_arrived, cases[i].want.call_arrived) << i;
    EXPECT_EQ(got->args_ok, cases[i].want.args_ok) << i;
    EXPECT_EQ(got->round_trip_ok, cases[i].want.round_trip_ok) << i;
    EXPECT_EQ(got->usage_in, cases[i].want.usage_in) << i;
    EXPECT_EQ(got->usage_out, cases[i].want.usage_out) << i;
  }
  ScriptedPort failing;
  // An error in the middle of a turn ends the probe with that error, and the text before it does
  // not become a finding.
  failing.push({{orv_ai::event::Text{"a"}, orv_ai::AiError(orv_ai::ErrorCode::Server, "boom")}});
  EXPECT_EQ(agent::probe::native(failing).error().message, "boom");
}

TEST_F(AgentService, TheProbeChannelRecordsWhatTheProviderCanDo) {
  open_agent();
  // An unknown profile still gets a full result: "off", no step passed, no time spent, and the
  // error inside the reply.
  EXPECT_EQ(ok("aiAgent:probe", {"nope"}),
            j(R"({"profileId":"nope","result":"off","steps":{"callArrived":false,"argsOk":false,"roundTripOk":false},
                  "durationMs":0,"error":{"code":"noProfile","message":"The AI provider was not found. Check Settings > AI.","rule":"probe"}})"));
  fake::Answer calls;
  // The fake provider answers with the echo call the probe asks for, with the arguments it
  // expects.
  calls.tools = {{"call_1", "echo", R"({"text":"ping"})"}};
  Peer peer(calls);
  ASSERT_TRUE(peer.tls.up());
  const std::string id = profile(peer);
  // A compatible server has no tool mode until it is probed; after the probe the status below
  // reports "native".
  EXPECT_EQ(ok("aiAgent:status")["toolMode"], nullptr);
  Json r = ok("aiAgent:probe", {id});
  EXPECT_EQ(r["result"], "native") << r.dump();
  EXPECT_EQ(r["steps"], j(R"({"callArrived":true,"argsOk":true,"roundTripOk":true})"));
  // Stored under the profile's id together with the model and address it was measured against.
  const Json entry = settings_ai()["agentProbe"][id];
  EXPECT_EQ(entry["result"], "native");
  EXPECT_EQ(entry["model"], "m-test");
  EXPECT_EQ(entry["baseUrl"], peer.base());
  Json status = ok("aiAgent:status");
  EXPECT_EQ(status["toolMode"], "native");
  EXPECT_EQ(status["available"], true);

  // A provider that answers in words and forbids the fallback: "off", recorded.
  Peer words(fake::Answer{{"ping"}, {}, {}, 0, 0});
  const std::string other = profile(words);
  // Words instead of a call leave only the text road, and the policy now closes that.
  reload_policy(j(R"({"agent":{"allowTextFallback":false}})"));
  r = ok("aiAgent:probe", {other});
  EXPECT_EQ(r["result"], "off");
  // "off" is a finding and not a failure, so the reply has no error, and the result is stored like
  // any other.
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(settings_ai()["agentProbe"][other]["result"], "off");
}

}  // namespace
}  // namespace aitest
