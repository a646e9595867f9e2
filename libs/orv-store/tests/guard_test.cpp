/*
 * Checks the cleaning of the stored guard section: sanitize_guard for the whole section,
 * sanitize_exception for one exception entry and is_rule_id for identifiers. Invalid members are
 * left out instead of being replaced by defaults, so an absent key means that nothing usable was
 * stored. Lists are filtered entry by entry and capped, and known keys come out in a fixed order,
 * which the dump() comparisons rely on. The exception tests start from one valid entry and alter
 * it.
 */
#include "orv_store/guard.hpp"

#include <gtest/gtest.h>

#include "settings_testing.hpp"

namespace orv_store::guard {
namespace {

using settings_testing::js;

// Throws through value() if the section is refused, so pass objects only.
Json guard_of(const Json& v) { return sanitize_guard(&v).value(); }

// 64 hex digits, the length an exception's sha256 must have.
const std::string kDigest(64, 'a');

// Builds an entry that is valid as it stands. The extra text is spliced in before the closing
// brace, so it must be empty or begin with a comma.
Json exception(std::string_view extra) {
  return js(R"({"id": "e1", "ruleId": "rm-rf", "scope": "grade", "grade": "prod", "sha256": ")" +
            kDigest + "\"" + std::string(extra) + "}");
}

TEST(GuardSection, PresenceAndUnknownKeys) {
  EXPECT_FALSE(sanitize_guard(nullptr));
  const Json text = "on";
  EXPECT_FALSE(sanitize_guard(&text));
  // Nothing is filled in: an empty section stays empty.
  EXPECT_EQ(guard_of(Json::object()), Json::object());
  EXPECT_EQ(guard_of(js(R"({"mine": 1, "enabled": "yes", "blockProd": false})")).dump(),
            R"({"blockProd":false})");
  // The members are stored in a jumbled order so that the expected text proves the output order is
  // fixed, not copied from the input.
  const Json all = guard_of(js(R"({"notice": 1, "noticeOff": true, "enabled": true,
      "onUncertain": "allow", "exceptions": [], "gradeActions": {}, "disabledBuiltin": [],
      "userRules": [], "prodContextPatterns": [], "deviceRulesEverywhere": false, "pasteCheck": true})"));
  EXPECT_EQ(all.dump(),
            R"({"enabled":true,"pasteCheck":true,"deviceRulesEverywhere":false,"noticeOff":true,)"
            R"("prodContextPatterns":[],"onUncertain":"allow","userRules":[],"disabledBuiltin":[],)"
            R"("gradeActions":{},"exceptions":[],"notice":1})");
}

TEST(GuardSection, ProdContextPatterns) {
  // Trimming happens before duplicates are removed, so "  prod  " folds into "prod". Case is
  // significant, which keeps "PROD" as an entry of its own.
  EXPECT_EQ(guard_of(js(R"({"prodContextPatterns": ["prod", "  prod  ", "PROD", "", 5]})"))
                ["prodContextPatterns"],
            js(R"(["prod", "PROD"])"));
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back("p" + std::to_string(i));
  EXPECT_EQ(guard_of(Json::object({{"prodContextPatterns", many}}))["prodContextPatterns"].size(),
            20u);
  // Too long a pattern is cut to 40 characters, not dropped.
  const Json long_one =
      Json::object({{"prodContextPatterns", Json::array({std::string(50, 'x')})}});
  EXPECT_EQ(guard_of(long_one)["prodContextPatterns"][0], std::string(40, 'x'));
  // The tab is deleted rather than turned into a space, which joins the two halves.
  EXPECT_EQ(guard_of(js(R"({"prodContextPatterns": ["pro\td"]})"))["prodContextPatterns"][0],
            "prod");
  // A cut that ends at a space keeps no trailing space.
  const Json cut =
      Json::object({{"prodContextPatterns", Json::array({std::string(39, 'x') + " yz"})}});
  EXPECT_EQ(guard_of(cut)["prodContextPatterns"][0], std::string(39, 'x'));
  EXPECT_FALSE(guard_of(js(R"({"prodContextPatterns": "prod"})")).contains("prodContextPatterns"));
}

TEST(GuardSection, RulesLists) {
  EXPECT_FALSE(guard_of(js(R"({"onUncertain": "block"})")).contains("onUncertain"));
  EXPECT_EQ(guard_of(js(R"({"onUncertain": "confirmOnProd"})"))["onUncertain"], "confirmOnProd");

  // These three lack a string id and come first, so r0 at the front of the 200 kept shows that
  // they used no places. Other members of a rule pass through unchecked.
  Json rules = Json::array({js(R"({"name": "no id"})"), js(R"({"id": 5})"), "x"});
  for (int i = 0; i < 250; ++i)
    rules.push_back(Json::object({{"id", "r" + std::to_string(i)}, {"any", i}}));
  const Json kept = guard_of(Json::object({{"userRules", rules}}))["userRules"];
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept[0], js(R"({"id": "r0", "any": 0})"));

  // A leading plus is allowed before a valid rule id but not on its own. "+rm-rf" and "rm-rf"
  // count as different entries, and only the exact repeat is removed.
  const Json disabled = guard_of(
      js(R"({"disabledBuiltin": ["Rm-rf", "+", "-x", "+rm-rf", "rm-rf", "rm-rf", 3, "a.b_c-9"]})"));
  EXPECT_EQ(disabled["disabledBuiltin"], js(R"(["+rm-rf", "rm-rf", "a.b_c-9"])"));
  const Json too_long = Json::object({{"disabledBuiltin", Json::array({std::string(65, 'a')})}});
  // The list stays, now empty, because its type was right; only its entry was refused.
  EXPECT_EQ(guard_of(too_long)["disabledBuiltin"], Json::array());
}

TEST(GuardSection, RuleIds) {
  // The first character must be a lowercase letter or a digit; dots, underscores and hyphens may
  // only follow. Length runs from 1 to 64.
  for (const char* ok : {"a", "0", "rm-rf", "a.b_c", "x9"}) EXPECT_TRUE(is_rule_id(ok)) << ok;
  for (const char* bad : {"", "-a", ".a", "_a", "A", "aB", "a b", "a/b"}) {
    EXPECT_FALSE(is_rule_id(bad)) << bad;
  }
  EXPECT_TRUE(is_rule_id(std::string(64, 'a')));
  EXPECT_FALSE(is_rule_id(std::string(65, 'a')));
}

TEST(GuardSection, GradeActions) {
  // "deny" is not an accepted action, which leaves dev with nothing, so the whole grade
  // disappears. qa goes although its action is the one accepted under stage. The output puts prod
  // before stage and critical before caution, whatever the stored order.
  const Json g = guard_of(js(R"({"gradeActions": {
      "stage": {"caution": "warn", "critical": "block", "other": "allow"},
      "prod": {"danger": "confirm"},
      "dev": {"critical": "deny"},
      "qa": {"critical": "block"},
      "unset": {"danger": "typeName"}}})"));
  EXPECT_EQ(g["gradeActions"].dump(),
            R"({"prod":{"danger":"confirm"},"stage":{"critical":"block","caution":"warn"},)"
            R"("unset":{"danger":"typeName"}})");
  EXPECT_FALSE(guard_of(js(R"({"gradeActions": []})")).contains("gradeActions"));
}

TEST(GuardSection, Exceptions) {
  // The creation time is truncated to a whole number, and the unknown x is dropped.
  const auto clean = sanitize_exception(
      exception(R"(, "text": "rm -rf /tmp/x", "createdAt": 1700000000123.9, "x": 1)"));
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->dump(),
            R"({"id":"e1","ruleId":"rm-rf","scope":"grade","grade":"prod","sha256":")" + kDigest +
                R"(","text":"rm -rf /tmp/x","createdAt":1700000000123})");

  const std::string upper(64, 'A');
  // With server scope the serverId is kept and the grade removed. The digest is lowercased, a
  // missing text becomes empty, and a time stored as a string becomes 0.
  const auto server = sanitize_exception(js(R"({"id": "e2", "ruleId": "r", "scope": "server",
      "serverId": "s1", "grade": "prod", "sha256": ")" +
                                            upper + R"(", "createdAt": "5"})"));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->dump(),
            R"({"id":"e2","ruleId":"r","scope":"server","serverId":"s1","sha256":")" +
                std::string(64, 'a') + R"(","text":"","createdAt":0})");

  struct Bad {
    const char* why;
    Json value;
  };
  // Each bad entry starts valid and has one thing wrong with it, so a refusal can only come from
  // the rule named in why.
  Json no_grade = exception("");
  no_grade.erase("grade");
  Json long_server = exception("");
  long_server["scope"] = "server";
  long_server["serverId"] = std::string(101, 's');
  Json short_digest = exception("");
  short_digest["sha256"] = std::string(63, 'a');
  Json bad_hex = exception("");
  bad_hex["sha256"] = std::string(63, 'a') + "g";
  Json bad_rule = exception("");
  bad_rule["ruleId"] = "Bad";
  Json long_id = exception("");
  long_id["id"] = std::string(65, 'i');
  Json bad_scope = exception("");
  bad_scope["scope"] = "all";
  Json bad_grade = exception("");
  bad_grade["grade"] = "Prod";
  for (const auto& b :
       {Bad{"no grade", no_grade}, Bad{"server id of 101 bytes", long_server},
        Bad{"short digest", short_digest}, Bad{"non-hex digest", bad_hex}, Bad{"rule id", bad_rule},
        Bad{"id of 65 bytes", long_id}, Bad{"scope", bad_scope}, Bad{"grade", bad_grade},
        Bad{"not an object", Json(1)}}) {
    EXPECT_FALSE(sanitize_exception(b.value)) << b.why;
  }

  Json with_long_text = exception("");
  // The text is cut to 120 characters, whereas an id or server id that is too long refuses the
  // whole entry.
  with_long_text["text"] = std::string(200, 't') + "\x01";
  EXPECT_EQ((*sanitize_exception(with_long_text))["text"], std::string(120, 't'));
  Json with_controls = exception("");
  // Control characters are deleted, including U+0085 above the ASCII range, but outer spaces stay,
  // unlike in the context patterns.
  with_controls["text"] = "  a\tb\u0085c  ";
  EXPECT_EQ((*sanitize_exception(with_controls))["text"], "  abc  ");
  Json negative = exception("");
  // Negative zero would print with its sign as a floating-point number, so the dumped "0" shows
  // that it became a plain integer.
  negative["createdAt"] = -0.0;
  EXPECT_EQ((*sanitize_exception(negative))["createdAt"].dump(), "0");

  // All the valid entries here are identical, id included, and still 500 remain: the list is
  // capped but not cleared of duplicates.
  Json list = Json::array({exception(""), Json(1)});
  for (int i = 0; i < 600; ++i) list.push_back(exception(""));
  EXPECT_EQ(guard_of(Json::object({{"exceptions", list}}))["exceptions"].size(), 500u);
}

TEST(GuardSection, Notice) {
  struct Case {
    const char* input;
    const char* want;  // nullptr: left out
  };
  // Only whole numbers from zero up are kept. 4.0 is stored as 4, while 2.5 is left out rather
  // than rounded.
  for (const Case& c : {Case{"3", "3"}, Case{"0", "0"}, Case{"2.5", nullptr}, Case{"-1", nullptr},
                        Case{"4.0", "4"}, Case{"\"3\"", nullptr}}) {
    const Json g = guard_of(Json::object({{"notice", js(c.input)}}));
    if (c.want) {
      EXPECT_EQ(g["notice"].dump(), c.want) << c.input;
    } else {
      EXPECT_FALSE(g.contains("notice")) << c.input;
    }
  }
}

}  // namespace
}  // namespace orv_store::guard
