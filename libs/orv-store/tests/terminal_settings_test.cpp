// The terminal settings record: defaults, typed reading and writing, equality
// and the layering of server overrides and policy locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_store/terminal.hpp"
#include "support.hpp"

namespace {

using orv_core::Json;
using orv_core::Platform;
using orv_store::terminal::default_terminal_settings;
using orv_store::terminal::FIELDS;
using orv_store::terminal::TerminalSettings;
using store_test::compact;
using store_test::J;

// The common baseline of these tests. It is const and the tests work on copies, so no test can
// change what another one compares with.
const TerminalSettings kWin = default_terminal_settings(Platform::Windows);

// The defaults' JSON with the given members replaced.
Json win_with(std::string_view members) {
  // Assigning to a key that exists keeps its position, so the result stays in table order; a new
  // key is added at the end.
  Json obj = kWin.to_json();
  // Held in a local because items() refers to the object it walks; a temporary here would be gone
  // before the loop body ran.
  const Json replaced = J(members);
  for (const auto& [k, v] : replaced.items()) obj[k] = v;
  return obj;
}

// Folds success and failure into one string, so a table can state either outcome in a single
// column.
std::string read_error(const Json& obj) {
  auto r = TerminalSettings::from_json(obj);
  return r ? "ok" : r.error();
}

TEST(TerminalSettings, DefaultsDifferOnLinuxInTwoFields) {
  const Json win = kWin.to_json();
  // The name ends in an underscore because plain linux is a predefined macro in GCC's GNU
  // dialects.
  const Json linux_ = default_terminal_settings(Platform::Linux).to_json();
  // All differing keys are collected, not just the two expected ones, so a further difference
  // between the platforms fails the comparison as well.
  std::vector<std::string> differing;
  for (const auto& [k, v] : win.items()) {
    if (!orv_core::json::same(v, linux_[k])) differing.push_back(k);
  }
  EXPECT_EQ(differing, (std::vector<std::string>{"copyKeys", "middleClickPaste"}));
  EXPECT_EQ(linux_["copyKeys"], "shift");
  EXPECT_EQ(linux_["middleClickPaste"], "primary");
  EXPECT_TRUE(default_terminal_settings(Platform::MacOs) == kWin);

  // The number 61 also appears as an offset further down and in the field table's tests, so a new
  // field means changing those places and the text below together.
  ASSERT_EQ(win.size(), 61U);
  std::size_t i = 0;
  for (const auto& [k, v] : win.items()) EXPECT_EQ(k, FIELDS[i++].key);
  // The full text pins each default together with its key and position. A changed default
  // therefore has to be changed here on purpose.
  EXPECT_EQ(
      compact(win),
      R"({"fontWeight":"normal","fontWeightBold":"bold","letterSpacing":0,"lineHeight":null,)"
      R"("useThemeFont":true,"fontSize":null,"cursorStyle":"block","cursorBlink":true,)"
      R"("cursorInactiveStyle":"outline","unicode11":true,"themed256":true,"scrollback":10000,)"
      R"("copyKeys":"smart","copyOnSelect":false,"rightClick":"menu","pasteConfirm":"prod",)"
      R"("pasteLargeBytes":5120,"pasteNormalizeNewlines":true,"pasteTrim":false,)"
      R"("links":"ctrlClick","termType":"xterm-256color","encoding":"utf-8",)"
      R"("keepaliveSec":30,"keepaliveCountMax":3,"connectTimeoutSec":20,)"
      R"("duplicateKeepsCwd":true,"ctrlW":"shell","duplicateMode":"new",)"
      R"("showDisconnectHint":true,"disconnectKeys":true,"splash":"full","splashOs":true,)"
      R"("splashHostKey":true,"splashRecording":true,"splashLogo":"app","splashProbe":true,)"
      R"("renderer":"auto","minimumContrastRatio":1,"drawBoldBright":true,)"
      R"("scrollOnInput":true,"wheelSensitivity":1,"fastScrollModifier":"alt",)"
      R"("middleClickPaste":"off","wordSeparators":" ()[]{}',\"`","altClick":true,)"
      R"("osc52":"off","backspaceKey":"del","deleteKey":"vt","altIsMeta":true,)"
      R"("bell":"flash","bellNotify":true,"notify":true,"notifyOs":true,)"
      R"("notifyShowText":false,"notifyLongSec":30,"autoReconnectSec":0,)"
      R"("autoReconnectMax":3,"textLog":false,"textLogDir":"",)"
      R"("textLogPattern":"%name_%Y%m%d_%H%M%S","textLogTimestamps":true})");
}

TEST(TerminalSettings, ReadsTheRequiredKeysAndFillsTheRest) {
  // The 22 required keys alone read into the non-Linux defaults.
  Json required = Json::object();
  // The keys are spelt out instead of being taken from FIELDS, so that a field which becomes
  // required, or stops being so, shows up as a failure.
  for (const char* key : {"fontWeight",       "fontWeightBold",  "letterSpacing",
                          "cursorStyle",      "cursorBlink",     "cursorInactiveStyle",
                          "unicode11",        "themed256",       "scrollback",
                          "copyKeys",         "copyOnSelect",    "rightClick",
                          "pasteConfirm",     "pasteLargeBytes", "pasteNormalizeNewlines",
                          "pasteTrim",        "links",           "termType",
                          "encoding",         "keepaliveSec",    "keepaliveCountMax",
                          "connectTimeoutSec"}) {
    // The values are the defaults themselves, so whatever the reader fills in must complete the
    // record to exactly kWin.
    required[key] = kWin.to_json()[key];
  }
  auto read = TerminalSettings::from_json(required);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(*read == kWin);

  Json missing = required;
  // This key is erased first but comes later in the table, so the error expected below shows that
  // the order of the table decides and not the order of erasing.
  missing.erase("connectTimeoutSec");
  missing.erase("scrollback");
  EXPECT_EQ(read_error(missing), "missing field `scrollback`");  // the first in table order
  EXPECT_EQ(read_error(J("[]")), "invalid type: expected struct TerminalSettings");
}

TEST(TerminalSettings, ReadsOnlyTheFieldTypes) {
  struct Case {
    const char* members;
    const char* outcome;  // "ok" or a fragment of the error
  };
  // Reading checks types and repairs nothing: 14.5 is refused for fontSize, where the sanitiser
  // would round a fraction. Whole-number fields hold 32 unsigned bits, so 4294967295 passes and
  // 4294967296 does not, and 30.0 is refused because it is stored as a float. The error names the
  // key, except for fontWeight, where the text names the type.
  const std::vector<Case> cases{
      {R"({"ctrlW":null})", "ctrlW"},  // only a missing key takes its default
      {R"({"fontSize":14})", "ok"},
      {R"({"fontSize":14.5})", "fontSize"},
      {R"({"scrollback":-1})", "scrollback"},
      {R"({"scrollback":4294967296})", "scrollback"},
      {R"({"scrollback":4294967295})", "ok"},
      {R"({"keepaliveSec":30.0})", "keepaliveSec"},
      {R"({"letterSpacing":1.5})", "ok"},
      {R"({"termType":5})", "termType"},
      {R"({"textLog":"true"})", "textLog"},
      {R"({"fontWeight":true})", "data did not match any variant of untagged enum FontWeight"},
      {R"({"fontWeight":600.5})", "data did not match any variant of untagged enum FontWeight"},
  };
  for (const auto& c : cases) {
    const std::string got = read_error(win_with(c.members));
    // Success is compared in full, because a search for "ok" could also match inside some error
    // text.
    if (std::string_view(c.outcome) == "ok") {
      EXPECT_EQ(got, "ok") << c.members;
    } else {
      EXPECT_NE(got.find(c.outcome), std::string::npos) << c.members << ": " << got;
    }
  }
  // The counterpart of the null row above: a ctrlW that is absent takes its default, and an absent
  // fontSize stays unset.
  Json no_ctrl_w = kWin.to_json();
  no_ctrl_w.erase("ctrlW");
  no_ctrl_w.erase("fontSize");
  auto read = TerminalSettings::from_json(no_ctrl_w);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ctrl_w, "shell");
  EXPECT_FALSE(read->font_size);
}

TEST(TerminalSettings, WeightsKeepTheirFormAndUnknownKeysSurvive) {
  // A weight may be a number or a string, and reading keeps which one it was. The sanitiser is
  // stricter and refuses a numeric string such as "700".
  auto number = TerminalSettings::from_json(win_with(R"({"fontWeight":600})"));
  auto name = TerminalSettings::from_json(win_with(R"({"fontWeight":"600"})"));
  ASSERT_TRUE(number && name);
  EXPECT_EQ(compact(number->to_json()["fontWeight"]), "600");
  EXPECT_EQ(compact(name->to_json()["fontWeight"]), R"("600")");
  // The two forms stay unequal even though both spell 600, so equality follows what would be
  // written.
  EXPECT_FALSE(*number == *name);

  // The two records get the same unknown members in opposite order, to separate equality from the
  // order of writing.
  Json a = win_with("{}");
  a["zeta"] = J(R"({"deep":[1,{"x":null}]})");
  a["alpha"] = 1;
  Json b = kWin.to_json();
  b["alpha"] = 1;
  b["zeta"] = J(R"({"deep":[1,{"x":null}]})");
  auto ra = TerminalSettings::from_json(a);
  auto rb = TerminalSettings::from_json(b);
  ASSERT_TRUE(ra && rb);
  EXPECT_TRUE(*ra == *rb);  // unknown keys compare in any order
  const Json written = ra->to_json();
  // Position 61 counts from zero and is the first place after the table fields. "zeta" was added
  // before "alpha" and so is written first.
  EXPECT_EQ(std::next(written.begin(), 61).key(), "zeta");
  EXPECT_EQ(compact(written["zeta"]), R"({"deep":[1,{"x":null}]})");
  // Writing and reading again gives an equal record, with nested unknown values intact.
  EXPECT_TRUE(*TerminalSettings::from_json(written) == *ra);

  // The number form counts for unknown members as well, since it is part of what gets written
  // back.
  b["alpha"] = 1.0;
  EXPECT_FALSE(*ra == *TerminalSettings::from_json(b));  // 1 and 1.0 differ
}

TEST(TerminalSettings, ServerOverridesApplyAllOrNothing) {
  const TerminalSettings global = kWin;
  {
    const Json o = J(R"({"scrollback":50000,"cursorStyle":"bar","env":[]})");
    const TerminalSettings e = global.with_overrides(&o);
    EXPECT_EQ(e.scrollback, 50000U);
    EXPECT_EQ(e.cursor_style, "block");  // not an override key
  }
  // One value of the wrong type discards the whole set of overrides. The text "50000" is not
  // converted, and a null termType is an error, not a request for the default.
  for (const char* bad : {R"({"scrollback":"50000","bell":"none"})", R"({"keepaliveSec":-1})",
                          R"({"termType":null,"bell":"none"})", R"({"encoding":7})"}) {
    const Json o = J(bad);
    EXPECT_TRUE(global.with_overrides(&o) == global) << bad;
  }
  // Null is a real value for fontSize: it clears the 14 set here, whereas leaving the key out
  // would keep it.
  TerminalSettings sized = global;
  sized.font_size = 14;
  const Json clear = J(R"({"fontSize":null})");
  EXPECT_FALSE(sized.with_overrides(&clear).font_size);
  // A null pointer means that the server has no overrides, so the record comes back unchanged.
  EXPECT_TRUE(sized.with_overrides(nullptr) == sized);
  // Values are taken as they are: the table's bounds do not apply here.
  const Json big = J(R"({"scrollback":4000000})");
  EXPECT_EQ(global.with_overrides(&big).scrollback, 4000000U);
}

TEST(TerminalSettings, PolicyLocksReplaceOnlyKeysTheRecordHolds) {
  Json with_unknown = kWin.to_json();
  // An unknown member that the record already holds, so the locks below can show the difference
  // between replacing a key and adding one.
  with_unknown["custom"] = "mine";
  const TerminalSettings global = *TerminalSettings::from_json(with_unknown);

  const Json server = J(R"({"textLog":true})");
  const Json locks = J(R"({"textLog":false,"cursorStyle":"bar","custom":"theirs","nope":1})");
  // The order matters: locks are applied after the server's overrides, so textLog ends as false
  // although the server asked for true. Locks also reach cursorStyle, which an override cannot
  // change.
  const TerminalSettings e = global.with_overrides(&server).with_policy_locks(&locks);
  EXPECT_FALSE(e.text_log);
  EXPECT_EQ(e.cursor_style, "bar");
  EXPECT_EQ(e.unknown, J(R"({"custom":"theirs"})"));  // no key is added

  const Json empty = J("{}");
  EXPECT_TRUE(global.with_policy_locks(&empty) == global);
  // Locks follow the same rule as overrides: the text "many" is no scrollback value, so the valid
  // cursorStyle beside it is dropped too.
  const Json wrong = J(R"({"cursorStyle":"bar","scrollback":"many"})");
  EXPECT_TRUE(global.with_policy_locks(&wrong) == global);

  // Settings that cannot be loaded: the defaults still take the server's values.
  const Json vt = J(R"({"termType":"vt100"})");
  EXPECT_EQ(kWin.with_overrides(&vt).with_policy_locks(nullptr).to_json(),
            win_with(R"({"termType":"vt100"})"));
}

}  // namespace
