/*
 * Checks how guard rules written as JSON are accepted, cleaned, refused and written back, and
 * which regexes may be compiled. The helpers start from one valid command rule, change a key or
 * two and return the error text. Expected errors are mostly rendered from message keys, so they
 * depend on the language the fixture sets. Lists go through parse_rules, which keeps the good
 * entries and reports the others by index.
 */
#include "orv_guard/rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv_i18n/message.hpp"

namespace orv_guard::rules {
namespace {

using orv_core::Json;
using orv_i18n::Msg;

class Rules : public ::testing::Test {
 protected:
  // The expected texts are rendered in the test bodies and one is an English literal, so the
  // language must be set before a body runs.
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }
};

Json command_rule(std::string id = "user.a") {
  return Json{{"id", id}, {"name", "A"}, {"severity", "danger"}, {"mode", "command"},
              {"program", "rm"}};
}

// The rule is taken by value, so the base stays as it was and calls can be nested to change two
// keys. An absent key is added, and nullptr stores a JSON null.
Json with(Json rule, const char* key, Json value) {
  rule[key] = std::move(value);
  return rule;
}

std::string error_of(const Json& value, RuleSource source = RuleSource::User) {
  auto rule = parse_rule(value, source);
  return rule ? "" : rule.error();
}

TEST_F(Rules, EachCheckRejectsWithItsMessage) {
  const std::string id_user = Msg("be.guard.rules.idInvalid").arg("prefix", "user.").render();
  const std::string options = Msg("be.guard.rules.field.flags").render();
  // Limits are tested on both sides: "user." with 59 letters makes an id of 64 characters and
  // passes, 60 makes 65 and fails. An unknown scope text is refused while the number 4 passes, and
  // a text pattern of three spaces is accepted where such a name is not.
  const struct {
    Json rule;
    std::string message;
  } cases[] = {
      {Json(3), Msg("be.guard.rules.notObject").render()},
      {with(command_rule(), "id", "user." + std::string(59, 'a')), ""},
      {with(command_rule(), "id", "user." + std::string(60, 'a')), id_user},
      {with(command_rule(), "id", "user."), id_user},
      {with(command_rule(), "id", "User.a"), id_user},
      {with(command_rule(), "id", "user.a b"), id_user},
      {with(command_rule(), "id", 5), id_user},
      {with(command_rule(), "id", "user.x-1_y.z"), ""},
      {with(command_rule(), "name", "   "), Msg("be.guard.rules.nameLength").arg("max", 80).render()},
      {with(command_rule(), "name", std::string(81, 'n')),
       Msg("be.guard.rules.nameLength").arg("max", 80).render()},
      {with(command_rule(), "name", "a\tb"), Msg("be.guard.rules.nameLength").arg("max", 80).render()},
      {with(command_rule(), "severity", "Danger"), Msg("be.guard.rules.severityInvalid").render()},
      {with(command_rule(), "mode", nullptr), Msg("be.guard.rules.modeInvalid").render()},
      {with(command_rule(), "scope", "RAW"), Msg("be.guard.rules.scopeInvalid").render()},
      {with(command_rule(), "scope", 4), ""},
      {with(with(command_rule(), "mode", "text"), "pattern", "   "), ""},
      {with(with(command_rule(), "mode", "text"), "pattern", ""),
       Msg("be.guard.rules.textEmpty").render()},
      {with(with(command_rule(), "mode", "text"), "pattern", std::string(201, 'x')),
       Msg("be.guard.rules.textTooLong").arg("max", 200).render()},
      {with(with(command_rule(), "mode", "regex"), "pattern", "a(b"),
       Msg("be.guard.rules.regexInvalid").render()},
      {with(with(command_rule(), "mode", "regex"), "pattern", std::string(501, 'x')),
       Msg("be.guard.rules.regexTooLong").arg("max", 500).render()},
      {with(command_rule(), "program", "   "), Msg("be.guard.rules.programInvalid").render()},
      {with(command_rule(), "grades", "prod"),
       Msg("be.guard.rules.listRequired").arg("what", "Environments").render()},
      {with(command_rule(), "grades", Json::array({"Prod"})), Msg("be.guard.rules.gradeInvalid").render()},
      {with(command_rule(), "grades", Json::array({"local"})), ""},
      {with(command_rule(), "flags", Json::array({1})),
       Msg("be.guard.rules.textOnly").arg("what", options).render()},
      {with(command_rule(), "flags", Json::array({"  "})),
       Msg("be.guard.rules.itemInvalid").arg("what", options).render()},
      {with(command_rule(), "flags", Json(std::vector<std::string>(51, "-f"))),
       Msg("be.guard.rules.listTooLong").arg("what", options).arg("max", 50).render()},
      {with(command_rule(), "actions", nullptr), Msg("be.guard.rules.actionsNotObject").render()},
      {with(command_rule(), "actions", Json::array()), Msg("be.guard.rules.actionsNotObject").render()},
      {with(command_rule(), "actions", Json{{"qa", "block"}}),
       Msg("be.guard.rules.actionsGradeInvalid").render()},
      {with(command_rule(), "actions", Json{{"prod", "deny"}}),
       Msg("be.guard.rules.actionInvalid").render()},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.rule), c.message) << c.rule.dump();
  // The prefix asked for follows the source argument, so an id that is good for a user is refused
  // for an admin.
  EXPECT_EQ(error_of(command_rule("user.a"), RuleSource::Admin),
            Msg("be.guard.rules.idInvalid").arg("prefix", "admin.").render());
  // The table compares messages rendered from keys; this literal ties one of them to its real
  // wording.
  EXPECT_EQ(Msg("be.guard.rules.listRequired").arg("what", "Environments").render(),
            "Environments: must be a list.");
}

TEST_F(Rules, WhatIsStoredIsCleaned) {
  Json json = command_rule();
  json["name"] = "  Remove  ";
  json["program"] = " rm ";
  // The tab is dropped and the newline kept, leaving 4 characters, and the cut at 200 then leaves
  // 196 of the 300 letters.
  json["message"] = "a\tb\nc" + std::string(300, 'm');
  // A value that is not a boolean leaves the rule enabled.
  json["enabled"] = "no";
  json["source"] = "admin";
  json["extra"] = 1;
  const RuleDef rule = *parse_rule(json, RuleSource::User);
  EXPECT_EQ(rule.name, "Remove");
  EXPECT_EQ(rule.program, "rm");
  EXPECT_EQ(rule.message, "ab\nc" + std::string(196, 'm'));
  EXPECT_TRUE(rule.enabled);
  EXPECT_EQ(rule.source, RuleSource::User);

  json["id"] = "admin.a";
  // An admin rule comes out enabled though its JSON says false.
  json["enabled"] = false;
  EXPECT_TRUE(parse_rule(json, RuleSource::Admin)->enabled);
}

TEST_F(Rules, RegexRulesCannotAskForBacktracking) {
  for (const char* bad : {"(a)\\1", "(?=x)y", "x(?!y)", "(?<=a)b", "(?<!a)b", "(a|(?R))", "(a)(?1)",
                          "(?C1)a", "(*SKIP)a", "(?(1)a|b)", "\\g<1>", "(?P>n)", "(?&n)", "(?+1)"}) {
    EXPECT_FALSE(compile_regex(bad).has_value()) << bad;
  }
  // Some of these hold a refused opening as plain text, in a class, after \Q or behind a
  // backslash; (?<name> merely begins like a lookbehind.
  for (const char* good : {"(?i)rm\\s+-rf", "(?<name>a)b", "(?:a|b)+", "[(?=]", "\\Q(?=\\E", "(?>a)",
                           "x\\(?=y"}) {
    EXPECT_TRUE(compile_regex(good).has_value()) << good;
  }
  // Nested quantifiers still compile; their searches give up and count as hits.
  const auto hostile = compile_regex("(a|aa)+$");
  ASSERT_TRUE(hostile.has_value());
  // The run of 10,000 letters splits into ones and twos in a vast number of ways, and the closing
  // b makes them fail at $. No value means the search gave up, unlike false, a finished search
  // without a match.
  EXPECT_FALSE((*hostile)->is_match(std::string(10'000, 'a') + "b").has_value());
  // The 27-character piece is added until the text reaches 65,536, so it ends at 65,556. Ordinary
  // patterns must finish on that length; whether they match is not checked.
  std::string args;
  while (args.size() < 65536) args += "--opt=value-123 /var/lib/x ";
  for (const char* ordinary : {".*x.*y", "(?i)drop\\s+table|truncate", "rm .* /etc"}) {
    EXPECT_TRUE((*compile_regex(ordinary))->is_match(args).has_value()) << ordinary;
  }
}

TEST_F(Rules, AListKeepsItsGoodRulesAndReportsEachBadOneOnce) {
  Json::array_t entries;
  // Five over the limit of 200: indexes 0 to 199 are kept and 200 to 204 reported.
  for (int k = 0; k < 205; ++k) entries.push_back(command_rule("user.r" + std::to_string(k)));
  const ParsedRules many = parse_rules(entries, RuleSource::User);
  EXPECT_EQ(many.rules.size(), 200u);
  ASSERT_EQ(many.rejections.size(), 5u);
  EXPECT_EQ(many.rejections[0].index, 200u);
  EXPECT_EQ(many.rejections[0].id, "user.r200");
  EXPECT_EQ(many.rejections[0].message, Msg("be.guard.rules.tooMany").arg("max", 200).render());

  // The first user.d fails on its mode and does not use up the id, so the second is kept and the
  // third is the duplicate. The number 7 has no id to report.
  const Json::array_t mixed = {with(command_rule("user.d"), "mode", "x"), command_rule("user.d"),
                               command_rule("user.d"), Json(7)};
  const ParsedRules parsed = parse_rules(mixed, RuleSource::User);
  ASSERT_EQ(parsed.rules.size(), 1u);
  ASSERT_EQ(parsed.rejections.size(), 3u);
  EXPECT_EQ(parsed.rejections[0].index, 0u);
  EXPECT_EQ(parsed.rejections[1].index, 2u);
  EXPECT_EQ(parsed.rejections[1].message, Msg("be.guard.rules.duplicateId").render());
  EXPECT_EQ(parsed.rejections[2].id, std::nullopt);
}

TEST_F(Rules, WrittenBackInKeyOrder) {
  const RuleDef plain = *parse_rule(command_rule(), RuleSource::User);
  // Comparing the dumped text fixes the key order. Optional keys missing from the input stay out,
  // but enabled, scope and source are filled in.
  EXPECT_EQ(plain.to_value().dump(),
            R"({"id":"user.a","name":"A","enabled":true,"severity":"danger","mode":"command",)"
            R"("program":"rm","scope":"command","source":"user"})");
  Json full = command_rule();
  full["flags"] = {"-r"};
  // Repeated grades are kept in the order given, while actions come out with prod before stage
  // though set the other way round.
  full["grades"] = {"stage", "prod", "stage"};
  full["actions"] = {{"stage", "warn"}, {"prod", "block"}};
  full["serverTags"] = {"db"};
  full["message"] = "m";
  full["pattern"] = "";
  const Json back = parse_rule(full, RuleSource::User)->to_value();
  EXPECT_EQ(back.dump(),
            R"({"id":"user.a","name":"A","enabled":true,"severity":"danger","mode":"command",)"
            R"("pattern":"","program":"rm","flags":["-r"],"scope":"command",)"
            R"("grades":["stage","prod","stage"],"serverTags":["db"],)"
            R"("actions":{"prod":"block","stage":"warn"},"message":"m","source":"user"})");
  EXPECT_EQ(*parse_rule(back, RuleSource::User), *parse_rule(full, RuleSource::User));
}

TEST_F(Rules, MessagesRenderInTheCurrentLanguage) {
  orv_i18n::set_language("ko");
  EXPECT_EQ(error_of(Json(1)), "규칙이 객체가 아닙니다.");
  EXPECT_EQ(error_of(with(command_rule(), "grades", "x")), "환경: 목록이어야 합니다.");
}

}  // namespace
}  // namespace orv_guard::rules
