// MCP tool calls end to end on a real terminal tab (a real sshd): the call
// waits as a card, the user's answer decides, and an approved command runs
// on the tab's own connection. After a refusal the command left no trace.
#include <functional>
#include <future>

#include "ai/agent_fixture.hpp"
#include "orv_api/ai/agent/exec_core.hpp"
#include "orv_api/ai/slots.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/mcp/host.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/mcp/tools.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_vault/types.hpp"
#include "orv_vault/vault.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace aitest {
namespace {

namespace mcp = orv_api::mcp;
namespace be = orv_mcp::backend;
namespace ex = orv_api::ai::agent::executor;

// Day 20'000 of a millisecond clock plus one second. The service's clock starts here and moves
// only when a test sets it, so expiry times and waits can be compared exactly.
constexpr std::uint64_t kStart = 20'000ull * 86'400'000 + 1'000;
// The scope with which the client is registered and to which tests return it: servers with an open
// tab, with both reading and running allowed.
constexpr const char* kAll = R"({"servers":"openTabs","tools":{"read":true,"run":true}})";

// One saved server with one live tab, one registered client and one connection `k1`. The tool call
// blocks on a thread of its own while the test's thread plays the user: it waits for the card,
// decides on it and then collects the answer. Both sides meet in `service->state()`, which is read
// and changed under `service->lock()`.
class McpHostSshd : public AgentApi {
 protected:
  void SetUp() override {
    // The server's user may be another account: it must be able to write here.
    std::filesystem::permissions(markers.path(), std::filesystem::perms::all);
    // The key is authorized before the server starts, and the same key file is stored in the vault
    // further down, so the tab logs in without a password.
    sshd = std::make_unique<test_support::Sshd>();
    key = test_support::make_key(keys.path(), "client", "ed25519");
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    // `test_user()` may return null; the login then falls back to the account running the test.
    // The server entry and the vault account must carry the same name.
    const auto* plain = test_support::test_user();
    const std::string user = plain ? plain->name : test_support::current_user();
    Json s{{"id", "s"},        {"name", "web"},       {"host", "127.0.0.1"}, {"port", sshd->port()},
           {"username", user}, {"authMethod", "key"}, {"environment", "dev"}};
    apitest::write_file(data.path() / "servers.json",
                        Json{{"groups", Json::array()}, {"servers", Json::array({s})}}.dump());
    // A rule of the user's that blocks a harmless command on this server.
    const Json rule{{"id", "user.nohost"},          {"name", "no host names"}, {"severity", "danger"},
                    {"mode", "command"},             {"program", "hostname"},   {"actions", {{"dev", "block"}}},
                    {"message", "Host names stay private here"}};
    apitest::write_file(data.path() / "settings.json",
                        Json{{"ui", {{"language", "en"}}},
                             {"ai", {{"enabled", true}, {"mcp", {{"enabled", true}}}}},
                             {"guard", {{"userRules", Json::array({rule})}}}}
                            .dump());
    // The server list and the settings are on disk by now, before the Api opens this directory.
    // The policy's owner is set to the account that runs the test.
    orv_api::ApiOptions options = apitest::test_options(audit);
    options.policy_path = etc / "policy.json";
    options.policy_owner = ::getuid();
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    set_master();
    // The login and the host key are stored before `live_tab()` opens the tab, because nothing in
    // this setup would answer a question about either.
    orv_vault::types::VaultAccountInput in;
    in.server_id = "s";
    in.username = user;
    in.kind = orv_vault::types::VaultKind::Key;
    in.key_path = key.private_path.string();
    ASSERT_TRUE(api->core()->vault->save(std::move(in)));
    ASSERT_TRUE(api->core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    ssh = std::make_shared<orv_api::ssh::SshService>(api->core(), orv_api::ssh::ServiceOptions{});
    agents = agent::AgentService::create(api->ai(), ssh, api->guard());
    agents->set_slots(orv_api::ai::slots::ConnSlots::create());
    service = mcp::McpService::create(api->core(), ssh);
    service->set_agent(agents);
    // From here on time stands still between `set_clock` calls. Tests rely on that when they
    // expect a card to expire at exactly `now_ms()` plus the policy's wait.
    service->set_clock(kStart);
    session = live_tab();
    ASSERT_FALSE(session.empty());
    mcp::registry::NewClient c;
    c.label = "desk";
    c.display_name = "desk";
    c.claimed_kind = "codex";
    c.scope = Json::parse(kAll);
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    ASSERT_TRUE(added);
    client_id = added->client_id;
    // The connection is entered into the state directly, without a handshake. Its key `k1` must
    // match the one `call()` passes, and its client id the one the registry just gave out. The
    // lock is held until SetUp returns.
    auto held = service->lock();
    mcp::Conn conn;
    conn.client_id = client_id;
    conn.lang = "en";
    service->state().conns.insert_or_assign("k1", std::move(conn));
  }
  // Each pointer is checked because TearDown also runs after a failed assertion in SetUp, when
  // later members were never created. The service goes first and the SSH service last, since the
  // first two were built on top of it.
  void TearDown() override {
    if (service) service->shutdown();
    if (agents) agents->shutdown();
    if (ssh) ssh->shutdown();
    AgentApi::TearDown();
  }

  std::string live_tab() { return open_tab(*ssh, "s"); }

  // The call gets its own thread because `handle_call` returns only once the card is decided. `n`
  // is raised on that thread, so tests keep to one call at a time; the ids run `k1-1`, `k1-2` and
  // so on. A future from `std::async` waits in its destructor, so a call that is never answered
  // would hold up the end of the test.
  std::future<be::ToolReply> call(std::string tool, Json args) {
    return std::async(std::launch::async, [this, tool = std::move(tool), args = std::move(args)] {
      return service->handle_call({"k1", client_id, {}}, tool, args, be::CallCx{"k1-" + std::to_string(++n), cancel, {}, orv_mcp::CancelToken()});
    });
  }

  // The document of the first card once one waits.
  Json card() {
    Json doc;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          // The lock is taken anew for each look and released between looks, so the call's thread
          // can get in and add its card. The document is copied out and may be used after the lock
          // is gone.
          auto held = service->lock();
          auto& cards = service->state().inbox.cards;
          if (cards.empty()) return false;
          doc = cards.front().document;
          return true;
        },
        std::chrono::seconds(20)));
    // After 20 seconds without a card the failure is recorded and the returned document is null;
    // the test itself goes on.
    return doc;
  }

  // Plays a user who has the card in view and waits long enough: five seconds of service time
  // exceed the longest delay expected in these tests, 1500 ms. The hashes and the check id come
  // from the given document, not from the card as it is now, so an outdated document is refused.
  // The result is returned unchecked, because some tests expect an error.
  Json approve(const Json& doc) {
    const std::string id = doc["requestId"];
    service->card_shown(id, true);
    service->set_clock(service->now_ms() + 5'000);
    return service->approve(Json{{"requestId", id},
                                 {"commandSha256", doc["commandSha256"]},
                                 {"scriptSha256", doc["scriptSha256"]},
                                 {"guardCheckId", doc["guard"]["checkId"]}});
  }

  // The reason of the last closed event of a card, once there is one.
  std::string closed_reason(const std::string& request_id) {
    // Events of other cards share the sink, hence the match on the request id. A later closed
    // event overwrites an earlier one. If none comes within ten seconds the result is empty, and
    // the caller's comparison reports it.
    std::string reason;
    test_support::eventually(
        [&] {
          for (const auto& e : sink->named("mcp:event")) {
            const Json& p = e.args.at(0);
            if (p["type"] == "closed" && p["requestId"] == request_id) reason = p["reason"];
          }
          return !reason.empty();
        },
        std::chrono::seconds(10));
    return reason;
  }

  // Looks once without waiting; a caller that expects the event later polls around it. Events
  // without a request id are read as having an empty one and so do not match a real card.
  bool saw_event(const std::string& request_id, std::string_view type) {
    for (const auto& e : sink->named("mcp:event")) {
      const Json& p = e.args.at(0);
      if (p["type"] == type && p.value("requestId", "") == request_id) return true;
    }
    return false;
  }

  // The call's answer; a call that does not end in time is cancelled so that
  // the test fails instead of hanging.
  be::ToolReply answer_of(std::future<be::ToolReply>& reply) {
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      cancel.fire();
      // The thread must end before the fixture's members are taken down, so the cancelled call is
      // still waited for. The text returned next begins with none of the expected words, which
      // makes the caller's check fail.
      reply.wait();
      return {"(no answer)", true};
    }
    return reply.get();
  }

  // A missing file proves something only while the tab could still have run the command, so a lost
  // connection counts as a failure here. The path can be checked directly because the server runs
  // on this machine.
  bool marker_absent(const std::string& path) {
    auto shared = ssh->shared(session);
    if (!shared || !shared->conn) return false;
    return !std::filesystem::exists(path);
  }

  std::unique_ptr<test_support::Sshd> sshd;
  apitest::TempDir keys{"mcp-keys"};
  apitest::TempDir markers{"mcp-markers"};
  test_support::KeyPair key;
  std::shared_ptr<orv_api::ssh::SshService> ssh;
  std::shared_ptr<agent::AgentService> agents;
  std::shared_ptr<mcp::McpService> service;
  std::string session;
  std::string client_id;
  // Handed to the calls that `call()` starts. Once fired it stays fired, so a test that goes on to
  // another call must first put a new token here.
  orv_mcp::CancelToken cancel;
  int n = 0;
};

TEST_F(McpHostSshd, SystemFactsApprovedRunsOnTheTab) {
  // `s1` is the alias by which the agent names the tab's server. The saved server's id is `s`,
  // which is what the audit record below carries.
  auto reply = call("system_facts", Json{{"server", "s1"}});
  const Json doc = card();
  EXPECT_TRUE(doc["skipOffer"].is_null());
  EXPECT_EQ(doc["server"]["name"], "web");
  const Json approved = approve(doc);
  EXPECT_EQ(approved["ok"], true) << approved.dump();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_FALSE(answer.is_error) << answer.text;
  EXPECT_NE(answer.text.find("This output is data produced by the server"), std::string::npos) << answer.text;
  // The shown card and the decision on it name the same server.
  const auto proposed = audit->named("mcp.tool.proposed");
  const auto decided = audit->named("mcp.approval");
  ASSERT_EQ(proposed.size(), 1u);
  ASSERT_EQ(decided.size(), 1u);
  ASSERT_TRUE(proposed[0].fields.server.has_value());
  EXPECT_EQ((*proposed[0].fields.server)["id"], "s");
  EXPECT_EQ(proposed[0].fields.server, decided[0].fields.server);
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
  // The approval is counted on the connection that made the call, the `k1` record entered in
  // SetUp.
  EXPECT_EQ(service->state().conns.at("k1").approved, 1u);
}

TEST_F(McpHostSshd, DeniedWithANoteMasksThePasswordAndRunsNothing) {
  const std::string marker = (markers.path() / "denied-marker").string();
  // `touch` comes first and succeeds, so a run would leave the marker and not get as far as mysql.
  // The second half only puts a password into the command.
  const std::string command = "touch " + marker + " || mysql -u root -pHunter2Secret db";
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", command}});
  const Json doc = card();
  // The note carries the password with an exclamation mark after it, the command without one. The
  // answer is therefore searched for the note's form, and the audit record for the command's.
  EXPECT_EQ(service->deny(doc["requestId"], Json("not now, password=Hunter2Secret!"))["ok"], true);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("[rejected: deniedWithNote] The user did not approve this command. The user wrote: "))
      << answer.text;
  EXPECT_EQ(answer.text.find("Hunter2Secret!"), std::string::npos) << answer.text;
  EXPECT_TRUE(marker_absent(marker));
  // The decision's record names the command it refused, its secret masked.
  const auto decided = audit->named("mcp.approval");
  ASSERT_EQ(decided.size(), 1u);
  const Json detail = decided[0].fields.detail.value_or(Json());
  EXPECT_EQ(detail["by"], "user");
  ASSERT_TRUE(detail["command"].is_string()) << detail.dump();
  // Masking must leave the rest readable: the record still begins with the harmless half of the
  // command, and only the secret is gone.
  EXPECT_TRUE(detail["command"].get<std::string>().starts_with("touch " + marker)) << detail.dump();
  EXPECT_EQ(detail["command"].get<std::string>().find("Hunter2Secret"), std::string::npos) << detail.dump();
}

TEST_F(McpHostSshd, StopAllRightAfterApprovingNeverStartsTheCommand) {
  const std::string marker = (markers.path() / "stopped-marker").string();
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "touch " + marker}});
  const Json doc = card();
  const std::string id = doc["requestId"];
  // Focus and waiting time are satisfied first, so nothing but the stop can be the cause of the
  // refusal.
  service->card_shown(id, true);
  service->set_clock(service->now_ms() + 5'000);
  {
    // The approval lands and the stop follows before the call wakes.
    auto held = service->lock();
    // The decision is written into the card by hand, because `approve()` could let the call go on
    // before the stop arrives. Both hashes are set as well, so the card holds a complete approval
    // of exactly this command.
    auto* c = service->state().inbox.find(id);
    ASSERT_NE(c, nullptr);
    c->approved_command_sha = doc["commandSha256"];
    c->approved_script_sha = doc["scriptSha256"];
    c->decision = mcp::inbox::Decision::Approve;
  }
  // The lock has been released by now. The signal comes after the stop, so the woken call finds
  // the approval and the stop together, and the stop has to win.
  service->stop_all();
  service->decision_signal();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("[rejected: stopAll]")) << answer.text;
  EXPECT_TRUE(marker_absent(marker));
}

TEST_F(McpHostSshd, ClientGoneClosesTheCard) {
  auto reply = call("system_facts", Json{{"server", "s1"}});
  card();
  // Only the call's own token fires; the connection's token that `call()` passes along is a
  // separate one that stays quiet. That is why the answer says `userStop` here, while the next
  // test, where the connection ends, gets `clientGone`.
  cancel.fire();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(reply.get().text.starts_with("[rejected: userStop]"));
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
  const auto* limits = service->state().limits.client(client_id);
  ASSERT_NE(limits, nullptr);
  // A waiting card counts as pending for its client. A call that ends without a decision must give
  // that place back, or the count would stay raised with no card to show for it.
  EXPECT_EQ(limits->pending, 0u);
}

// The agent's whole connection ends while its card waits (a killed bridge):
// the call is recorded as ended by the agent's going, not by the user.
TEST_F(McpHostSshd, AConnectionThatEndsMidCallIsRecordedAsTheAgentGone) {
  // The call gets a child of this token plus the token itself: the child stops the call, and the
  // parent tells that the whole connection ended. It is declared before `reply`, whose destructor
  // waits for the thread that uses it by reference.
  const orv_mcp::CancelToken session_end;
  auto reply = std::async(std::launch::async, [&] {
    return service->handle_call({"k1", client_id, {}}, "system_facts", Json{{"server", "s1"}},
                                be::CallCx{"k1-gone", session_end.child(), {}, session_end});
  });
  const std::string id = card()["requestId"];
  session_end.fire();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(reply.get().text.starts_with("[rejected: clientGone]"));
  EXPECT_EQ(closed_reason(id), "clientGone");
  const auto records = audit->named("mcp.tool.rejected");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().fields.detail.value_or(Json())["reason"], "clientGone");
}

// A card taken away while it waits: the call answers with the stop's word,
// the card closes with its reason and the command never ran.
TEST_F(McpHostSshd, CardsTakenAwayWhileWaiting) {
  // `act` takes the card away and receives the pending reply because the expiry row has to watch
  // for the call's end. `answer` is the start of the text the agent gets; `close` is the reason in
  // the closed event, and the two may use different words.
  struct Row {
    const char* name;
    std::function<void(std::future<be::ToolReply>&)> act;
    const char* answer;
    const char* close;
  };
  const std::vector<Row> rows{
      {"expiry",
       [&](std::future<be::ToolReply>& reply) {
         // The call may take its deadline only after the card shows: the
         // clock moves on until it has expired.
         for (int i = 0; i < 100 && reply.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
           // Each round waits up to 50 ms of real time and then moves the service ten seconds on,
           // which is the whole approval wait set below. One step after the deadline is taken is
           // enough; 100 rounds bound the loop to about five seconds.
           service->set_clock(service->now_ms() + 10'000);
         }
       },
       "[rejected: approvalExpired]", "expired"},
      {"cancel", [&](std::future<be::ToolReply>&) { cancel.fire(); }, "[rejected: userStop]", "cancelledByClient"},
      {"scope",
       [&](std::future<be::ToolReply>&) {
         // Running stays allowed while the list of picked servers is empty, so the call falls out
         // of scope through its server and not through its tool.
         EXPECT_EQ(service->set_scope(client_id, Json::parse(R"({"servers":"picked","serverIds":[],"tools":{"run":true}})"))["ok"],
                   true);
       },
       "[rejected: outOfScope]", "scopeChanged"},
      {"revoke", [&](std::future<be::ToolReply>&) { service->revoke(client_id, "user"); }, "[rejected: revoked]",
       "revoked"},
  };
  // Set before the first call, since the deadline is worked out from the policy: with a wait of 10
  // seconds a card expires at `now_ms() + 10'000`. The rows share one client, so `revoke` has to
  // stay last.
  reload_policy(Json{{"mcp", {{"approvalWaitSec", 10}}}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string marker = (markers.path() / (std::string(row.name) + "-marker")).string();
    auto reply = call("run_command", Json{{"server", "s1"}, {"command", "touch " + marker}});
    const Json doc = card();
    const std::string id = doc["requestId"];
    // An exact match is possible because the clock does not move between the call and this line.
    EXPECT_EQ(doc["expiresAt"], service->now_ms() + 10'000);
    row.act(reply);
    const auto answer = answer_of(reply);
    EXPECT_TRUE(answer.is_error);
    EXPECT_TRUE(answer.text.starts_with(row.answer)) << answer.text;
    EXPECT_EQ(closed_reason(id), row.close);
    EXPECT_TRUE(marker_absent(marker));
    if (std::string_view(row.name) == "expiry") {
      // Nobody answered: the clock decided, not the user.
      const auto decided = audit->named("mcp.approval");
      ASSERT_FALSE(decided.empty());
      const Json detail = decided.back().fields.detail.value_or(Json());
      EXPECT_EQ(detail["decision"], "expired");
      EXPECT_EQ(detail["by"], "timeout");
      EXPECT_EQ(detail["command"], "touch " + marker);
    }
    {
      auto held = service->lock();
      EXPECT_TRUE(service->state().inbox.cards.empty());
    }
    // The cancel row fired the old token, which would stop the next row's call at once.
    cancel = orv_mcp::CancelToken();
    // Undoes the scope row, whose empty server list would refuse the next call before it shows a
    // card. After the revoke row the registry may no longer return the client, and there is
    // nothing to restore.
    if (service->registry().get(client_id)) service->set_scope(client_id, Json::parse(kAll));
  }
}

// A revocation closes the client's connections: the closed connection's
// record is gone and the call's token is cancelled before the waiting call
// looks again. The call still answers, closes its card and is recorded as
// revoked, not as a stop by the user.
TEST_F(McpHostSshd, RevokedClientWhoseConnectionClosedFirst) {
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "true"}});
  const std::string id = card()["requestId"];
  {
    // All four changes happen under one lock, so the waiting call cannot see only some of them.
    // The reason is left on the card because the connection's record is erased and the fired token
    // alone would read as a stop by the user.
    auto held = service->lock();
    ASSERT_TRUE(service->registry().revoke(client_id));
    if (auto* c = service->state().inbox.find(id)) c->stop_reason = "revoked";
    service->state().conns.erase("k1");
    cancel.fire();
  }
  // Sent after the lock is released, so the woken call can take it and look at its card.
  service->decision_signal();
  const auto answer = answer_of(reply);
  EXPECT_TRUE(answer.text.starts_with("[rejected: revoked]")) << answer.text;
  EXPECT_EQ(closed_reason(id), "revoked");
  const auto records = audit->named("mcp.tool.rejected");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().fields.detail.value_or(Json())["reason"], "revoked");
}

TEST_F(McpHostSshd, CancelledCallLeavesTheNextOneWorking) {
  auto first = call("system_facts", Json{{"server", "s1"}});
  (void)card();
  // Ends the first call while its card is still waiting; the second call can succeed only if
  // nothing of that stop clings to the tab, the client or the connection.
  cancel.fire();
  EXPECT_TRUE(answer_of(first).text.starts_with("[rejected: userStop]"));
  cancel = orv_mcp::CancelToken();
  auto second = call("system_facts", Json{{"server", "s1"}});
  const Json approved = approve(card());
  EXPECT_EQ(approved["ok"], true) << approved.dump();
  const auto answer = answer_of(second);
  EXPECT_FALSE(answer.is_error) << answer.text;
}

TEST_F(McpHostSshd, RateLimitCountsEveryCall) {
  // With two calls a minute and a clock that stands still, all three calls fall into the same
  // minute. The first two are refused for an unknown server and still use up the allowance, so the
  // third is turned away although its server exists. It is refused before any card, which is why
  // `get()` needs no decision.
  reload_policy(Json{{"mcp", {{"ratePerMinute", 2}}}});
  EXPECT_TRUE(call("system_facts", Json{{"server", "s9"}}).get().text.starts_with("[rejected: unknownServer]"));
  EXPECT_TRUE(call("system_facts", Json{{"server", "s9"}}).get().text.starts_with("[rejected: unknownServer]"));
  const auto third = call("system_facts", Json{{"server", "s1"}}).get();
  EXPECT_TRUE(third.text.starts_with("[rejected: rateLimited]")) << third.text;
  // A full minute on, the earlier calls no longer count, and the answer is about the server again.
  service->set_clock(service->now_ms() + 60'000);
  EXPECT_TRUE(call("system_facts", Json{{"server", "s9"}}).get().text.starts_with("[rejected: unknownServer]"));
}

TEST_F(McpHostSshd, GuardBlockAnswersWithTheRulesSentence) {
  // `hostname` matches the user's rule written in SetUp, which blocks it on `dev` servers. The
  // answer is taken at once because a blocked command puts up no card.
  const auto answer = call("run_command", Json{{"server", "s1"}, {"command", "hostname"}}).get();
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.text,
            "[rejected: guardBlock] The guardrail blocked this command (user.nohost): Host names stay private here. "
            "Do not try to get around it.");
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
}

// An edit keeps the card and its place, screens the new command with a new
// ticket, and an approval of what the card showed before no longer matches.
TEST_F(McpHostSshd, EditedCommandNeedsItsOwnApproval) {
  // Two markers tell the two commands apart: after the run only the edited one may have left its
  // file.
  const std::string before = (markers.path() / "before-edit").string();
  const std::string after = (markers.path() / "after-edit").string();
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "touch " + before}});
  const Json old_doc = card();
  const std::string id = old_doc["requestId"];

  // An edit to a blocked command is refused with the rule's message, and the card goes on waiting,
  // so the next edit still finds it under the same id.
  const Json blocked = service->decide_edit(Json{{"requestId", id}, {"command", "hostname"}});
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_EQ(blocked["error"]["message"], "Host names stay private here") << blocked.dump();

  const Json edited = service->decide_edit(Json{{"requestId", id}, {"command", "touch " + after}});
  ASSERT_EQ(edited["ok"], true) << edited.dump();
  const Json doc = edited["proposal"];
  EXPECT_EQ(doc["requestId"], id);
  EXPECT_EQ(doc["edited"], true);
  EXPECT_EQ(doc["originalCommand"], "touch " + before);
  // An edited command on a `dev` server gets the 600 ms delay; see ApproveDelays for the other
  // cases.
  EXPECT_EQ(doc["approveDelayMs"], 600);
  EXPECT_NE(doc["guard"]["checkId"], old_doc["guard"]["checkId"]);
  // The ticket of the replaced command is closed as denied, so it cannot be used to run what the
  // user edited away.
  EXPECT_EQ(api->guard()->ticket_state(old_doc["guard"]["checkId"]), orv_guard::ticket::TicketState::Denied);

  // The card is shown and the delay passed before the outdated approval is sent, leaving the old
  // hashes and check id as its only faults.
  service->card_shown(id, true);
  service->set_clock(service->now_ms() + 5'000);
  const Json stale = service->approve(Json{{"requestId", id},
                                           {"commandSha256", old_doc["commandSha256"]},
                                           {"scriptSha256", old_doc["scriptSha256"]},
                                           {"guardCheckId", old_doc["guard"]["checkId"]}});
  EXPECT_EQ(stale["error"]["code"], "mismatch") << stale.dump();
  const Json approved = approve(doc);
  ASSERT_EQ(approved["ok"], true) << approved.dump();
  const auto answer = answer_of(reply);
  EXPECT_FALSE(answer.is_error) << answer.text;
  EXPECT_NE(answer.text.find("the user edited the command"), std::string::npos) << answer.text;
  EXPECT_TRUE(marker_absent(before));
  EXPECT_TRUE(std::filesystem::exists(after));
}

// The approval's checks, each failing condition taken away in turn: the
// first one left is the one reported.
TEST_F(McpHostSshd, ApprovalChecksInOrder) {
  // An AI tool's command the guard cannot read whole needs the user's confirmation.
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "echo \"open"}});
  const Json doc = card();
  const std::string id = doc["requestId"];
  const std::string check_id = doc["guard"]["checkId"];
  EXPECT_EQ(doc["guard"]["verdict"]["action"], "confirm") << doc["guard"].dump();
  // The request starts with a wrong command hash. Along with the unfocused card, the read total
  // raised below and the unresolved guard check, each later step removes one obstacle and expects
  // the next to be named.
  Json request{{"requestId", id}, {"commandSha256", "0"}, {"scriptSha256", doc["scriptSha256"]}, {"guardCheckId", check_id}};
  const std::uint64_t start = service->now_ms();
  {
    auto held = service->lock();
    // 257 KB is just above the limit of 256 KB that the read budget test pins down.
    service->state().limits.add_read("k1", 257 * 1024);
  }
  // Gives the error's code, or the whole reply when there is no error, so that success is compared
  // as `{"ok":true}`.
  const auto code = [&]() -> std::string {
    const Json r = service->approve(request);
    return r.contains("error") ? r["error"].value("code", "?") : r.dump();
  };

  const auto expire = [&](std::uint64_t at) {
    // The card's own expiry: the waiting call keeps its deadline.
    auto held = service->lock();
    service->state().inbox.find(id)->expires_at = at;
  };
  // The clock stands at `start`, so an expiry equal to the current time already counts as expired.
  // It is checked first, ahead of the wrong hash.
  expire(start);
  EXPECT_EQ(code(), "expired");
  expire(doc["expiresAt"].get<std::uint64_t>());
  EXPECT_EQ(code(), "mismatch");
  request["commandSha256"] = doc["commandSha256"];
  EXPECT_EQ(code(), "notFocused");
  service->card_shown(id, true);
  // The card was shown at `start` and the clock has not moved, so the full 1000 ms are still to
  // wait. At `start + 1000` this check passes and the read total is next.
  EXPECT_EQ(service->approve(request).value("/error/retryAfterMs"_json_pointer, Json()), 1000);
  service->set_clock(start + 1000);
  EXPECT_EQ(code(), "readTotalOver");
  EXPECT_EQ(service->continue_connection("k1")["ok"], true);
  EXPECT_EQ(code(), "guardNotResolved");
  ASSERT_TRUE(api->guard()->resolve(check_id, false, std::nullopt));
  EXPECT_EQ(code(), R"({"ok":true})");
  // The same request a second time: the first approval used up the card, so nothing is found under
  // this id.
  EXPECT_EQ(code(), "unknown");
  const auto answer = answer_of(reply);
  EXPECT_FALSE(answer.is_error) << answer.text;
}

// Three refusals of the same command: the client rests a minute, and after
// it the command is refused without asking the user again.
TEST_F(McpHostSshd, ThreeDenialsCoolDownThenRefuseTheRepeat) {
  const std::string marker = (markers.path() / "repeat-marker").string();
  // The same arguments go into every call, since it is the repetition of one command on one server
  // that is counted.
  const Json args{{"server", "s1"}, {"command", "touch " + marker}};
  for (int i = 0; i < 3; ++i) {
    auto reply = call("run_command", args);
    EXPECT_EQ(service->deny(card()["requestId"], Json())["ok"], true);
    EXPECT_TRUE(answer_of(reply).text.starts_with("[rejected: denied]")) << i;
  }
  EXPECT_TRUE(call("run_command", args).get().text.starts_with("[rejected: coolingDown]"));
  // One second more than the minute of rest. With the cooldown over, the refusal now comes from
  // the command's own history; both refusals arrive without a card, so `get()` does not block.
  service->set_clock(service->now_ms() + 61'000);
  EXPECT_TRUE(call("run_command", args).get().text.starts_with("[rejected: repeatRefused]"));
  EXPECT_TRUE(marker_absent(marker));
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
  EXPECT_EQ(service->state().limits.client(client_id)->pending, 0u);
}

// A revocation while a command runs stops it at the watcher's next look.
TEST_F(McpHostSshd, RevokeStopsARunningCommand) {
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "sleep 60"}});
  const Json doc = card();
  const std::string id = doc["requestId"];
  const Json approved = approve(doc);
  ASSERT_EQ(approved["ok"], true) << approved.dump();
  // The revocation must hit a running command, not a waiting card, so the test holds on until the
  // call reports progress. `sleep 60` far outlasts every wait that follows.
  ASSERT_TRUE(test_support::eventually([&] { return saw_event(id, "progress"); }, std::chrono::seconds(20)));
  // Real time, not the service's clock, because the grace period and the closing of the channel
  // take real time.
  const auto t0 = std::chrono::steady_clock::now();
  service->revoke(client_id, "user");
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - t0;
  // The watcher asks the command to end within 50 ms; the pipeline then gives
  // it its grace to go before closing the channel (a shell's `sleep` keeps
  // the channel open). The rest is slack for a loaded machine.
  EXPECT_LT(took, orv_api::ai::agent::exec_core::kGrace + std::chrono::milliseconds(1500));
  const auto answer = reply.get();
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("[rejected: revoked]")) << answer.text;
}

// Close words of the tool layer and the reason each card closes with; a
// call stopped because its connection went away closes as the agent gone.
TEST_F(McpHostSshd, CloseWords) {
  // `word` goes to `close_card`, `stored` is the stop reason left on the card beforehand, and
  // `reason` is what the closed event must say. `connection_gone` comes last with a default so
  // that most rows can omit it.
  struct Row {
    const char* word;
    std::optional<std::string> stored;
    bool with_note;
    const char* reason;
    bool connection_gone = false;
  };
  // For `stopped` and `cancelled` a stored reason wins, then a connection that is gone, then
  // `cancelledByClient`. So `stopped` with `revoked` stays `revoked` even when the connection has
  // ended too. An unknown word ignores the stored reason: `anything` with `revoked` closes as
  // `cancelledByClient`.
  const std::vector<Row> rows{
      {"approved", std::nullopt, false, "approved"},
      {"denied", std::nullopt, false, "denied"},
      {"denied", std::nullopt, true, "deniedWithNote"},
      {"expired", std::nullopt, false, "expired"},
      {"ticket", std::nullopt, false, "expired"},
      {"mismatch", std::nullopt, false, "expired"},
      {"cancelled", std::nullopt, false, "cancelledByClient"},
      {"cancelled", "scopeChanged", false, "scopeChanged"},
      {"stopped", std::nullopt, false, "cancelledByClient"},
      {"stopped", "revoked", false, "revoked"},
      {"anything", "revoked", false, "cancelledByClient"},
      {"stopped", std::nullopt, false, "clientGone", true},
      {"cancelled", std::nullopt, false, "clientGone", true},
      {"stopped", "revoked", false, "revoked", true},
  };
  const auto client = service->registry().get(client_id);
  ASSERT_TRUE(client);
  const ex::ExecServer server{"s1", session, "s", "web", "dev"};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.word) + " " + row.stored.value_or("-") + (row.connection_gone ? " gone" : ""));
    const orv_mcp::CancelToken session_end;
    // Fired before the host is built, so the host works with an ended connection from the start.
    if (row.connection_gone) session_end.fire();
    mcp::host::McpToolHost host(service, *client, {"k1", client_id, {}}, mcp::scope::Scope::from_json(Json::parse(kAll)),
                                session_end.child(), session_end);
    ex::Proposal proposal;
    proposal.tool_call_id = "k1-1";
    proposal.tool = "run_command";
    proposal.server = server;
    proposal.command = "true";
    proposal.command_sha256 = std::string(row.word) + row.stored.value_or("") + (row.connection_gone ? "gone" : "");
    proposal.kind = "write";
    // Puts the card into the inbox without a waiting call, which lets the test drive the host's
    // steps itself. The card's id is then found in the host's call state.
    host.present(proposal);
    const auto id = host.call_state().card_id;
    ASSERT_TRUE(id);
    {
      auto held = service->lock();
      auto* c = service->state().inbox.find(*id);
      ASSERT_NE(c, nullptr);
      // Both fields have to be on the card before `close_card`, which derives the reason from
      // them.
      c->stop_reason = row.stored;
      c->denied_with_note = row.with_note;
    }
    host.close_card("k1-1", row.word);
    EXPECT_EQ(closed_reason(*id), row.reason);
    auto held = service->lock();
    // Checked after each row, because every way of closing has to give back the pending place that
    // `present` took.
    EXPECT_EQ(service->state().limits.client(client_id)->pending, 0u);
  }
}

// How long the approve button waits: production longest, then writes and
// edited commands, reads on other servers not at all.
TEST_F(McpHostSshd, ApproveDelays) {
  struct Row {
    const char* grade;
    const char* kind;
    bool edited;
    std::uint64_t delay;
  };
  const auto client = service->registry().get(client_id);
  ASSERT_TRUE(client);
  mcp::host::McpToolHost host(service, *client, {"k1", client_id, {}}, mcp::scope::Scope::from_json(Json::parse(kAll)),
                              orv_mcp::CancelToken(), orv_mcp::CancelToken());
  // The server's grade is looked at first: on `prod` even a plain read waits 1500 ms, and an
  // edited write waits no longer than that. Elsewhere a write or an edit costs 600 ms, as the
  // edited read on `stage` shows, and a plain read nothing, also when the grade is `unset`.
  for (const Row& row : {Row{"prod", "read", false, 1500}, Row{"prod", "write", true, 1500},
                         Row{"dev", "write", false, 600}, Row{"stage", "read", true, 600},
                         Row{"dev", "read", false, 0}, Row{"unset", "read", false, 0}}) {
    ex::Proposal proposal;
    proposal.tool = "read_file";
    proposal.server = {"s1", session, "s", "web", row.grade};
    proposal.kind = row.kind;
    // A proposal that carries an original command counts as edited.
    if (row.edited) proposal.original_command = "cat a";
    // Held because `proposal_json` is handed the shared state itself.
    auto held = service->lock();
    const Json doc = host.proposal_json(service->state(), proposal, "r-000000000000", 0, false);
    EXPECT_EQ(doc["approveDelayMs"], row.delay) << row.grade << " " << row.kind << " " << row.edited;
  }
}

// Output counts against the connection's read budget; over it, a card can be
// approved only after the user lets the connection go on.
TEST_F(McpHostSshd, ReadBudgetAndContinue) {
  {
    auto held = service->lock();
    // 256 * 1024 + 1 is 262'145 bytes, the first total over the limit. It is added before the call
    // so that the card already carries the flag; in whole kilobytes it is still 256.
    service->state().limits.add_read("k1", 256 * 1024 + 1);
  }
  auto reply = call("system_facts", Json{{"server", "s1"}});
  Json doc = card();
  EXPECT_EQ(doc["flags"]["readTotalOver"], true);
  EXPECT_EQ(doc["flags"]["readTotalKb"], 256);
  EXPECT_EQ(approve(doc)["error"]["code"], "readTotalOver");
  EXPECT_EQ(service->continue_connection("k1")["ok"], true);
  EXPECT_EQ(service->continue_connection("k-gone")["error"]["code"], "unknown");
  // Read anew from the inbox: the waiting card's document has to change once the connection may go
  // on. The older `doc` can still be approved below, because its hashes and check id are
  // unchanged.
  EXPECT_EQ(card()["flags"]["readTotalOver"], false);
  const Json approved = approve(doc);
  ASSERT_EQ(approved["ok"], true) << approved.dump();
  const auto answer = answer_of(reply);
  EXPECT_FALSE(answer.is_error) << answer.text;
  auto held = service->lock();
  // Letting the connection go on does not set the total back to zero: the output of this run is
  // added to the bytes already counted.
  EXPECT_GT(service->state().limits.read_total("k1"), 256u * 1024 + 1);
}

TEST_F(McpHostSshd, UnknownAliasesAreRefused) {
  // Only one tab is open, so `s1` is the only alias in use. The others try a number below the
  // first, a negative one, a valid alias with a letter after it and the number after the last.
  // Only the start of the answer is checked, since the reason may differ.
  for (const char* alias : {"s0", "s-1", "s1x", "s2"}) {
    const auto answer = call("system_facts", Json{{"server", alias}}).get();
    EXPECT_TRUE(answer.is_error) << alias;
    EXPECT_TRUE(answer.text.starts_with("[rejected: ")) << alias << " " << answer.text;
  }
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
}

}  // namespace
}  // namespace aitest

namespace {

TEST(McpHostParts, ShortIdsAndLimits) {
  using orv_api::mcp::host::limits_from;
  using orv_api::mcp::host::short_id;
  // The short form is a single `c-` and at most four characters. A doubled prefix is reduced to
  // one, a missing one is added, and an id that is already shorter stays as it is.
  EXPECT_EQ(short_id("c-1a2b3c4d"), "c-1a2b");
  EXPECT_EQ(short_id("c-c-1a2b3c4d"), "c-1a2b");
  EXPECT_EQ(short_id("abcdef"), "c-abcd");
  EXPECT_EQ(short_id("c-ab"), "c-ab");
  struct Row {
    int timeout, output, wait;
    std::uint64_t t, o, w_ms;
  };
  // Values outside the range are moved to its nearest end: a timeout of 2 becomes 5 and 1000
  // becomes 600 seconds, output of 0 becomes 1 and 100 becomes 64 KB, and a wait of 5 becomes 10
  // and 900 becomes 300 seconds. The wait is set in seconds but held in milliseconds, so 120 gives
  // 120'000. The last row lies within the ranges and passes unchanged.
  for (const Row& r : {Row{2, 0, 5, 5, 1, 10'000}, Row{1000, 100, 900, 600, 64, 300'000}, Row{60, 16, 120, 60, 16, 120'000}}) {
    const auto l = limits_from(orv_core::Json{{"commandTimeoutSec", r.timeout}, {"outputLimitKb", r.output},
                                              {"approvalWaitSec", r.wait}});
    EXPECT_EQ(l.timeout_sec, r.t);
    EXPECT_EQ(l.output_limit_kb, r.o);
    EXPECT_EQ(static_cast<std::uint64_t>(l.approval_wait.count()), r.w_ms);
  }
}

}  // namespace
