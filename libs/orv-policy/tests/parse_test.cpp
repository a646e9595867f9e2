// The document parser: what rejects a document, the settings presets with
// their locked keys, the top-level members, and one warning per bad member.
#include <gtest/gtest.h>

#include "orv_core/jsjson.hpp"
#include "support.hpp"

namespace {

using orv_policy::parse::truncate_utf16;
using policy_test::read;
using policy_test::warnings_of;
using Strings = std::vector<std::string>;

// These tests hand document text to the parser directly, so file checks play no part. Expected
// messages are in English by default; a test that switches to Korean does so after its English
// comparisons, because texts follow the language set when the document is read.
class Parse : public policy_test::English {};

TEST_F(Parse, RejectsOnlyWhatTheDocumentCannotBe) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string bad_version = "Unsupported policy version (version: 1 is required).";
  // The version must be the number 1. A string "1" and a missing member give the same error as a
  // wrong number.
  const Case cases[] = {
      {R"({"version":"1"})", bad_version},
      {R"({})", bad_version},
      {R"({"version":2})", bad_version},
      {"[]", "The top level of the policy file is not an object."},
  };
  for (const auto& c : cases) {
    const auto r = read(c.text);
    EXPECT_FALSE(r.policy) << c.text;
    EXPECT_FALSE(r.info.active);
    EXPECT_EQ(r.info.error, c.error) << c.text;
  }
  // These fail in the JSON reader, before any version check: empty text, text after the closing
  // brace, and UTF-16 bytes. As a plain C string the last one ends at its first NUL.
  for (const char* text : {"", "{\"version\":1} x", "\xFF\xFE{\0\"\0"}) {
    const auto r = read(text);
    ASSERT_TRUE(r.info.error) << text;
    EXPECT_TRUE(r.info.error->starts_with("Couldn't parse the policy file (JSON error): ")) << *r.info.error;
  }
  // Numbers are compared by value, so 1.0 passes as 1.
  EXPECT_TRUE(read(R"({"version":1.0})").policy);
  // In Korean the reader's English words give way to where it stopped.
  orv_i18n::set_language("ko");
  EXPECT_EQ(read("{\"version\":1,\n,}").info.error, "정책 파일을 해석하지 못했습니다(JSON 오류: 2행 1열).");
}

TEST_F(Parse, VersionAloneIsAnActivePolicyOfNothing) {
  const auto r = read(R"({"version":1,"tunnel":{"x":1}})");
  ASSERT_TRUE(r.policy);
  EXPECT_TRUE(r.info.active);
  EXPECT_TRUE(r.info.locked.empty());
  EXPECT_FALSE(r.info.warnings);  // a misspelt section costs nothing
  // The unknown section is not carried into the parsed policy.
  EXPECT_EQ(r.policy->to_value(), orv_core::Json({{"version", 1}}));
  const auto json = r.info.to_json();
  EXPECT_FALSE(json.contains("warnings"));
  EXPECT_FALSE(json.contains("failMode"));
}

// Members are judged one by one, so a bad one is dropped with a warning while its neighbours still
// take effect. The section "logging" is not an object at all and gets a single warning.
TEST_F(Parse, PresetsPassOnlyWhatTheSanitiserKeeps) {
  const auto r = read(R"({"version":1,
    "logging": 5,
    "recording": {"defaultOn": true, "includeInput": false, "bogus": 1},
    "updates": {"channel": "prerelease", "feedUrl": 42, "applyMode": "auto"},
    "terminal": {"fontSize": 16, "local": {"enabled": false}},
    "ui": {"language": "en", "density": "compact"},
    "guard": {"enabled": true},
    "diagnostics": {"level": "debug"}})");
  ASSERT_TRUE(r.policy);
  // terminal.local does not appear among the locked keys; it is read as a rule and ends up in
  // local_shell below.
  EXPECT_EQ(r.info.locked,
            (Strings{"recording.defaultOn", "recording.includeInput", "updates.channel", "terminal.fontSize",
                     "ui.language", "guard.enabled", "diagnostics.level"}));
  // Only the accepted member is left, already changed from "prerelease" to "beta".
  EXPECT_EQ(*r.policy->section("updates"), orv_core::Json({{"channel", "beta"}}));
  // Section names are case-sensitive, and a name that isn't there gives a null pointer.
  EXPECT_EQ(r.policy->section("Terminal"), nullptr);
  EXPECT_EQ(r.policy->section("vault"), nullptr);
  ASSERT_TRUE(r.policy->local_shell);
  EXPECT_EQ(r.policy->local_shell->enabled, false);
  // ui.density is a real setting, but a policy may not preset it, so it is reported as unknown.
  EXPECT_EQ(*r.info.warnings, (Strings{"logging: not an object, so it was ignored",
                                       "recording.bogus: unknown entry, so it was ignored",
                                       "updates.feedUrl: invalid value, so it was ignored",
                                       "updates.applyMode: invalid value, so it was ignored",
                                       "ui.density: unknown entry, so it was ignored"}));
}

TEST_F(Parse, TopLevelMembers) {
  struct Case {
    std::string members;
    Strings warnings;
  };
  const std::string range = "minRetentionDays: must be an integer from 1 to 3650, so it was ignored";
  // 0 and 3651 lie just outside the range and 12.5 is no integer, while 30.0 counts as one.
  // "Closed" fails because case matters. A message of the wrong type is dropped without a warning.
  const Case cases[] = {
      {R"("minRetentionDays": 30.0)", {}},
      {R"("minRetentionDays": 0)", {range}},
      {R"("minRetentionDays": 3651)", {range}},
      {R"("minRetentionDays": 12.5)", {range}},
      {R"("onError": "Closed")", {"onError: must be 'open' or 'closed', so it was ignored (default 'open')"}},
      {R"("message": 7)", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(warnings_of(R"({"version":1,)" + c.members + "}"), c.warnings) << c.members;
  }
  EXPECT_EQ(read(R"({"version":1,"minRetentionDays":30.0})").policy->min_retention_days, 30u);
  // A message of nothing but white space counts as none.
  EXPECT_FALSE(read(R"({"version":1,"message":"  \t "})").policy->message);
  const auto long_message = read(R"({"version":1,"message":")" + std::string(600, 'm') + "\"}");
  EXPECT_EQ(long_message.policy->message, std::string(500, 'm'));
  EXPECT_EQ(long_message.info.message, std::string(500, 'm'));
}

// The limit is 500 UTF-16 units, though the text is UTF-8. The emoji is four bytes but two units:
// after 499 letters it would reach 501 and is dropped whole, after 498 it fits exactly.
TEST_F(Parse, TruncatesByUtf16UnitsWithoutSplittingACharacter) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_utf16(std::string(499, 'a') + emoji), std::string(499, 'a'));
  EXPECT_EQ(truncate_utf16(std::string(498, 'a') + emoji), std::string(498, 'a') + emoji);
  EXPECT_EQ(truncate_utf16(std::string(500, 'a')), std::string(500, 'a'));
  // A three-byte character is one unit, so 1 + 500 is one too many and a single letter goes.
  EXPECT_EQ(truncate_utf16("\xEA\xB0\x80" + std::string(500, 'a')), "\xEA\xB0\x80" + std::string(499, 'a'));
}

TEST_F(Parse, NoContentCrashesALoad) {
  // Every section given every kind of value: warnings only.
  const char* kinds[] = {"null", "true", "-1", "2.5", "\"x\"", "[1,{}]", "{\"a\":[null]}"};
  const char* sections[] = {"logging", "recording",     "syslog",           "updates", "terminal", "session",
                            "ui",      "portability",   "externalPm",       "vault",   "batch",    "monitor",
                            "auth",    "remoteDesktop", "serial",           "ssh",     "tunnels",  "ai",
                            "guard",   "diagnostics",   "minRetentionDays", "onError", "message"};
  for (const char* kind : kinds) {
    std::string doc = R"({"version":1)";
    // All sections go into one document with the same kind of value, so a bad section must not
    // stop the ones after it from being read.
    for (const char* s : sections) doc += std::string(",\"") + s + "\":" + kind;
    doc += "}";
    const auto r = read(doc);
    // The version is still valid, so even with every other member wrong the document has to give a
    // policy.
    EXPECT_TRUE(r.policy) << doc << r.info.error.value_or("");
    (void)r.info.to_json();
  }
}

TEST_F(Parse, WarningTextsKeepTheirQuotesAndBraces) {
  // The braces belong to the message and must come out as written, not be taken for placeholders.
  EXPECT_EQ(
      warnings_of(R"({"version":1,"ai":{"presetProfiles":3}})"),
      Strings{"ai.presetProfiles: must be a list of {name, provider, baseUrl, model}, so it was ignored"});
  EXPECT_EQ(warnings_of(R"({"version":1,"remoteDesktop":{"drives":"on"}})"),
            Strings{R"(remoteDesktop.drives: only "off" is allowed, so it was ignored)"});
  // Only the explanation is translated; the member's path stays as it is in the document.
  orv_i18n::set_language("ko");
  EXPECT_EQ(warnings_of(R"({"version":1,"ai":{"agent":"x"}})"),
            Strings{"ai.agent: 객체만 쓸 수 있어 무시했습니다"});
}

}  // namespace
