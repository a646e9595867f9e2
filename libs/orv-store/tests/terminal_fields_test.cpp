// The terminal field table: each rule's accepted and refused values, and the
// sanitiser's handling of whole sections.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orv_store/terminal.hpp"
#include "support.hpp"
#include "test_support/timing.hpp"

namespace {

using orv_core::Json;
using orv_core::Platform;
using orv_store::terminal::FIELDS;
using orv_store::terminal::sanitize_terminal;
using store_test::compact;
using store_test::J;

// The row's cleaned value written compactly, marked when held as a float, or
// "unusable".
std::string cleaned(std::string_view key, const Json& value) {
  // The lookup uses the JSON key. A misspelt key in the table gives its own text, so the row fails
  // instead of passing as "unusable".
  const auto* field = orv_store::terminal::find_field(key);
  if (!field) return "no such row";
  auto out = field->clean(&value);
  // No result means the value is refused. A JSON null that the field accepts is a result and is
  // written as "null", so the two stay apart.
  if (!out) return "unusable";
  // The compact form writes a whole float without its fraction, so 21 as a float and 21 as an
  // integer look alike; the mark keeps them apart.
  return compact(*out) + (out->is_number_float() ? " (float)" : "");
}

// Words must match exactly, so "Bar" and " bar" fail, though splashLogo turns "os" into "osBadge".
// Encoding and termType are trimmed first, and encoding is also lowercased, while textLogPattern
// keeps its outer blanks but may not be blank altogether. Flags take only true and false, not 1 or
// "true". Null is accepted by lineHeight and fontSize and refused by ctrlW.
TEST(TerminalFields, RulesOfEachKind) {
  struct Case {
    std::string key;
    std::string input;     // JSON text
    std::string expected;  // compact JSON text, or "unusable"
  };
  // One separator string of 65 characters, which the table expects to be refused as too long.
  const std::string seps65(65, ',');
  // Exactly 64 characters, the longest termType accepted; the row that appends a "z" makes 65 and
  // is refused.
  const std::string term64 = "x" + std::string(63, 'y');
  // Whole-number fields round halves up, so 2500.5 gives 2501. The upper bound of scrollback
  // applies to the rounded number: 200000.4 passes as 200000, 200000.6 does not. A fontSize of 7.9
  // is refused even though it would round to 8. These fields also read numeric text such as "1e4"
  // or "0x10", but blank text is not zero. Line height keeps two decimals and contrast one (4.55
  // gives 4.6), and both refuse text.
  const std::vector<Case> cases{
      {"cursorStyle", R"("bar")", R"("bar")"},
      {"cursorStyle", R"("Bar")", "unusable"},
      {"cursorStyle", R"(" bar")", "unusable"},
      {"cursorInactiveStyle", R"("none")", R"("none")"},
      {"fontWeight", "700", "700"},
      {"fontWeight", R"("700")", "unusable"},
      {"fontWeight", "750", "unusable"},
      {"fontWeight", "950", "unusable"},
      {"fontWeightBold", R"("normal")", R"("normal")"},
      {"fontWeightBold", R"("Bold")", "unusable"},
      {"lineHeight", "1.234", "1.23 (float)"},
      {"lineHeight", "1.235", "1.24 (float)"},
      {"lineHeight", "2.01", "unusable"},
      {"lineHeight", R"("1.5")", "unusable"},
      {"letterSpacing", "2", "2"},
      {"letterSpacing", "-5", "-5"},
      {"letterSpacing", "-5.5", "unusable"},
      {"fontSize", "12.5", "13"},
      {"fontSize", R"("14")", "14"},
      {"fontSize", "7.9", "unusable"},
      {"fontSize", "true", "unusable"},
      {"scrollback", "2500.5", "2501"},
      {"scrollback", R"(" 3000 ")", "3000"},
      {"scrollback", R"("1e4")", "10000"},
      {"scrollback", R"("2e4")", "20000"},
      {"scrollback", "999", "unusable"},
      {"scrollback", R"("abc")", "unusable"},
      {"scrollback", "200000.4", "200000"},
      {"scrollback", "200000.6", "unusable"},
      {"minimumContrastRatio", "4.55", "4.6 (float)"},
      {"minimumContrastRatio", "21", "21 (float)"},
      {"minimumContrastRatio", "0.5", "unusable"},
      {"minimumContrastRatio", R"("3")", "unusable"},
      {"wheelSensitivity", "0.1", "0.1 (float)"},
      {"wheelSensitivity", "0.04", "unusable"},
      {"pasteLargeBytes", R"("   ")", "unusable"},
      {"pasteLargeBytes", R"("0x10")", "16"},
      {"keepaliveSec", "0", "0"},
      {"keepaliveCountMax", "0", "unusable"},
      {"notifyLongSec", "3600", "3600"},
      {"notifyLongSec", "3601", "unusable"},
      {"splashLogo", R"("os")", R"("osBadge")"},
      {"splashLogo", R"("OS")", "unusable"},
      {"encoding", R"(" Shift_JIS ")", R"("shift_jis")"},
      {"encoding", R"("utf-16le")", R"("utf-16le")"},
      {"encoding", R"("UTF8")", R"("utf8")"},
      {"encoding", R"("replacement")", "unusable"},
      {"encoding", R"("x-user-defined")", "unusable"},
      {"encoding", "\"" + std::string(41, 'a') + "\"", "unusable"},
      {"termType", R"(" xterm-256color ")", R"("xterm-256color")"},
      {"termType", "\"" + term64 + "\"", "\"" + term64 + "\""},
      {"termType", "\"" + term64 + "z\"", "unusable"},
      {"termType", R"("-vt100")", "unusable"},
      {"termType", R"("vt 100")", "unusable"},
      {"wordSeparators", R"("")", R"("")"},
      {"wordSeparators", "\"" + seps65 + "\"", "unusable"},
      {"wordSeparators", R"("a\u0000")", "unusable"},
      {"textLogPattern", R"("   ")", "unusable"},
      {"textLogPattern", R"(" %host ")", R"(" %host ")"},
      {"textLogDir", R"("")", R"("")"},
      {"textLogDir", R"("/var/log/x")", R"("/var/log/x")"},
      {"textLog", "1", "unusable"},
      {"textLog", R"("true")", "unusable"},
      {"notifyShowText", "true", "true"},
      {"ctrlW", "null", "unusable"},
      {"ctrlW", R"("closeTab")", R"("closeTab")"},
      {"lineHeight", "null", "null"},
      {"fontSize", "null", "null"},
      {"fontSize", "33", "unusable"},
      {"letterSpacing", "1.25", "1.25 (float)"},
      {"renderer", R"("dom")", R"("dom")"},
  };
  for (const auto& c : cases) {
    // J reports a malformed literal as a failure and hands on a null value, so a typing mistake in
    // the table is seen even where "unusable" is expected.
    EXPECT_EQ(cleaned(c.key, J(c.input)), c.expected) << c.key << " = " << c.input;
  }
}

TEST(TerminalFields, NullsAreKeptOnlyByTheTwoOptionalFields) {
  // The members exist first and are then set to null, so the section holds both keys with explicit
  // nulls instead of lacking them.
  Json in = J(R"({"lineHeight":1.5,"fontSize":14})");
  in["lineHeight"] = nullptr;
  in["fontSize"] = nullptr;
  const auto s = sanitize_terminal(&in, Platform::Windows);
  EXPECT_FALSE(s.line_height);
  EXPECT_FALSE(s.font_size);
  // The same two keys with real values: this shows that the unset members above come from the
  // nulls and not from the keys being ignored.
  const Json set = J(R"({"lineHeight":1.5,"fontSize":14})");
  const auto t = sanitize_terminal(&set, Platform::Windows);
  EXPECT_EQ(t.line_height, 1.5);
  EXPECT_EQ(t.font_size, 14U);
}

TEST(TerminalFields, WholeSectionsKeepUnknownKeysAndDefaultsPerPlatform) {
  // A section that is not an object is treated like an empty one and gives the platform's
  // defaults.
  for (const char* text : {"null", R"("terminal")", "[1,2]", "{}"}) {
    const Json v = J(text);
    EXPECT_TRUE(sanitize_terminal(&v, Platform::Linux) ==
                orv_store::terminal::default_terminal_settings(Platform::Linux))
        << text;
  }
  // The platform still matters when there is no section at all: these two values are the ones that
  // Linux does not share with Windows.
  EXPECT_EQ(sanitize_terminal(nullptr, Platform::Linux).copy_keys, "shift");
  EXPECT_EQ(sanitize_terminal(nullptr, Platform::Linux).middle_click_paste, "primary");

  // Keys are compared by exact case, so "FontSize" is an unknown member and leaves font_size
  // unset. The unusable scrollback falls back to 10000, and its bad value must not come back as an
  // unknown member.
  const Json in = J(R"({"zeta":{"a":[1]},"FontSize":20,"scrollback":"x","bell":"none","alpha":2})");
  const auto s = sanitize_terminal(&in, Platform::Windows);
  EXPECT_FALSE(s.font_size);
  EXPECT_EQ(s.bell, "none");
  EXPECT_EQ(s.scrollback, 10000U);
  const Json out = s.to_json();
  // 61 table fields and the 3 unknown members. The check is fatal because the lines below index
  // into the keys by position.
  ASSERT_EQ(out.size(), 64U);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  // Fields are written in table order, whatever order the input had; bell came after scrollback
  // only by chance of this literal.
  for (std::size_t i = 0; i < FIELDS.size(); ++i) EXPECT_EQ(keys[i], FIELDS[i].key);
  // Unknown members follow the fields in the order of the input, not sorted.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 61, keys.end()),
            (std::vector<std::string>{"zeta", "FontSize", "alpha"}));
  EXPECT_EQ(compact(out["zeta"]), R"({"a":[1]})");

  // Cleaning a cleaned section changes nothing.
  EXPECT_TRUE(sanitize_terminal(&out, Platform::Windows) == s);
}

}  // namespace

namespace {

// Members the sanitiser does not know are carried over; many of them must not
// make it scan the section once per member.
TEST(TerminalFields, ManyUnknownMembersAreCarriedInLinearTime) {
  Json input = Json::object();
  orv_core::json::ObjectWriter members(input);
  for (int i = 0; i < 100'000; ++i) members["extra" + std::to_string(i)] = i;
  // The clock starts after the input is built, so only cleaning and writing back are measured.
  const auto start = std::chrono::steady_clock::now();
  const auto settings = sanitize_terminal(&input, Platform::Linux);
  const Json round = settings.to_json();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(settings.unknown.size(), 100'000u);
  // The last member added is looked up once, outside the measured span, to show that the carrying
  // reached the end.
  EXPECT_EQ(round["extra99999"], 99'999);
  // The counts above are checked on every run; the time limit applies only where kJudgeSpeed
  // allows it, as elapsed time depends on the build and the machine.
  if (test_support::kJudgeSpeed) {
    EXPECT_LT(elapsed, std::chrono::seconds(10));  // minutes when each member is looked up by a scan
  }
}

}  // namespace
