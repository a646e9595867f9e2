// The configuration in force, its status event, the rule cache, the rules
// view and the guard's own settings writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "guard/fixture.hpp"
#include "orv_api/guard/config.hpp"
#include "orv_api/settings_keep.hpp"
#include "orv_diag/setup.hpp"

namespace {

using guardtest::GuardApi;
using orv_core::Json;
using orv_guard::model::Action;

// Has no "enabled" key, and the rules view still shows such a rule as active. The default severity
// of danger makes a match warn on the server "web" and confirm in the rule tester when no grade is
// given.
Json user_rule(std::string id, std::string program, std::string severity = "danger") {
  return Json{{"id", std::move(id)}, {"name", "mine"}, {"severity", std::move(severity)}, {"mode", "command"},
              {"program", std::move(program)}};
}

// Goes through the load and save channels with the whole settings document, so a change to one key
// carries all the others along, as a save from the settings page would.
Json save_settings(GuardApi& fx, const std::function<void(Json&)>& change) {
  Json settings = fx.call("settings:load").value();
  change(settings);
  return fx.call("settings:save", {settings}).value();
}

TEST_F(GuardApi, GuardChangedOnlyWhenTheStatusChanges) {
  open_guard();
  // The font size lies outside the guard section, so the status stays equal and nothing is
  // published.
  save_settings(*this, [](Json& s) { s["fontSize"] = 15; });
  EXPECT_TRUE(sink->named("guard:changed").empty());
  save_settings(*this, [](Json& s) { s["guard"] = Json{{"enabled", false}}; });
  const auto events = sink->named("guard:changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].args.at(0)["enabled"], false);
  // This save does alter the guard section, but not the published status. The flag is added to the
  // loaded section so that "enabled" keeps its value, and the count must stay at one.
  save_settings(*this, [](Json& s) { s["guard"]["noticeOff"] = true; });
  EXPECT_EQ(sink->named("guard:changed").size(), 1u);
}

TEST_F(GuardApi, APolicyReloadPublishesTheNewStatus) {
  open_guard();
  // The policy is written after the guard has opened, so it arrives through a reload in the
  // background. The test has to wait for the event instead of expecting it at once.
  write_policy(Json{{"version", 1}, {"guard", {{"blockProd", true}}}});
  test_support::eventually([&] { return !sink->named("guard:changed").empty(); }, std::chrono::seconds(10));
  const auto events = sink->named("guard:changed");
  ASSERT_FALSE(events.empty());
  // Looks at the last event, since the reload may publish more than one and the newest carries the
  // status in force.
  EXPECT_EQ(events.back().args.at(0)["blockProdLocked"], true);
}

TEST_F(GuardApi, TheRuleSetIsCompiledAgainOnlyWhenRuleMaterialChanges) {
  open_guard();
  const auto first = guard->rule_set(guard->effective());
  // None of these three switches feeds the compiled rules, so the cached set must come back equal
  // to the first.
  save_settings(*this, [](Json& s) { s["guard"] = Json{{"enabled", true}, {"pasteCheck", false}, {"onUncertain", "confirmOnProd"}}; });
  EXPECT_EQ(guard->rule_set(guard->effective()), first);
  // The grade table does count as rule material: one changed cell is enough to compile a new set.
  save_settings(*this, [](Json& s) { s["guard"]["gradeActions"] = Json{{"dev", {{"caution", "warn"}}}}; });
  const auto second = guard->rule_set(guard->effective());
  EXPECT_NE(second, first);
  EXPECT_EQ(guard->check(request("rm -rf /etc/nginx", "web")).verdict.action, Action::Warn);
}

// The table is built in layers: the user's override first, then the production block, then the
// policy's minimum. Each cell's "from" names the layer that decided it, and a later layer takes
// over only when it is stricter.
TEST_F(GuardApi, EffectiveTableFollowsOverridesProdBlockAndPolicyMinimum) {
  namespace eff = orv_api::guard::effective;
  const Json section{{"gradeActions", {{"prod", {{"critical", "allow"}}}}}};
  // The extra parentheses around the expected value keep the commas inside its braces from
  // splitting the macro's arguments.
  EXPECT_EQ(eff::from_parts(section, {}).table_json()["prod"]["critical"], (Json{{"action", "allow"}, {"from", "user"}}));
  Json blocked = section;
  // The user's allow for critical lines on prod is still in the section, and the block must win
  // over it.
  blocked["blockProd"] = true;
  EXPECT_EQ(eff::from_parts(blocked, {}).table_json()["prod"]["critical"],
            (Json{{"action", "block"}, {"from", "prodBlock"}}));
  orv_policy::guard::GuardPolicy policy;
  // Starts again from the section without the block. The minimum "confirm" is stricter than the
  // user's "allow", so the cell is raised and attributed to the policy.
  policy.min_action = {{"prod", "confirm"}};
  EXPECT_EQ(eff::from_parts(section, policy).table_json()["prod"]["critical"],
            (Json{{"action", "confirm"}, {"from", "policyMin"}}));
  // A minimum of "allow" raises nothing, so the cell keeps both the user's action and the user as
  // its source.
  policy.min_action = {{"prod", "allow"}};
  EXPECT_EQ(eff::from_parts(section, policy).table_json()["prod"]["critical"]["from"], "user");
}

TEST_F(GuardApi, PolicySwitches) {
  // Written before the guard opens, so the policy is in force from the start and no reload has to
  // be awaited.
  write_policy(Json{{"version", 1},
                    {"guard",
                     {{"enabled", false},
                      {"allowUserRules", false},
                      {"allowExceptions", false},
                      {"disableBuiltin", Json::array({"+sys.reboot", "fs.shred"})}}}});
  open_guard(guardtest::standard_servers(),
             Json{{"guard", {{"enabled", false}, {"userRules", Json::array({user_rule("user.t", "touch")})}}}});
  const auto eff = guard->effective();
  // "enabled": false in a policy forces nothing.
  EXPECT_FALSE(eff.enabled);
  EXPECT_FALSE(eff.enabled_locked);
  EXPECT_TRUE(eff.user_rules.empty());
  // In the user's own list a leading plus switches a rule on. In a policy's list it has no such
  // meaning: the entry is kept literally as a disabled id and enables nothing.
  EXPECT_TRUE(eff.disabled_builtin.contains("+sys.reboot"));
  EXPECT_FALSE(eff.enabled_builtin.contains("sys.reboot"));
  const Json view = guard->rules_view();
  // The effective configuration has dropped the user's rule, but the view still lists it, locked
  // and inactive, so a stored rule does not vanish from sight.
  ASSERT_EQ(view["user"].size(), 1u);
  EXPECT_EQ(view["user"][0]["locked"], true);
  EXPECT_EQ(view["user"][0]["active"], false);
  // Covers sys.reboot as well: the entry with the plus must not lock the rule it seems to name.
  for (const auto& rule : view["builtin"]) {
    EXPECT_EQ(rule["locked"], rule["id"] == "fs.shred") << rule["id"];
  }
  // The argument is not even a list, yet the answer is "policy" and not "invalid", so the policy
  // is tested before the input is looked at. The refusal still carries the stored rules unchanged.
  const Json refused = guard->save_rules("not a list");
  EXPECT_EQ(refused["error"]["code"], "policy");
  EXPECT_EQ(refused["rules"], Json::array({user_rule("user.t", "touch")}));
  // A rule the policy disables can't be switched back on by the user.
  auto shred = guard->set_builtin("fs.shred", true);
  ASSERT_FALSE(shred);
  EXPECT_EQ(shred.error().code, "policy");
  EXPECT_TRUE(guard->allows_server_off());
}

TEST_F(GuardApi, RulesViewOfStoredRules) {
  // These rules are put straight into the settings. Saving them through the guard would keep only
  // the first one, and the view has to cope with a file that holds a duplicate and a broken
  // pattern.
  open_guard(guardtest::standard_servers(),
             Json{{"guard",
                   {{"userRules", Json::array({user_rule("user.t", "touch"), user_rule("user.t", "ls"),
                                               Json{{"id", "Bad"}, {"mode", "regex"}, {"pattern", "("}}})}}}});
  const Json view = guard->rules_view();
  // An exact count: adding or removing a built-in rule means changing this number too.
  ASSERT_EQ(view["builtin"].size(), 66u);
  for (const auto& rule : view["builtin"]) {
    // This rule is off by default; no switch is stored for it here.
    if (rule["id"] == "git.reset-hard") {
      EXPECT_EQ(rule["enabled"], false);
      EXPECT_EQ(rule["active"], false);
    }
    EXPECT_EQ(rule["source"], "builtin");
  }
  ASSERT_EQ(view["user"].size(), 3u);
  EXPECT_EQ(view["user"][0]["active"], true);
  EXPECT_FALSE(view["user"][0].contains("error"));
  // The first rule with an id keeps it and stays active; the later one is shown with an error and
  // does not run.
  EXPECT_EQ(view["user"][1]["error"], "The same ID already exists.");
  EXPECT_EQ(view["user"][1]["active"], false);
  EXPECT_TRUE(view["user"][2].contains("error"));
  // A rule that can't be used keeps its own fields in the view, next to the error.
  EXPECT_EQ(view["user"][2]["mode"], "regex");
  EXPECT_EQ(view["admin"], Json::array());
  // A stored value that is not an object still gets a row: the second argument serves as id and
  // name, and the rule is off.
  EXPECT_EQ(orv_api::guard::config::lenient(5, "x"),
            Json::parse(R"({"id":"x","name":"x","enabled":false,"severity":"caution","mode":"text"})"));
}

TEST_F(GuardApi, SavingRulesKeepsTheValidOnesAndReportsEachBadOne) {
  open_guard();
  // Five entries, of which 0 and 4 are valid. Entry 1 has an unclosed group, 2 repeats the id of
  // 0, and 3 has no id, so two rules are kept and three errors come back.
  Json list = Json::array({user_rule("user.a", "touch"), Json{{"id", "user.b"}, {"name", "b"}, {"mode", "regex"},
                                                              {"pattern", "("}, {"severity", "danger"}},
                           user_rule("user.a", "ls"), Json{{"name", "no id"}}, user_rule("user.c", "cp")});
  const Json answer = call("guard:saveRules", {list}).value();
  EXPECT_EQ(answer["ok"], false);
  ASSERT_EQ(answer["rules"].size(), 2u);
  EXPECT_EQ(answer["rules"][0]["id"], "user.a");
  EXPECT_EQ(answer["rules"][1]["id"], "user.c");
  ASSERT_EQ(answer["errors"].size(), 3u);
  // The index counts in the list as it was submitted, not among the rules kept.
  EXPECT_EQ(answer["errors"][0]["index"], 1);
  EXPECT_EQ(answer["errors"][0]["id"], "user.b");
  EXPECT_EQ(answer["errors"][1]["message"], "A rule with the same id already exists.");
  // The entry without an id is reported with null, so its index alone tells which one it was.
  EXPECT_EQ(answer["errors"][2]["id"], nullptr);
  EXPECT_EQ(settings_file()["guard"]["userRules"], answer["rules"]);
  // The saved rule applies to the very next check, without reopening the guard.
  EXPECT_EQ(guard->check(request("touch /tmp/canary", "web")).verdict.action, Action::Warn);

  const auto changed = audit->named("guard.config.changed");
  ASSERT_EQ(changed.size(), 1u);
  const Json& d = *changed[0].fields.detail;
  EXPECT_EQ(d["ruleIds"], Json::parse(R"({"added":["user.a","user.c"],"removed":[],"changed":[]})"));
  // The kind is "add" because no user rules were stored before this save.
  EXPECT_EQ(d["changes"], Json::parse(R"([{"key":"userRules","kind":"add"}])"));
  EXPECT_EQ(d["policyApplied"], false);
  EXPECT_NE(d["ruleSetBefore"], d["ruleSetAfter"]);
  EXPECT_EQ(sink->named("settings:changed").size(), 1u);

  // A missing list is refused, whereas the empty list below is valid and removes every stored
  // rule.
  const Json none = call("guard:saveRules").value();
  EXPECT_EQ(none["error"]["code"], "invalid");
  EXPECT_EQ(call("guard:saveRules", {Json::array()}).value(), Json::parse(R"({"ok":true,"rules":[],"errors":[]})"));
}

TEST_F(GuardApi, TwoHundredRulesAtMost) {
  open_guard();
  Json list = Json::array();
  for (int i = 0; i < 205; ++i) list.push_back(user_rule("user.r" + std::to_string(i), "touch"));
  // Malformed and also past the limit, which shows below which of the two tests comes first.
  list[202] = Json{{"id", "!"}};
  const Json answer = guard->save_rules(list);
  EXPECT_EQ(answer["rules"].size(), 200u);
  // Entries 200 to 204 are over the limit. The third error belongs to entry 202 and names the
  // limit, not its bad id, so the limit is tested before the rule itself.
  ASSERT_EQ(answer["errors"].size(), 5u);
  EXPECT_EQ(answer["errors"][0]["index"], 200);
  EXPECT_EQ(answer["errors"][2]["message"], "At most 200 rules are allowed.");
}

TEST_F(GuardApi, BuiltinSwitches) {
  // The list stores a plain id for a rule switched off and an id with a plus for one switched on.
  // The entry here is redundant, as fs.shred is on by default.
  open_guard(guardtest::standard_servers(), Json{{"guard", {{"disabledBuiltin", Json::array({"+fs.shred"})}}}});
  ASSERT_TRUE(guard->set_builtin("git.reset-hard", true));
  EXPECT_EQ(settings_file()["guard"]["disabledBuiltin"], Json::array({"+fs.shred", "+git.reset-hard"}));
  // Both stored entries switch rules on, so the list has two entries while the disabled count is
  // zero.
  EXPECT_EQ(guard->status_json()["counts"]["builtinDisabled"], 0);
  // Called twice to show that repeating a switch adds no second entry. The plain id also replaces
  // the entry with the plus, so one rule never has both.
  ASSERT_TRUE(guard->set_builtin("fs.shred", false));
  ASSERT_TRUE(guard->set_builtin("fs.shred", false));
  EXPECT_EQ(settings_file()["guard"]["disabledBuiltin"], Json::array({"+git.reset-hard", "fs.shred"}));
  // Both rules return to their defaults, which removes their entries instead of storing the
  // opposite ones, and the list ends up empty.
  ASSERT_TRUE(guard->set_builtin("git.reset-hard", false));
  ASSERT_TRUE(guard->set_builtin("fs.shred", true));
  EXPECT_EQ(settings_file()["guard"]["disabledBuiltin"], Json::array());
  // The call itself succeeds and the refusal is in its value, so a caller has to look at "ok".
  const Json unknown = call("guard:setBuiltin", {"no.such", false}).value();
  EXPECT_EQ(unknown, Json::parse(R"({"ok":false,"error":{"code":"invalid","message":"Unknown built-in rule."}})"));
  const auto changed = audit->named("guard.config.changed");
  ASSERT_FALSE(changed.empty());
  // The first record belongs to the first switch. The entry for fs.shred was there before and
  // after it, so it is not part of the difference.
  EXPECT_EQ((*changed[0].fields.detail)["disabledBuiltin"], Json::parse(R"({"added":["+git.reset-hard"],"removed":[]})"));
}

TEST_F(GuardApi, RuleTesterRows) {
  open_guard(guardtest::standard_servers(), Json{{"guard", {{"userRules", Json::array({user_rule("user.t", "touch")})}}}});
  // The number among the lines is skipped without a row, so later rows no longer match the
  // positions in the input.
  const Json prod = guard->test_rows(Json{{"lines", Json::array({"mkfs.ext4 /dev/sdb1", 5, "ls"})}, {"grade", "prod"}});
  ASSERT_EQ(prod.size(), 2u);
  EXPECT_EQ(prod[0]["action"], "typeName");
  EXPECT_EQ(prod[0]["reason"], "rule");
  EXPECT_EQ(prod[1], Json::parse(R"({"line":"ls","action":"allow","unparseable":false,"hits":[]})"));
  // A server id wins over a grade.
  EXPECT_EQ(guard->test_rows(Json{{"lines", {"mkfs.ext4 /dev/sdb1"}}, {"grade", "prod"}, {"serverId", "web"}})[0]["action"],
            "confirm");
  EXPECT_EQ(guard->test_rows(Json{{"lines", {"touch x"}}})[0]["action"], "confirm");
  // Draft rules take the place of the stored ones even when the list is empty, so "touch" matches
  // nothing here.
  EXPECT_EQ(guard->test_rows(Json{{"lines", {"touch x"}}, {"draftRules", Json::array()}})[0]["action"], "allow");
  // A draft that is not a valid rule is ignored and the others still apply.
  EXPECT_EQ(guard->test_rows(Json{{"lines", {"cp a b"}},
                                  {"draftRules", Json::array({user_rule("user.c", "cp"), Json{{"id", 1}}})}})[0]["action"],
            "confirm");
  // At most 200 rows come back; the remaining lines are cut off without an error.
  Json many = Json::array();
  for (int i = 0; i < 250; ++i) many.push_back("ls");
  EXPECT_EQ(guard->test_rows(Json{{"lines", many}}).size(), 200u);
  EXPECT_EQ(guard->test_rows(Json{{"lines", "rm -rf /"}}), Json::array());
  // The tester only tries rules out, so none of its lines may show up in the audit as real checks.
  EXPECT_TRUE(audit->named("guard.check").empty());
}

TEST_F(GuardApi, SettingsSaveAuditsTheGuardSectionDifference) {
  // Only the production block is stored beforehand, so its change is a "set" while the two other
  // keys are an "add".
  open_guard(guardtest::standard_servers(), Json{{"guard", {{"blockProd", true}}}});
  save_settings(*this, [](Json& s) {
    s["guard"]["blockProd"] = false;
    s["guard"]["enabled"] = true;
    s["guard"]["gradeActions"] = Json{{"prod", {{"critical", "block"}}}};
  });
  const auto changed = audit->named("guard.config.changed");
  ASSERT_EQ(changed.size(), 1u);
  const Json& d = *changed[0].fields.detail;
  EXPECT_EQ(d["changes"], Json::parse(R"([{"key":"enabled","kind":"add"},{"key":"blockProd","kind":"set"},{"key":"gradeActions","kind":"add"}])"));
  EXPECT_EQ(d["blockProd"], Json::parse(R"({"from":true,"to":false})"));
  // The nested table is reported cell by cell, with null for a cell that had no override.
  EXPECT_EQ(d["gradeActions"], Json::parse(R"([{"grade":"prod","severity":"critical","from":null,"to":"block"}])"));
}

// The diagnostic log is process-wide, so this runs in a child process with a
// log attached to a folder of its own.
void unreadable_settings_are_reported(GuardApi& fx) {
  orv_diag::init_early();
  // The parent sees only the exit code: 2 when the log can't be attached, 3 when an expectation
  // fails, 0 for success.
  if (!orv_diag::attach_dir(fx.dir.path() / "diag")) _exit(2);
  // The guard is stored as off, so a strict verdict after the file is broken can only come from
  // the fallback to on.
  fx.open_guard(guardtest::standard_servers(), Json{{"guard", {{"enabled", false}}}});
  apitest::write_file(fx.data.path() / "settings.json", "{ not json");
  const bool on = fx.guard->check(fx.request("mkfs.ext4 /dev/sdb1", "api")).verdict.action == Action::TypeName;
  // Falls in the same minute as the check above and must add no report. After exactly 60 seconds
  // the next check reports again, which makes two in total.
  fx.guard->check(fx.request("ls", "api"));
  fx.clock->advance(60'000);
  fx.guard->check(fx.request("ls", "api"));
  // Log lines may still be waiting to be written, so they are flushed before the files are read.
  orv_diag::instance()->flush(std::chrono::seconds(3));
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(fx.dir.path() / "diag")) {
    if (entry.path().extension() == ".log") text += apitest::read_file(entry.path());
  }
  std::size_t reports = 0;
  for (auto at = text.find("settings unreadable"); at != std::string::npos; at = text.find("settings unreadable", at + 1)) {
    ++reports;
  }
  // _exit runs no destructors, so the API is shut down and released by hand first.
  fx.api->shutdown();
  fx.api.reset();
  _exit(on && reports == 2 ? 0 : 3);
}

TEST_F(GuardApi, UnreadableSettingsKeepTheGuardOnAndSaySoOnceAMinute) {
  // This style starts the test program anew for the child instead of only forking, as a fork would
  // carry over just the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unreadable_settings_are_reported(*this), ::testing::ExitedWithCode(0), "");
}

TEST_F(GuardApi, GuardWritesOnUnreadableSettingsLeaveTheFile) {
  open_guard();
  apitest::write_file(data.path() / "settings.json", "{ not json");
  // An empty list is normally accepted, so the refusal comes from the unreadable file alone.
  const Json refused = guard->save_rules(Json::array());
  EXPECT_EQ(refused["error"]["code"], "invalid");
  EXPECT_FALSE(guard->set_builtin("fs.shred", false));
  // The broken text must survive both refused writes unchanged, because overwriting it would lose
  // whatever could still be recovered by hand.
  EXPECT_EQ(apitest::read_file(data.path() / "settings.json"), "{ not json");
}

}  // namespace

namespace {

using orv_api::guard::keep_guard_settings;

// Sets the guard section alone; nullopt stands for settings that have no such section yet.
orv_store::settings::AppSettings stored_with(std::optional<Json> guard) {
  orv_store::settings::AppSettings s;
  s.guard = std::move(guard);
  return s;
}

// The page's switches reach the file even before any guard section exists;
// the lists only the guard's own channels change, and locked switches, stay.
TEST(KeepGuardSettings, WhatAGenericSaveMayChange) {
  const Json incoming{{"guard", {{"enabled", false}, {"pasteCheck", false}, {"userRules", Json::array({1})}}}};
  EXPECT_EQ(keep_guard_settings(incoming, stored_with(std::nullopt), {})["guard"],
            (Json{{"enabled", false}, {"pasteCheck", false}}));
  // With "enabled" and "blockProd" locked, the incoming "enabled" is dropped and the stored block
  // stays. The exceptions stay as one of the guard's lists, but "onUncertain" is an unlocked
  // switch the save leaves out, so it goes.
  const Json stored{{"blockProd", true}, {"exceptions", Json::array()}, {"onUncertain", "allow"}};
  EXPECT_EQ(keep_guard_settings(incoming, stored_with(stored), {"guard.enabled", "guard.blockProd"})["guard"],
            (Json{{"pasteCheck", false}, {"exceptions", Json::array()}, {"blockProd", true}}));
  // A save that doesn't mention the guard at all keeps the stored section whole, unlike one whose
  // section merely omits a switch.
  EXPECT_EQ(keep_guard_settings(Json{{"fontSize", 12}}, stored_with(stored), {})["guard"], stored);
  // A section that is not an object is removed, not stored as it came.
  EXPECT_FALSE(keep_guard_settings(Json{{"guard", 5}}, stored_with(std::nullopt), {}).contains("guard"));
  EXPECT_EQ(keep_guard_settings(Json(3), stored_with(stored), {}), Json(3));
}

}  // namespace
