// A run's loop against a scripted model: how it ends, pauses and resumes,
// its questions, notes and failure streak, its events and snapshot.
#include <atomic>
#include <chrono>
#include <semaphore>

#include "agent_fixture.hpp"
#include "orv_api/mcp/service.hpp"

namespace aitest {
namespace {

using orv_ai::ToolCall;

class AgentEngine : public AgentApi {};

TEST_F(AgentEngine, AnAnswerWithoutACallEndsTheRunWithItsTextAsSummary) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  port->push({{orv_ai::event::Text{"  all "}, orv_ai::event::Text{"good  "},
               orv_ai::event::Usage{1200, 30}}});
  auto run = drive(port);
  ASSERT_EQ(end_reason(run), "done");
  auto ended = events(run, "ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["summary"], "all good");
  EXPECT_EQ(ended[0]["budget"]["usage"], j(R"({"in":1200,"out":30})"));
  // Sequence numbers run from 0 without a gap, in the order sent.
  auto all = events(run);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["seq"], i) << all[i].dump();
  // The system prompt comes first and the goal after it.
  auto sent = port->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].messages[0].role, orv_ai::Role::System);
  EXPECT_EQ(sent[0].messages[1].text, "check the disk");
  EXPECT_FALSE(sent[0].tools.empty());
  auto end = details("agent.run.end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["reason"], "done");
  EXPECT_EQ(end[0]["runId"], run->id);
}

TEST_F(AgentEngine, FinishEndsWithItsSummaryAndLaterCallsAreRefusedOneAtATime) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  port->push({{ToolCall{"c1", "finish", j(R"({"summary":"  disk is fine "})"), {}},
               ToolCall{"c2", "finish", j(R"({"summary":"second"})"), {}}}});
  auto run = drive(port);
  ASSERT_EQ(end_reason(run), "done");
  EXPECT_EQ(events(run, "ended")[0]["summary"], "disk is fine");
  auto rejected = events(run, "rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["rejection"]["reason"], "oneAtATime");
  // The one-call refusal does not count towards the failure streak.
  EXPECT_EQ(run->snapshot()["budget"]["failureStreak"], 0);
}

TEST_F(AgentEngine, ThreeRefusedCallsPauseTheRunUntilTheUserContinues) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  for (int i = 0; i < 3; ++i) port->call("c" + std::to_string(i), "no_such_tool", Json::object());
  port->say("done now");
  auto run = drive(port);
  ASSERT_TRUE(paused(run, "failureStreak"));
  EXPECT_EQ(run->api_continue("resume")["error"]["code"], "invalid");
  EXPECT_EQ(run->api_continue("afterFailures"), j(R"({"ok":true})"));
  ASSERT_EQ(end_reason(run), "done");
  auto rejected = events(run, "rejected");
  ASSERT_EQ(rejected.size(), 3u);
  EXPECT_EQ(rejected[0]["rejection"]["reason"], "unknownTool");
  // The model read each refusal as an error result.
  const auto last = port->requests().back().messages;
  ASSERT_TRUE(last.back().tool_result);
  EXPECT_TRUE(last.back().tool_result->is_error);
  EXPECT_TRUE(last.back().tool_result->content.starts_with("[rejected: unknownTool] ")) << last.back().tool_result->content;
}

TEST_F(AgentEngine, AStopWhilePausedEndsWithTheStopAndLateWordsAreRefused) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  for (int i = 0; i < 3; ++i) port->call("c" + std::to_string(i), "no_such_tool", Json::object());
  auto run = drive(port);
  ASSERT_TRUE(paused(run, "failureStreak"));
  run->request_stop("userStop");
  EXPECT_EQ(run->api_continue("afterFailures")["error"]["code"], "stopped");
  ASSERT_EQ(end_reason(run), "userStop");
  EXPECT_EQ(details("agent.run.end")[0]["reason"], "userStop");
}

TEST_F(AgentEngine, TheQuestionWaitsForTheAnswerAndTheModelReadsIt) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  Json choices = Json::array({"a", "b"});
  for (int i = 0; i < 8; ++i) choices.push_back("c" + std::to_string(i));
  port->call("q1", "ask_user", Json{{"question", "  Which disk? "}, {"choices", choices}});
  port->say("thanks");
  auto run = drive(port);
  ASSERT_TRUE(paused(run, "askUser"));
  auto snap = run->snapshot();
  EXPECT_EQ(snap["openAsk"]["question"], "Which disk?");
  EXPECT_EQ(snap["openAsk"]["choices"], j(R"(["a","b","c0","c1","c2","c3","c4","c5"])"));
  EXPECT_EQ(run->api_answer("q2", "sda")["error"]["code"], "notAwaiting");
  EXPECT_EQ(run->api_answer("q1", "sda"), j(R"({"ok":true})"));
  ASSERT_EQ(end_reason(run), "done");
  const auto history = port->requests().back().messages;
  EXPECT_EQ(history.back().tool_result->content, "The user answered: sda");
  auto said = details("agent.say");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0]["kind"], "askAnswer");
  EXPECT_EQ(said[0]["chars"], 3);
}

TEST_F(AgentEngine, AQuestionNobodyAnswersTimesOutAfterHalfAnHourOfTheRunsClock) {
  open_agent();
  std::atomic<std::int64_t> shift{0};
  svc().clock = [&] { return agent::Clock::now() + std::chrono::seconds(shift.load()); };
  auto port = std::make_shared<ScriptedPort>();
  port->call("q1", "ask_user", Json{{"question", "Which?"}});
  auto run = drive(port);
  ASSERT_TRUE(paused(run, "askUser"));
  shift = 1801;
  ASSERT_EQ(end_reason(run), "approvalTimeout");
  // The wait does not count against the run's time.
  EXPECT_LT(events(run, "ended")[0]["budget"]["elapsedMs"].get<std::uint64_t>(), 60000u);
  svc().clock = [] { return agent::Clock::now(); };
}

TEST_F(AgentEngine, NotesReachTheModelBeforeItsNextTurn) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  port->push({{orv_ai::ToolCall{"q1", "ask_user", j(R"({"question":"ok?"})"), {}}}});
  port->say("fine");
  auto run = drive(port);
  ASSERT_TRUE(paused(run, "askUser")) << run->snapshot().dump();
  EXPECT_EQ(run->api_interject("   ")["error"]["code"], "invalid");
  EXPECT_EQ(run->api_interject(std::string(1500, 'n')), j(R"({"ok":true})"));
  EXPECT_EQ(run->api_answer("q1", ""), j(R"({"ok":true})"));
  ASSERT_EQ(end_reason(run), "done");
  const auto history = port->requests().back().messages;
  bool seen = false;
  for (const auto& m : history) seen = seen || m.text == "User note: " + std::string(1000, 'n');
  EXPECT_TRUE(seen);
}

TEST_F(AgentEngine, AProviderErrorPausesUntilRetryAndAStopDuringTheTurnWinsOverItsError) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  port->push({{}, false, orv_ai::AiError(orv_ai::ErrorCode::RateLimit, "slow down")});
  port->say("after retry");
  auto run = drive(port);
  ASSERT_TRUE(paused(run, "providerError"));
  auto errors = events(run, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["retryable"], true);
  EXPECT_EQ(run->api_continue("retry"), j(R"({"ok":true})"));
  ASSERT_EQ(end_reason(run), "done");

  auto held = std::make_shared<ScriptedPort>();
  held->push({{}, true, orv_ai::AiError(orv_ai::ErrorCode::Connect, "gone")});
  auto second = drive(held);
  ASSERT_TRUE(test_support::eventually([&] { return !held->requests().empty(); }, std::chrono::seconds(10)));
  second->request_stop("userStop");
  ASSERT_EQ(end_reason(second), "userStop");
  EXPECT_TRUE(events(second, "error").empty());
}

TEST_F(AgentEngine, TextModeReadsTheFencedActionAndASecondMalformedAnswerEndsTheRun) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  port->say("```varnhelm-action\n{\"tool\": \"ask_user\", \"args\": {\"question\": \"which?\"}}\n```");
  port->say("I will use varnhelm-action now ```varnhelm-action\n{broken");
  port->say("```varnhelm-action\n{\"tool\": \nnope\n```");
  auto run = drive(port, true);
  ASSERT_TRUE(paused(run, "askUser"));
  EXPECT_EQ(run->snapshot()["openAsk"]["toolCallId"], "tc_1");
  EXPECT_EQ(run->snapshot()["toolMode"], "text");
  run->api_answer("tc_1", "sdb");
  ASSERT_EQ(end_reason(run), "repeatedFailure");
  auto sent = port->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].tools.empty());
  EXPECT_NE(sent[0].messages[0].text.find("```varnhelm-action"), std::string::npos);
  EXPECT_EQ(sent[2].messages.back().text.rfind("[rejected: schema] ", 0), 0u) << sent[2].messages.back().text;
}

TEST_F(AgentEngine, TheStepAndUsageLimitsAndTheRunsClockEndTheRun) {
  open_agent();
  auto port = std::make_shared<ScriptedPort>();
  port->push({{orv_ai::ToolCall{"q1", "ask_user", j(R"({"question":"?"})"), {}}, orv_ai::event::Usage{150, 60}}});
  agent::Limits small;
  small.usage_limit = 200;
  auto run = drive(port, false, small);
  ASSERT_TRUE(paused(run, "askUser"));
  run->api_answer("q1", "x");
  ASSERT_EQ(end_reason(run), "usageLimit");

  std::atomic<std::int64_t> shift{0};
  svc().clock = [&] { return agent::Clock::now() + std::chrono::minutes(shift.load()); };
  auto slow = std::make_shared<ScriptedPort>();
  slow->push({{orv_ai::ToolCall{"n1", "no_such_tool", Json::object(), {}}}, true});
  agent::Limits brief;
  brief.max_minutes = 1;
  auto timed = drive(slow, false, brief);
  ASSERT_TRUE(test_support::eventually([&] { return !slow->requests().empty(); }, std::chrono::seconds(10)));
  shift = 2;
  slow->release();
  ASSERT_EQ(end_reason(timed), "timeLimit");
  svc().clock = [] { return agent::Clock::now(); };
}

TEST_F(AgentEngine, StopPrecedenceAtTheEnd) {
  open_agent();
  struct Case {
    std::string loop;
    std::optional<std::string> stop;
    std::string want;
  };
  for (const Case& c : {Case{"done", "userStop", "done"}, Case{"repeatedFailure", "appClosing", "appClosing"},
                        Case{"stepLimit", std::nullopt, "stepLimit"}, Case{"timeLimit", "policy", "policy"}}) {
    agent::run::RunArgs args;
    args.service = api->agent();
    args.window = "main";
    args.goal = "g";
    args.port = std::make_shared<ScriptedPort>();
    auto run = agent::run::Run::create(std::move(args));
    {
      std::lock_guard lock(run->st_mu);
      run->st.grants.push_back({"gr_1", "s1", "system_facts", std::nullopt, agent::Clock::now(), 0, 50});
    }
    if (c.stop) run->request_stop(*c.stop);
    run->finish_run(c.loop, std::nullopt);
    EXPECT_EQ(run->snapshot()["endReason"], c.want) << c.loop;
    auto ended = events(run, "ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].contains("summary"));
    auto grants = events(run, "grant");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0]["revokeReason"], "runEnded");
    // A stop after the end records nothing.
    run->request_stop("userStop");
    EXPECT_EQ(run->snapshot()["endReason"], c.want);
  }
}

TEST_F(AgentEngine, ContinueWordsMatchTheirPause) {
  open_agent();
  agent::run::RunArgs args;
  args.service = api->agent();
  args.port = std::make_shared<ScriptedPort>();
  auto run = agent::run::Run::create(std::move(args));
  struct Case {
    std::optional<std::string> pause;
    std::string word;
    std::string code;  // empty: accepted
  };
  for (const Case& c : {Case{std::nullopt, "retry", "notAwaiting"}, Case{"askUser", "resume", "notAwaiting"},
                        Case{"stepLimit", "resume", "invalid"}, Case{"stepLimit", "moreSteps", ""},
                        Case{"connectionLost", "resume", ""}, Case{"providerError", "retry", ""},
                        Case{"failureStreak", "afterFailures", ""}, Case{"approvalExpired", "recheck", ""},
                        Case{"approvalExpired", "retry", "invalid"}}) {
    {
      std::lock_guard lock(run->st_mu);
      run->st.pause = c.pause;
    }
    Json r = run->api_continue(c.word);
    if (c.code.empty()) {
      EXPECT_EQ(r, j(R"({"ok":true})")) << c.word;
    } else {
      EXPECT_EQ(r["error"]["code"], c.code) << c.word;
    }
  }
}

TEST_F(AgentEngine, OldToolOutputsGiveWayToNotesAndBigHistoriesKeepTwoSteps) {
  using agent::run::History;
  using orv_ai::Message;
  using orv_ai::Role;
  const auto en = orv_ai::Lang::en();
  EXPECT_EQ(agent::run::line_count(""), 0u);
  EXPECT_EQ(agent::run::line_count("a\nb"), 2u);
  EXPECT_EQ(agent::run::line_count("a\nb\n"), 2u);
  const std::string note = agent::run::old_output_note(en, "a\nb");
  EXPECT_TRUE(note.starts_with("[earlier output omitted: 2 lines, hash ")) << note;
  const std::string ko = agent::run::old_output_note(orv_ai::Lang::ko(), "a\nb");
  EXPECT_EQ(ko.substr(ko.size() - 13), note.substr(note.size() - 13));

  History h;
  h.emplace_back(0, Message::plain(Role::User, "goal"));
  h.emplace_back(0, Message::tool_result_of("c1", "read_file", "old\noutput", false));
  h.emplace_back(0, Message::plain(Role::User, "<tool_output id=x>old</tool_output>"));
  h.emplace_back(0, Message::plain(Role::User, "<tool_outpu"));
  h.emplace_back(0, Message::plain(Role::Assistant, "<tool_output id=x>kept</tool_output>"));
  h.emplace_back(9, Message::tool_result_of("c2", "read_file", "new", false));
  auto cut = agent::run::trimmed(h, en);
  EXPECT_EQ(cut[1].tool_result->content, agent::run::old_output_note(en, "old\noutput"));
  // The old output is gone from the message's text as well.
  EXPECT_EQ(cut[1].text, cut[1].tool_result->content);
  EXPECT_TRUE(cut[2].text.starts_with("[earlier output omitted: 1 lines"));
  EXPECT_EQ(cut[3].text, "<tool_outpu");
  EXPECT_EQ(cut[4].text, "<tool_output id=x>kept</tool_output>");
  EXPECT_EQ(cut[5].tool_result->content, "new");

  // A tool message carries its output as text and as result: both count.
  History big;
  big.emplace_back(1, Message::tool_result_of("c1", "read_file", std::string(100000, 'x'), false));
  big.emplace_back(4, Message::plain(Role::User, std::string(262144 - 200000, 'u')));
  EXPECT_EQ(agent::run::trimmed(big, en)[0].tool_result->content.size(), 100000u);
  big.emplace_back(4, Message::plain(Role::User, "d"));
  EXPECT_TRUE(agent::run::trimmed(big, en)[0].tool_result->content.starts_with("[earlier"));
}

TEST_F(AgentEngine, TimelineMergesTextOfAStepAndStaysBounded) {
  open_agent();
  agent::run::RunArgs args;
  args.service = api->agent();
  args.port = std::make_shared<ScriptedPort>();
  auto run = agent::run::Run::create(std::move(args));
  EXPECT_EQ(run->snapshot()["lastSeq"], 0);
  {
    std::lock_guard lock(run->st_mu);
    run->emit(run->st, "text", Json{{"text", "a"}});
    run->emit(run->st, "text", Json{{"text", "b"}});
    run->emit(run->st, "notice", Json{{"notice", "x"}, {"message", "m"}});
    run->emit(run->st, "text", Json{{"text", "c"}});
    run->emit(run->st, "budget", Json{{"budget", 1}});
  }
  auto snap = run->snapshot();
  ASSERT_EQ(snap["timeline"].size(), 3u);
  EXPECT_EQ(snap["timeline"][0]["text"], "ab");
  EXPECT_EQ(snap["lastSeq"], 4);
  {
    std::lock_guard lock(run->st_mu);
    for (int i = 0; i < 2000; ++i) run->emit(run->st, "notice", Json{{"message", "n"}});
  }
  snap = run->snapshot();
  // 2,001 entries drop the oldest 500; two more follow.
  EXPECT_EQ(snap["timeline"].size(), 1503u);
  EXPECT_EQ(snap["timeline"][0]["seq"], 502);
  EXPECT_EQ(snap["lastSeq"], 2004);
}

TEST_F(AgentEngine, ASlowCardHookNeverHoldsTheRun) {
  open_agent();
  // A service of its own: the API's agent hands its card hook to the MCP inbox.
  auto own = agent::AgentService::create(api->ai(), nullptr, api->guard());
  std::atomic<int> calls{0};
  // The hook returns only once the test has seen the run end; a run that
  // waited for it would keep the test from ever getting there.
  std::binary_semaphore release(0);
  std::atomic<bool> held_out{false};
  own->set_card_hook([&](std::string_view kind, const Json& payload) {
    EXPECT_EQ(kind, "ended");
    EXPECT_TRUE(payload.contains("seq"));
    calls += 1;
    if (!release.try_acquire_for(std::chrono::seconds(30))) held_out = true;
  });
  auto port = std::make_shared<ScriptedPort>();
  port->say("bye");
  auto run = drive(port, false, {}, own);
  EXPECT_TRUE(ended(run));
  release.release();
  run->snapshot();
  own->drain_events();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(held_out.load());
  own->shutdown();
}

}  // namespace
}  // namespace aitest

namespace aitest {
namespace {

class AgentCardRoad : public AgentApi {
 protected:
  std::shared_ptr<agent::run::Run> quiet_run(std::string grade = "dev") {
    agent::run::RunArgs args;
    args.service = api->agent();
    args.window = "main";
    args.goal = "g";
    agent::run::Srv s1;
    s1.alias = "s1";
    s1.session_id = "sess-1";
    s1.name = "web";
    s1.grade = std::move(grade);
    agent::run::Srv s2 = s1;
    s2.alias = "s2";
    args.servers = {s1, s2};
    args.port = std::make_shared<ScriptedPort>();
    return agent::run::Run::create(std::move(args));
  }
  static agent::run::Srv server_of(const std::shared_ptr<agent::run::Run>& run, std::size_t i = 0) {
    std::lock_guard lock(run->st_mu);
    return run->st.servers[i];
  }
  Json card(const std::shared_ptr<agent::run::Run>& run, std::string tool, std::string kind,
            std::optional<std::string> path, std::optional<std::string> original = std::nullopt,
            std::optional<std::string> script = std::nullopt, std::size_t server = 0) {
    orv_api::guard::GuardDecision clean;
    clean.check_id = "chk";
    return run->build_proposal("tc1", tool, server_of(run, server), kind, "cmd", script, original,
                               Json{{"path", path ? Json(*path) : Json(nullptr)}, {"bogus", 1}}, clean, false, false,
                               false, path);
  }
};

TEST_F(AgentCardRoad, TheCardsDelayOfferAndKeys) {
  open_agent();
  auto run = quiet_run();
  Json facts = card(run, "system_facts", "read", std::nullopt);
  EXPECT_EQ(facts["approveDelayMs"], 0);
  EXPECT_EQ(facts["grantOffer"], j(R"({"scopeDir":null,"maxUses":50,"maxMinutes":10})"));
  EXPECT_EQ(facts["args"], j(R"({"path":null,"server":"s1"})"));
  EXPECT_EQ(facts["flags"]["otherServers"], j(R"(["s2"])"));
  EXPECT_FALSE(facts.contains("script"));
  EXPECT_EQ(card(run, "read_file", "read", "/var/log/syslog")["grantOffer"]["scopeDir"], "/var/log");
  EXPECT_EQ(card(run, "read_file", "read", "relative/file")["grantOffer"], nullptr);
  Json root = card(run, "list_dir", "read", "/");
  EXPECT_EQ(root["grantOffer"], nullptr);
  EXPECT_FALSE(root.contains("grantDeniedReason"));
  Json edited = card(run, "run_command", "write", std::nullopt, "old cmd");
  EXPECT_EQ(edited["approveDelayMs"], 600);
  EXPECT_EQ(edited["originalCommand"], "old cmd");
  EXPECT_EQ(edited["grantDeniedReason"], "Commands the AI writes itself need approval every time.");
  EXPECT_EQ(card(run, "read_file", "read", "/etc/x", std::nullopt, "cmd")["script"], Json());
  EXPECT_EQ(card(run, "read_file", "read", "/etc/x", std::nullopt, "other")["script"], "other");
  auto prod = quiet_run("prod");
  EXPECT_EQ(card(prod, "run_command", "write", std::nullopt, "old")["approveDelayMs"], 1500);
  EXPECT_EQ(card(prod, "read_file", "read", "/var/log/a")["grantOffer"], nullptr);
}

TEST_F(AgentCardRoad, GrantsCoverLikeReadsInTheirScopeUntilTheyExpireOrRunOut) {
  open_agent();
  std::atomic<std::int64_t> shift{0};
  svc().clock = [&] { return agent::Clock::now() + std::chrono::seconds(shift.load()); };
  auto run = quiet_run();
  orv_api::guard::GuardDecision clean;
  const auto now = svc().clock();
  {
    std::lock_guard lock(run->st_mu);
    run->st.grants.push_back({"gr_a", "s1", "read_file", "/var/log", now + std::chrono::seconds(600), 0, 50});
    run->st.grants.push_back({"gr_b", "s1", "read_file", "/var", now + std::chrono::seconds(900), 0, 50});
    run->st.grants.push_back({"gr_c", "s1", "system_facts", std::nullopt, now + std::chrono::seconds(600), 0, 50});
  }
  auto match = [&](std::string tool, std::optional<std::string> path, std::size_t server = 0) {
    Json c = card(run, tool, "read", path, std::nullopt, std::nullopt, server);
    return run->matching_grant(c, tool, server == 0 ? "s1" : "s2", path, clean).value_or("none");
  };
  EXPECT_EQ(match("read_file", "/var/log/syslog"), "gr_a");
  EXPECT_EQ(match("read_file", "/var/lib/x"), "gr_b");
  EXPECT_EQ(match("read_file", "/etc/passwd"), "none");
  EXPECT_EQ(match("read_file", "/var/log/syslog", 1), "none");
  EXPECT_EQ(match("list_dir", "/var/log"), "none");
  EXPECT_EQ(match("system_facts", std::nullopt), "gr_c");
  orv_api::guard::GuardDecision asks;
  asks.needs_human = true;
  Json c = card(run, "read_file", "read", "/var/log/a");
  EXPECT_FALSE(run->matching_grant(c, "read_file", "s1", "/var/log/a", asks));
  shift = 700;
  EXPECT_EQ(match("read_file", "/var/log/syslog"), "gr_b");
  auto revoked = events(run, "grant");
  ASSERT_EQ(revoked.size(), 2u);
  EXPECT_EQ(revoked[0]["revokedGrantId"], "gr_a");
  EXPECT_EQ(revoked[1]["revokedGrantId"], "gr_c");
  EXPECT_EQ(revoked[0]["revokeReason"], "expired");
  EXPECT_EQ(run->api_revoke_grant("gr_b"), j(R"({"ok":true})"));
  EXPECT_EQ(run->api_revoke_grant("gr_b")["error"]["code"], "unknown");
  svc().clock = [] { return agent::Clock::now(); };
}

TEST_F(AgentCardRoad, ApprovalsAreCheckedAgainstTheCardAndItsTicket) {
  open_agent();
  auto run = quiet_run();
  orv_api::guard::GuardRequest request;
  request.command = "ls /var/log";
  request.actor.kind = orv_api::guard::ActorKind::Agent;
  request.context.session_id = "sess-1";
  request.context.source = orv_guard::model::Source::Agent;
  const auto decision = api->guard()->check(request);
  Json c = card(run, "list_dir", "read", "/var/log");
  auto open_card = [&](bool sensitive_allowable) {
    agent::run::Pending p;
    p.tool_call_id = "tc1";
    p.tool = "list_dir";
    p.command = "ls /var/log";
    p.digest = "d1";
    p.check_id = decision.check_id;
    p.card = c;
    p.card["args"]["path"] = "/var/log";
    p.kind = "read";
    p.grant_offered = true;
    p.sensitive_allowable = sensitive_allowable;
    std::lock_guard lock(run->st_mu);
    run->st.card = p;
  };
  struct Case {
    std::string call;
    std::string digest;
    bool consent;
    std::optional<std::optional<std::string>> grant;
    bool sensitive;
    std::string code;
  };
  const std::string id = decision.check_id;
  for (const Case& k : std::vector<Case>{
           {"tc2", "d1", false, std::nullopt, false, "notAwaiting"},
           {"tc1", "d2", false, std::nullopt, false, "mismatch"},
           {"tc1", "d1", false, std::nullopt, true, "sensitiveRefused"},
           {"tc1", "d1", false, std::optional<std::string>("/"), false, "grantRefused"},
           {"tc1", "d1", false, std::optional<std::string>("/etc"), false, "grantRefused"},
           {"tc1", "d1", false, std::optional<std::string>(), false, "grantRefused"},
           {"tc1", "d1", true, std::optional<std::string>("/var/"), true, ""},
       }) {
    open_card(k.sensitive);
    Json r = run->api_approve(k.call, k.digest, id, k.consent, k.grant);
    if (k.code.empty()) {
      EXPECT_EQ(r, j(R"({"ok":true})"));
    } else {
      EXPECT_EQ(r["error"]["code"], k.code) << k.call << " " << k.digest;
    }
  }
  {
    std::lock_guard lock(run->st_mu);
    ASSERT_TRUE(run->st.card->decision);
    EXPECT_EQ(*run->st.card->decision->grant, std::optional<std::string>("/var"));
  }
  EXPECT_EQ(run->snapshot()["openProposal"], nullptr);
  EXPECT_EQ(run->api_approve("tc1", "d1", id, true, std::nullopt)["error"]["code"], "notAwaiting");
  EXPECT_EQ(run->api_deny("tc1", std::nullopt)["error"]["code"], "notAwaiting");
  open_card(false);
  api->guard()->discard(id);
  EXPECT_EQ(run->api_approve("tc1", "d1", id, false, std::nullopt)["error"]["code"], "guardDenied");
  EXPECT_EQ(run->api_deny("tc1", std::string(1200, ' ')), j(R"({"ok":true})"));
  {
    std::lock_guard lock(run->st_mu);
    EXPECT_FALSE(run->st.card->decision->note);
  }
}

TEST_F(AgentEngine, TheAgentsCardsWaitInTheMcpInboxUntilDecided) {
  open_agent();
  agent::run::RunArgs args;
  args.service = api->agent();
  args.window = "main";
  args.goal = "g";
  args.port = std::make_shared<ScriptedPort>();
  auto run = agent::run::Run::create(std::move(args));
  auto builtin = [&] {
    api->agent()->drain_events();
    auto held = api->mcp()->lock();
    return api->mcp()->state().inbox.builtin.size();
  };
  {
    std::lock_guard lock(run->st_mu);
    run->emit(run->st, "proposal", Json{{"proposal", {{"toolCallId", "c1"}, {"tool", "system_facts"}}}});
  }
  EXPECT_EQ(builtin(), 1u);
  {
    std::lock_guard lock(run->st_mu);
    run->emit(run->st, "decision", Json{{"toolCallId", "c1"}, {"decision", "approve"}});
  }
  EXPECT_EQ(builtin(), 0u);
}

}  // namespace
}  // namespace aitest
