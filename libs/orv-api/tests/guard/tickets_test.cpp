// Tickets after the check: the user's answer, one use by the runner, the
// withdrawal of a check, and the line that could not be read.
#include <gtest/gtest.h>

#include "guard/fixture.hpp"

namespace {

using guardtest::GuardApi;
using orv_api::guard::Uncertain;
using orv_core::Json;
using orv_guard::model::Action;
using orv_guard::ticket::TicketState;

// On the production server this command needs the server's name typed, so a plain approval is not
// enough.
TEST_F(GuardApi, TypedNameIgnoresCaseAndBlanksAndFiveWrongEntriesDeny) {
  open_guard();
  const auto d = guard->check(request("mkfs.ext4 /dev/sdb1", "api"));
  ASSERT_EQ(d.typed_target, "API-Production");
  EXPECT_TRUE(guard->resolve(d.check_id, false, std::string("  api-production ")));
  EXPECT_EQ(guard->ticket_state(d.check_id), TicketState::Approved);

  const auto e = guard->check(request("mkfs.ext4 /dev/sdb1", "api"));
  // The first round gives no name at all and the other four a wrong one. Both kinds count towards
  // the limit of five.
  for (int i = 0; i < 5; ++i) {
    auto wrong = guard->resolve(e.check_id, false, i == 0 ? std::nullopt : std::optional<std::string>("web-1"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, "typedMismatch");
  }
  // The fifth wrong entry has settled the ticket, so even the right name comes too late.
  auto after = guard->resolve(e.check_id, false, std::string("API-Production"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, "notPending");
  EXPECT_EQ(after.error().message, "This confirmation was already handled.");
  const auto resolves = audit->named("guard.resolve");
  ASSERT_EQ(resolves.size(), 6u);  // the notPending answer is not audited
  // resolves[0] is the approval of the first ticket, and the five mismatches follow it.
  EXPECT_EQ(resolves[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ((*resolves[0].fields.detail)["typedOk"], true);
  EXPECT_EQ((*resolves[1].fields.detail)["outcome"], "typedMismatch");
  EXPECT_EQ((*resolves[1].fields.detail)["typedOk"], false);
  // What the user typed must stay out of the audit log. "web-1" was entered four times above and
  // is not the checked server's name, so finding it would mean that the entry leaked.
  for (const auto& r : resolves) EXPECT_EQ(r.fields.detail->dump().find("web-1"), std::string::npos);
}

TEST_F(GuardApi, ResolveOutcomesAndTheirAudit) {
  open_guard();
  const auto late = guard->check(request("systemctl stop sshd", "bare"));
  // 301 s on the test's clock is past the time a confirmation waits for its answer.
  clock->advance(301'000);
  auto expired = guard->resolve(late.check_id, false, std::nullopt);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, "expired");
  const auto cancel = guard->check(request("systemctl stop sshd", "bare"));
  clock->advance(1500);
  // Cancelling is an answer like any other: the call succeeds and the ticket ends as denied.
  EXPECT_TRUE(guard->resolve(cancel.check_id, true, std::nullopt));
  EXPECT_EQ(guard->ticket_state(cancel.check_id), TicketState::Denied);
  auto unknown = guard->resolve("no-such", false, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "unknown");

  const auto resolves = audit->named("guard.resolve");
  // The expired and the cancelled ticket each leave a record, the unknown id leaves none.
  ASSERT_EQ(resolves.size(), 2u);
  EXPECT_EQ((*resolves[0].fields.detail)["outcome"], "expired");
  EXPECT_EQ(resolves[0].level, orv_core::audit::Level::Info);
  // The duration runs from the check to the answer, here the 1500 ms the clock was moved in
  // between. The whole object is compared, so an added member fails the test.
  EXPECT_EQ(*resolves[1].fields.detail,
            (Json{{"checkId", cancel.check_id}, {"outcome", "cancel"}, {"durationMs", 1500}, {"by", "user"}}));
  // The session and server come from the check, since resolve is given only the id.
  EXPECT_EQ(resolves[1].fields.conn_id, "tab-1");
  EXPECT_EQ((*resolves[1].fields.server)["id"], "bare");
}

TEST_F(GuardApi, AnApprovalRunsOnceInItsTabOnItsServer) {
  open_guard();
  const std::string cmd = "systemctl stop sshd";
  const auto d = guard->check(request(cmd, "bare"));
  // A confirmation's ticket can't be used before the user has answered.
  auto pending = guard->consume(d.check_id, "tab-1", "bare", cmd);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().code, "notPending");
  ASSERT_TRUE(guard->resolve(d.check_id, false, std::nullopt));
  struct Refusal {
    std::optional<std::string> session;
    std::optional<std::string> server;
    std::string command;
  };
  // Each case differs from the approved run in one respect: another tab, another server, no
  // session, or one trailing blank. The last shows that the command is compared exactly, without
  // trimming.
  for (const auto& r : {Refusal{"tab-2", "bare", cmd}, Refusal{"tab-1", "web", cmd},
                        Refusal{std::nullopt, "bare", cmd}, Refusal{"tab-1", "bare", cmd + " "}}) {
    auto refused = guard->consume(d.check_id, r.session, r.server, r.command);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "mismatch");
  }
  // The four refusals have not used up the ticket, so the matching run still gets it, together
  // with the rules that had matched.
  auto used = guard->consume(d.check_id, "tab-1", "bare", cmd);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->rule_ids, std::vector<std::string>{"sys.systemctl-stop"});
  auto again = guard->consume(d.check_id, "tab-1", "bare", cmd);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "consumed");

  // A warning's ticket is approved from the start, for 120 s.
  const auto warn = guard->check(request("rm -rf /etc/nginx", "bare"));
  ASSERT_EQ(warn.verdict.action, Action::Warn);
  // One second past the 120 s. No resolve call comes before the use, so the age alone decides the
  // refusal.
  clock->advance(121'000);
  auto stale = guard->consume(warn.check_id, "tab-1", "bare", "rm -rf /etc/nginx");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "expired");
}

TEST_F(GuardApi, AgentRunsConsumeWithoutASession) {
  open_guard();
  auto r = request("rm -rf /etc/nginx", "bare", std::nullopt);
  r.context.source = orv_guard::model::Source::Agent;
  r.actor.kind = orv_api::guard::ActorKind::Agent;
  const auto d = guard->check(r);
  // The check had no session either, so its absence matches here, whereas a ticket bound to
  // "tab-1" refuses a run without one. No resolve is needed, as this ticket is approved from the
  // start.
  EXPECT_TRUE(guard->consume(d.check_id, std::nullopt, "bare", "rm -rf /etc/nginx"));
}

TEST_F(GuardApi, DiscardDeniesOnceAndBlocksTheRun) {
  open_guard();
  const auto d = guard->check(request("rm -rf /etc/nginx", "bare"));
  guard->discard(d.check_id);
  guard->discard(d.check_id);
  guard->discard("no-such");
  const auto discards = audit->named("guard.discard");
  // Only the discard that changes the ticket is recorded. The repeat and the unknown id pass
  // silently, so a caller may discard without first asking for the state.
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_EQ(discards[0].level, orv_core::audit::Level::Debug);
  EXPECT_EQ(*discards[0].fields.detail, (Json{{"checkId", d.check_id}, {"source", "Terminal"}, {"actor", "user"}}));
  // This ticket was already approved as a warning, so the discard has to take the approval back.
  auto run = guard->consume(d.check_id, "tab-1", "bare", "rm -rf /etc/nginx");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, "blocked");
}

TEST_F(GuardApi, UncertainLinesConfirmOnlyOnProductionWhenAsked) {
  open_guard(guardtest::standard_servers(), Json{{"guard", {{"onUncertain", "confirmOnProd"}}}});
  // No command text is passed, because the line could not be read. The decision rests on the
  // server's grade and the setting.
  const auto prod = guard->uncertain(std::string("api"), "tab-1", Uncertain::Timeout, false);
  EXPECT_EQ(prod.verdict.action, Action::Confirm);
  EXPECT_EQ(prod.verdict.reason, orv_guard::model::Reason::Uncertain);
  EXPECT_TRUE(prod.needs_human);
  EXPECT_FALSE(prod.allow_snooze);
  // A plain yes is enough although the server is production: no name has to be typed for an
  // unreadable line.
  EXPECT_TRUE(guard->resolve(prod.check_id, false, std::nullopt));
  EXPECT_EQ(guard->uncertain(std::string("web"), "tab-1", Uncertain::Timeout, false).verdict.action, Action::Allow);
  const auto records = audit->named("guard.uncertain");
  // The allowed line on "web" is recorded as well, not just the one that asked.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(*records[0].fields.detail, (Json{{"reason", "timeout"}, {"grade", "prod"}, {"action", "confirm"}}));
}

TEST_F(GuardApi, UncertainThroughTheChannel) {
  open_guard();
  const Json d = call("guard:uncertain", {Json{{"sessionId", "t"}, {"reason", "altScreen"}, {"serverId", "api"}}}).value();
  // Without the onUncertain setting an unreadable line passes even on production, though the grade
  // is still reported.
  EXPECT_EQ(d["verdict"]["action"], "allow");
  EXPECT_EQ(d["verdict"]["grade"], "prod");
  // The refusal travels inside a successful reply, as a value with "ok" false, so value() works
  // here although the ticket is unknown.
  const Json resolved = call("guard:resolve", {"no-such", Json{{"outcome", "proceed"}}}).value();
  EXPECT_EQ(resolved, Json::parse(R"({"ok":false,"error":{"code":"unknown","message":"The confirmation was not found. Run the command again."}})"));
}

}  // namespace
