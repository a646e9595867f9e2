/*
 * Pins the words and JSON by which the guard's settings come in and its results go out. Parsing
 * takes exact spellings only, tables drop the entries they cannot read, and results are compared
 * as dumped text, so a change in key order fails too.
 */
#include "orv_guard/model.hpp"

#include <gtest/gtest.h>


namespace orv_guard::model {
namespace {

using orv_core::Json;

// The comparisons rest on the order of the enumerators: moving one would change which action or
// severity counts as stricter.
TEST(Model, ParsingIsExactAndOrderIsStrictness) {
  EXPECT_EQ(parse_action("typeName"), Action::TypeName);
  for (const char* bad : {"typename", "TypeName", " warn", ""}) EXPECT_FALSE(parse_action(bad)) << bad;
  EXPECT_FALSE(parse_grade("Prod"));
  EXPECT_FALSE(parse_grade("production"));
  EXPECT_EQ(parse_severity("critical"), Severity::Critical);
  EXPECT_LT(Action::Allow, Action::Warn);
  EXPECT_LT(Action::Confirm, Action::TypeName);
  EXPECT_LT(Action::TypeName, Action::Block);
  EXPECT_LT(Severity::Caution, Severity::Danger);
  EXPECT_LT(Severity::Danger, Severity::Critical);
}

TEST(Model, HitsAndVerdictsWriteTheirKeysInOrderAndLeaveOutWhatIsAbsent) {
  Hit hit{"fs.rm-root", "Delete root", Severity::Critical, RuleSource::Builtin, Action::Block, {},
          "rm -rf /", {}, {}};
  EXPECT_EQ(to_json(hit).dump(),
            R"({"ruleId":"fs.rm-root","name":"Delete root","severity":"critical","source":"builtin",)"
            R"("action":"block","matched":"rm -rf /"})");
  // The optional parts take fixed places: the message goes before "matched", the line numbers
  // after it.
  hit.message = "m";
  hit.line = 3;
  hit.lines = {3, 7};
  EXPECT_EQ(to_json(hit).dump(),
            R"({"ruleId":"fs.rm-root","name":"Delete root","severity":"critical","source":"builtin",)"
            R"("action":"block","message":"m","matched":"rm -rf /","line":3,"lines":[3,7]})");

  // Defaults such as "allow", the empty hits and the false flag are still written; only the unset
  // reason is left out.
  Verdict verdict;
  verdict.grade = Grade::Prod;
  verdict.rule_set = RuleSetId{1, "u", "p"};
  EXPECT_EQ(to_json(verdict).dump(),
            R"({"action":"allow","grade":"prod","hits":[],)"
            R"("ruleSet":{"builtin":1,"userHash":"u","policyHash":"p"},"unparseable":false})");
  verdict.action = Action::Block;
  verdict.reason = Reason::ProdBlock;
  EXPECT_EQ(to_json(verdict)["reason"], "prodBlock");
}

TEST(Model, SettingsTablesSkipWhatTheyCannotRead) {
  // Only "prod" survives: "Warn" has the wrong case, "qa" is no grade and 3 is no string. A bad
  // entry does not cost the good ones.
  const Json min = Json::parse(R"({"prod":"block","stage":"Warn","qa":"warn","dev":3})");
  EXPECT_EQ(min_action_from_map(min), (std::map<Grade, Action>{{Grade::Prod, Action::Block}}));

  // A grade left with no readable pair gets no entry at all, so "stage" is missing from the
  // result, not empty.
  const Json grades = Json::parse(
      R"({"prod":{"danger":"block","bad":"warn"},"stage":{"caution":"nope"},"test":"warn"})");
  EXPECT_EQ(parse_grade_actions(&grades),
            (GradeActions{{Grade::Prod, {{Severity::Danger, Action::Block}}}}));
  // A value of the wrong type and a null pointer both give an empty table.
  const Json array = Json::array();
  EXPECT_TRUE(parse_grade_actions(&array).empty());
  EXPECT_TRUE(parse_grade_actions(nullptr).empty());
}

// With no saved record, the typed address serves as both name and host, and grade and guard mode
// stay at their neutral values.
TEST(Model, AnUnsavedServerIsNamedByWhatWasTyped) {
  const ServerCtx ctx = ServerCtx::unsaved("10.0.0.5");
  EXPECT_EQ(ctx.name, "10.0.0.5");
  EXPECT_EQ(ctx.host, "10.0.0.5");
  EXPECT_TRUE(ctx.tags.empty());
  EXPECT_FALSE(ctx.id);
  EXPECT_EQ(ctx.grade, Grade::Unset);
  EXPECT_EQ(ctx.guard, GuardMode::Default);
}

}  // namespace
}  // namespace orv_guard::model
