// Batch screening: one decision and one ticket for a whole target list.
#include <gtest/gtest.h>

#include "guard/fixture.hpp"

namespace {

using guardtest::GuardApi;
using guardtest::server;
using orv_api::guard::batch::BatchItem;
using orv_api::guard::batch::batch_digest;
using orv_core::Json;
using orv_guard::model::Action;

// Checks how a list of server and command pairs is judged as a whole and then used once.
// check_batch() gives a decision with a check id, resolve() approves it, and consume_batch()
// accepts the id only with the same list. The digest makes that comparison possible: it ignores
// the order but notices a changed letter or a repeated entry. check_batch_inline() does it in one
// call and fails where a person would have to decide.
TEST(BatchDigest, IndependentOfOrderSensitiveToContent) {
  const std::vector<BatchItem> a = {{"s1", "uptime"}, {"s2", "uptime"}};
  const std::vector<BatchItem> b = {{"s2", "uptime"}, {"s1", "uptime"}};
  EXPECT_EQ(batch_digest(a), batch_digest(b));
  EXPECT_NE(batch_digest(a), batch_digest({{"s1", "uptime"}, {"s2", "uptimE"}}));
  EXPECT_NE(batch_digest(a), batch_digest({{"s1", "uptime"}, {"s2", "uptime"}, {"s2", "uptime"}}));
  EXPECT_NE(batch_digest({{"s1", "a\0b"}}), batch_digest({{"s1\0a", "b"}}));
}

// The same kind of command gets a different action by grade: typeName on prod, allow for "ls" on
// dev, and confirm on the ungraded server. The strictest one decides for the list, and the text to
// type is the number of targets, here "3".
TEST_F(GuardApi, ABatchOfTypeNameIsApprovedByTypingTheCount) {
  open_guard(Json::array({server("p1", "p1", {{"environment", "prod"}}), server("d1", "d1", {{"environment", "dev"}}),
                          server("u1", "u1")}));
  const std::vector<BatchItem> items = {{"p1", "systemctl stop sshd"}, {"d1", "ls"}, {"u1", "systemctl stop sshd"}};
  const auto d = guard->check_batch(items);
  EXPECT_EQ(d.worst, Action::TypeName);
  EXPECT_EQ(d.typed_target, "3");
  EXPECT_TRUE(d.needs_human);
  EXPECT_EQ(d.unset_grade_count, 1u);
  const Json summary = d.summary_json();
  EXPECT_EQ(summary["counts"], Json::parse(R"({"allow":1,"block":0,"confirm":1,"typeName":1,"warn":0})"));
  EXPECT_EQ(d.target_json(1), Json::parse(R"({"action":"allow","hits":[]})"));
  EXPECT_EQ(d.audit_json()["blocked"], 0);

  // The ticket exists but nobody has approved it yet. This early attempt fails without spoiling
  // it, so the later approval still works.
  auto pending = guard->consume_batch(d.check_id, items);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().code, "notPending");
  ASSERT_TRUE(guard->resolve(d.check_id, false, std::string("3")));
  std::vector<BatchItem> changed = items;
  changed[1].command = "ls -l";
  // A changed command is refused even after approval. The refusal does not use up the ticket, as
  // the next call shows.
  auto mismatch = guard->consume_batch(d.check_id, changed);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "mismatch");
  // The same three pairs in another order still match.
  const std::vector<BatchItem> reordered = {items[2], items[0], items[1]};
  auto used = guard->consume_batch(d.check_id, reordered);
  ASSERT_TRUE(used);
  // The ticket stands for all targets, so it carries the strictest grade among them and a count
  // instead of a server name.
  EXPECT_EQ(used->grade, orv_guard::model::Grade::Prod);
  EXPECT_EQ(used->server_name, "3 servers");
  EXPECT_EQ(guard->consume_batch(d.check_id, items).error().code, "consumed");

  const auto checks = audit->named("guard.check");
  ASSERT_EQ(checks.size(), 1u);
  const Json& detail = *checks[0].fields.detail;
  EXPECT_EQ(detail["source"], "batch");
  EXPECT_EQ(detail["actor"], (Json{{"kind", "batch"}}));
  EXPECT_EQ(detail["targets"], 3);
  EXPECT_EQ(detail["ruleIds"], Json::array({"sys.systemctl-stop"}));
  EXPECT_EQ(detail["listSha256"].get<std::string>().size(), 64u);
  // One record covers several servers, so the single server field stays empty and the detail holds
  // the count.
  EXPECT_FALSE(checks[0].fields.server);
}

// With blockProd set, the three outcomes are shown in turn: allowed lists run at once, a confirm
// fails with "needsHuman", and a blocked target fails the whole list.
TEST_F(GuardApi, InlineBatchRuns) {
  write_policy(Json{{"version", 1}, {"guard", {{"blockProd", true}}}});
  open_guard();
  auto fine = guard->check_batch_inline({{"web", "ls"}, {"bare", "uptime"}});
  ASSERT_TRUE(fine);
  EXPECT_FALSE(fine->needs_human);
  // The inline form approves and uses its ticket in the same call, so the id cannot be used for a
  // second run.
  EXPECT_EQ(guard->ticket_state(fine->check_id), orv_guard::ticket::TicketState::Consumed);
  EXPECT_TRUE(audit->named("guard.check").empty());

  auto confirm = guard->check_batch_inline({{"bare", "systemctl stop sshd"}});
  ASSERT_FALSE(confirm);
  EXPECT_EQ(confirm.error().code, "needsHuman");
  auto blocked = guard->check_batch_inline({{"web", "systemctl stop sshd"}, {"api", "systemctl stop sshd"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "blocked");
  const auto blocks = audit->named("guard.block");
  ASSERT_EQ(blocks.size(), 1u);
  // The command on "web" is not blocked, so the record names just the target that stopped the
  // list.
  EXPECT_EQ((*blocks[0].fields.detail)["blockedServerIds"], Json::array({"api"}));
  EXPECT_EQ(audit->named("guard.check").back().level, orv_core::audit::Level::Warn);
}

TEST_F(GuardApi, WithTheGuardOffEveryTargetIsAllowed) {
  open_guard(guardtest::standard_servers(), Json{{"guard", {{"enabled", false}}}});
  const auto d = guard->check_batch({{"api", "mkfs.ext4 /dev/sdb1"}});
  EXPECT_EQ(d.worst, Action::Allow);
  // Turning the guard off changes the action, not the server's grade, which is still looked up.
  EXPECT_EQ(d.verdicts[0].grade, orv_guard::model::Grade::Prod);
}

}  // namespace
