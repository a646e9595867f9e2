// Exceptions taken from an open confirmation, stored through the settings,
// and snoozes held for one tab.
#include <gtest/gtest.h>

#include <thread>

#include "guard/fixture.hpp"

namespace {

using guardtest::GuardApi;
using orv_core::Json;
using orv_guard::model::Action;
using orv_guard::model::Source;

TEST_F(GuardApi, AnExceptionIsStoredOnceAndThenLetsTheLinePass) {
  open_guard();
  // An exception is not made from free text: the check hands out an id, and the exception is taken
  // against that id and one of the rules that matched.
  const auto d = guard->check(request("systemctl stop sshd", "bare"));
  ASSERT_TRUE(d.allow_exception);
  auto first = guard->add_exception(d.check_id, "sys.systemctl-stop", "server");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["serverId"], "bare");
  EXPECT_EQ((*first)["id"].get<std::string>().size(), 14u);
  EXPECT_EQ((*first)["createdAt"], clock->now_ms());
  // Moves the clock so that a newly made exception would differ in its creation time. Equality
  // with the first then proves that the stored one was returned.
  clock->advance(10);
  auto again = guard->add_exception(d.check_id, "sys.systemctl-stop", "server");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(settings_file()["guard"]["exceptions"].size(), 1u);
  // The repeated request stored nothing new but is audited all the same.
  EXPECT_EQ(audit->named("guard.exception").size(), 2u);
  // The record holds a hash of the normalized line, not the line itself.
  EXPECT_EQ(*audit->named("guard.exception")[0].fields.detail,
            (Json{{"op", "add"}, {"exceptionId", (*first)["id"]}, {"ruleId", "sys.systemctl-stop"}, {"scope", "server"},
                  {"normalizedSha256", (*first)["sha256"]}}));
  // The guard's own exception writes leave exceptions out of the diff.
  EXPECT_TRUE(audit->named("guard.config.changed").empty());
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "bare")).verdict.action, Action::Allow);
  // The exception is bound to the server "bare", so the same line still warns on "web".
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "web")).verdict.action, Action::Warn);
  EXPECT_EQ(guard->status_json()["counts"]["exceptions"], 1);

  ASSERT_TRUE(guard->remove_exception((*first)["id"].get<std::string>()));
  EXPECT_EQ(guard->exceptions_json(), Json::array());
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "bare")).verdict.action, Action::Confirm);
  // Removing an unknown id is no error. It still announces a settings change, but writes no audit
  // record: the three are two additions and the one real removal.
  const auto before = sink->named("settings:changed").size();
  EXPECT_EQ(call("guard:removeException", {"x_nothing"}).value(), nullptr);
  EXPECT_EQ(sink->named("settings:changed").size(), before + 1);
  EXPECT_EQ(audit->named("guard.exception").size(), 3u);
}

TEST_F(GuardApi, ExceptionRefusalsInTheirOrder) {
  open_guard();
  // Reduces a result to its message, so that each expectation shows which test refused first.
  auto fails = [&](const std::string& id, const std::string& rule, const std::string& scope) {
    auto r = guard->add_exception(id, rule, scope);
    return r ? std::string("ok") : r.error().message;
  };
  const auto d = guard->check(request("systemctl stop sshd", "bare"));
  EXPECT_EQ(fails("nope", "sys.systemctl-stop", "grade"), "The confirmation was not found. Run the command again.");
  EXPECT_EQ(fails(d.check_id, "fs.shred", "grade"), "This rule did not match the confirmation.");
  // The scope must match exactly; a capital letter is enough to refuse it.
  EXPECT_EQ(fails(d.check_id, "sys.systemctl-stop", "Server"), "The scope must be server or grade.");
  const auto critical = guard->check(request("mkfs.ext4 /dev/sdb1", "bare"));
  // The scope is wrong here too, yet the severity is named, so a critical rule is refused before
  // the scope is looked at.
  EXPECT_EQ(fails(critical.check_id, "fs.mkfs", "Server"), "Rules at the Critical level can't have exceptions.");
  auto agent = request("systemctl stop sshd", "bare", std::nullopt);
  // The same line on the same server could be excepted from a terminal; the agent as its source is
  // what rules it out.
  agent.context.source = Source::Agent;
  EXPECT_EQ(fails(guard->check(agent).check_id, "sys.systemctl-stop", "grade"),
            "An exception can't be created from this kind of confirmation.");
  // Without a saved server there is nothing to bind a server exception to. The grade scope still
  // works and is stored under "unset".
  const auto adhoc = guard->check(request("systemctl stop sshd", std::nullopt));
  EXPECT_EQ(fails(adhoc.check_id, "sys.systemctl-stop", "server"),
            "A server exception can't be created for a connection that is not saved.");
  auto by_grade = guard->add_exception(adhoc.check_id, "sys.systemctl-stop", "grade");
  ASSERT_TRUE(by_grade);
  EXPECT_EQ((*by_grade)["grade"], "unset");
  // Through the channel the refusal comes back as a value with an error code, not as a failed
  // call.
  const Json reply = call("guard:addException", {Json{{"checkId", "nope"}, {"ruleId", "r"}, {"scope", "grade"}}}).value();
  EXPECT_EQ(reply["error"]["code"], "unknown");
}

// A warned or blocked line was never offered an exception: taking one would
// turn a forced production block into a pass.
TEST_F(GuardApi, OnlyAnOfferedExceptionCanBeTaken) {
  // In place before the guard opens, so the production block already applies to the first check.
  write_policy(Json{{"version", 1}, {"guard", {{"blockProd", true}}}});
  open_guard();
  const auto blocked = guard->check(request("systemctl stop sshd", "api"));
  ASSERT_EQ(blocked.verdict.action, Action::Block);
  auto refused = guard->add_exception(blocked.check_id, "sys.systemctl-stop", "server");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid");
  // A warning lets the line run without asking, so there is no open confirmation to take an
  // exception from, even though the rule matched.
  const auto warned = guard->check(request("systemctl stop sshd", "web"));
  ASSERT_EQ(warned.verdict.action, Action::Warn);
  EXPECT_FALSE(guard->add_exception(warned.check_id, "sys.systemctl-stop", "grade"));
  EXPECT_EQ(guard->exceptions_json(), Json::array());
  // Checked again to show that the refused attempt left nothing behind that would lift the block.
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "api")).verdict.action, Action::Block);
}

TEST_F(GuardApi, ExceptionsUnderAPolicyThatForbidsThem) {
  open_guard();
  const auto d = guard->check(request("systemctl stop sshd", "bare"));
  // Taken while still permitted, so that the policy below meets an exception that is already
  // stored.
  ASSERT_TRUE(guard->add_exception(d.check_id, "sys.systemctl-stop", "grade"));
  write_policy(Json{{"version", 1}, {"guard", {{"allowExceptions", false}}}});
  // The policy is reloaded in the background; the checks below mean nothing until it is in force.
  test_support::eventually([&] { return !guard->effective().policy.info().allow_exceptions; }, std::chrono::seconds(10));
  // The policy does not delete the exception, which stays listed, but the next check ignores it
  // and asks again.
  EXPECT_EQ(guard->exceptions_json().size(), 1u);
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "bare")).verdict.action, Action::Confirm);
  // Removal is barred as well as adding, and here the refusal is an error of the call itself.
  auto removed = call("guard:removeException", {guard->exceptions_json()[0]["id"]});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "Admin policy does not allow changing exceptions.");
}

TEST_F(GuardApi, SnoozesLowerConfirmationsInOneTabForAWhile) {
  open_guard();
  const std::string cmd = "systemctl stop sshd";
  const auto d = guard->check(request(cmd, "bare"));
  ASSERT_TRUE(d.allow_snooze);
  // Both the check id and the minutes are wrong, and the message is about the minutes, so those
  // are tested first.
  auto bad = guard->snooze("unknown", "sys.systemctl-stop", 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Choose 5, 15, or 30 minutes.");
  // The confirmation is valid, but this rule was not among its matches.
  EXPECT_EQ(guard->snooze(d.check_id, "fs.shred", 5).error().message,
            "Snoozing is not available for this confirmation.");
  auto until = guard->snooze(d.check_id, "sys.systemctl-stop", 30);
  ASSERT_TRUE(until);
  EXPECT_EQ(*until, clock->now_ms() + 30 * 60'000);
  // A second snooze replaces the first even when it is shorter: the end moves from 30 minutes
  // ahead back to 5.
  EXPECT_EQ(*guard->snooze(d.check_id, "sys.systemctl-stop", 5), clock->now_ms() + 5 * 60'000);
  // A snooze lowers the confirmation to a warning, not to a pass, and only in the tab it was taken
  // in.
  EXPECT_EQ(guard->check(request(cmd, "bare")).verdict.action, Action::Warn);
  EXPECT_EQ(guard->check(request(cmd, "bare", "tab-2")).verdict.action, Action::Confirm);
  // Goes exactly to the end of the snooze, and that moment already counts as over. It also proves
  // that nothing is left of the 30 minutes.
  clock->advance(5 * 60'000);
  EXPECT_EQ(guard->check(request(cmd, "bare")).verdict.action, Action::Confirm);
  const auto snoozes = audit->named("guard.snooze");
  // One record for each snooze granted; the two refused attempts leave none.
  ASSERT_EQ(snoozes.size(), 2u);
  EXPECT_EQ(*snoozes[0].fields.detail, (Json{{"checkId", d.check_id}, {"ruleId", "sys.systemctl-stop"}, {"minutes", 30}}));

  const auto again = guard->check(request(cmd, "bare"));
  auto later = guard->snooze(again.check_id, "sys.systemctl-stop", 15);
  ASSERT_TRUE(later) << later.error().message;
  // Closing another tab must not touch the snooze of this one.
  guard->forget_session("tab-2");
  EXPECT_EQ(guard->snoozed_for("tab-1"), std::vector<std::string>{"sys.systemctl-stop"});
  guard->forget_session("tab-1");
  EXPECT_TRUE(guard->snoozed_for("tab-1").empty());
  // Forgetting a tab that has no snoozes left is accepted and answers null.
  EXPECT_EQ(call("guard:forgetSession", {"tab-1"}).value(), nullptr);
}

TEST_F(GuardApi, SnoozeThroughTheChannel) {
  open_guard();
  const Json d = call("guard:check", {Json{{"command", "systemctl stop sshd"},
                                           {"serverId", "bare"},
                                           {"context", {{"source", "terminal"}, {"sessionId", "t"}}}}})
                     .value();
  // The fraction is cut off, not rounded: 5.9 becomes the permitted 5, where 6 would be refused.
  const Json snoozed = call("guard:snooze", {d["checkId"], "sys.systemctl-stop", 5.9}).value();
  EXPECT_EQ(snoozed["ok"], true);
  EXPECT_TRUE(snoozed["untilMs"].is_number_unsigned());
}

// A running snooze can be seen and ended before its time; an ended one asks again.
TEST_F(GuardApi, SnoozesAreListedAndEndedBeforeTheirTime) {
  open_guard();
  const std::string cmd = "systemctl stop sshd";
  EXPECT_EQ(guard->snoozes_json(), Json::array());
  const auto first = guard->check(request(cmd, "bare", "tab-1"));
  const auto until = guard->snooze(first.check_id, "sys.systemctl-stop", 15);
  ASSERT_TRUE(until) << until.error().message;
  // The second tab needs a check of its own, since the snooze in the first tab does not cover it.
  const auto second = guard->check(request(cmd, "bare", "tab-2"));
  ASSERT_TRUE(guard->snooze(second.check_id, "sys.systemctl-stop", 5));
  const Json listed = guard->snoozes_json();
  ASSERT_EQ(listed.size(), 2u);
  // The list is ordered by end time: tab-2 comes first with 5 minutes, although its snooze was
  // taken after the one of 15.
  EXPECT_EQ(listed[0]["sessionId"], "tab-2");
  EXPECT_EQ(listed[1], (Json{{"sessionId", "tab-1"}, {"ruleId", "sys.systemctl-stop"}, {"untilMs", *until}}));
  EXPECT_EQ(guard->check(request(cmd, "bare", "tab-1")).verdict.action, Action::Warn);

  guard->end_snooze("tab-1", "sys.systemctl-stop");
  // Ending a snooze that does not exist does nothing, and the one in tab-2 remains.
  guard->end_snooze("tab-1", "no.such-rule");
  EXPECT_EQ(guard->check(request(cmd, "bare", "tab-1")).verdict.action, Action::Confirm);
  const Json left = guard->snoozes_json();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["sessionId"], "tab-2");
  // The remaining snooze runs out, and the list drops it without anyone ending it.
  clock->advance(5 * 60'000);
  EXPECT_EQ(guard->snoozes_json(), Json::array());
}

TEST_F(GuardApi, SnoozesListedAndEndedThroughTheChannels) {
  open_guard();
  EXPECT_EQ(call("guard:snoozes", {}).value(), Json::array());
  const Json d = call("guard:check", {Json{{"command", "systemctl stop sshd"},
                                           {"serverId", "bare"},
                                           {"context", {{"source", "terminal"}, {"sessionId", "t"}}}}})
                     .value();
  const Json snoozed = call("guard:snooze", {d["checkId"], "sys.systemctl-stop", 5}).value();
  const Json listed = call("guard:snoozes", {}).value();
  ASSERT_EQ(listed.size(), 1u);
  // The end time listed is the very value the snooze call returned, so a caller can match the two.
  EXPECT_EQ(listed[0], (Json{{"sessionId", "t"}, {"ruleId", "sys.systemctl-stop"}, {"untilMs", snoozed["untilMs"]}}));
  // The rule id is required: without it the call fails instead of ending every snooze of the tab.
  EXPECT_FALSE(call("guard:endSnooze", {"t"}).has_value());
  EXPECT_EQ(call("guard:endSnooze", {"t", "sys.systemctl-stop"}).value(), nullptr);
  EXPECT_EQ(call("guard:snoozes", {}).value(), Json::array());
}

}  // namespace

namespace {

// The duplicate test runs inside the settings write, so racing additions of
// one exception store it once, and different ones both survive.
TEST_F(GuardApi, ConcurrentExceptionWritesNeitherDuplicateNorLose) {
  open_guard();
  // Two confirmations of one line from different tabs, so that the racing additions carry
  // different check ids but mean the same exception.
  const auto a = guard->check(request("systemctl stop sshd", "bare"));
  const auto b = guard->check(request("systemctl stop sshd", "bare", "tab-2"));
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&, i] {
      // Threads 0 and 1 ask for the server scope, 2 and 3 for the grade scope, and each pair uses
      // both check ids. Four successful additions must therefore leave two exceptions.
      EXPECT_TRUE(guard->add_exception(i % 2 ? a.check_id : b.check_id, "sys.systemctl-stop", i < 2 ? "server" : "grade"));
    });
  }
  // Every writer has to finish before the count is read, and the threads hold references to locals
  // of this test.
  for (auto& t : writers) t.join();
  EXPECT_EQ(guard->exceptions_json().size(), 2u);
}

}  // namespace
