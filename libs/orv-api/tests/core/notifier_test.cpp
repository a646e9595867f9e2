// Terminal notices: settings switches, the per-tab throttle, the notice text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "orv_api/notifier.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::notifier::clean;
using orv_api::notifier::NoticeSettings;
using orv_api::notifier::terminal_body;
using orv_api::notifier::Throttle;
using namespace std::chrono_literals;

// Checks terminal and general notices with a notifier that only stores what it is given. A request
// to deliver passes the settings switches, then the throttle for its tab, and only then reaches
// the notifier as finished text. Time is passed in as a value, so the ten-second rule is tested
// without waiting. Other tests call the text functions directly, in English and Korean. The last
// one covers the process-wide notifier slot and runs in a child process.
class Recorder final : public orv_api::notifier::Notifier {
 public:
  void notify(std::string_view title, std::string_view body) override {
    general.emplace_back(std::string(title) + "|" + std::string(body));
  }
  void notify_terminal(std::string_view body) override { terminal.emplace_back(body); }
  std::vector<std::string> general;
  std::vector<std::string> terminal;
};

// Each test gets a new fixture, so the recorder and throttle start empty. The language is global
// and some tests leave it Korean; SetUp puts it back for the next one, so there is no TearDown.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  Recorder rec;
  Throttle throttle;
  const Throttle::Clock::time_point t0{};
  const NoticeSettings on{true, true, true};
};

TEST_F(NotifierTest, SwitchesOffSendNothingAndRecordNothing) {
  // Either of the first two switches being off is enough to stop the notice, whatever the other
  // one says.
  for (NoticeSettings s : {NoticeSettings{true, false, true}, NoticeSettings{false, true, true}}) {
    EXPECT_EQ(deliver(rec, throttle, t0, s, j(R"({"tabId":"t"})")),
              j(R"({"sent":false,"reason":"off"})"));
  }
  // The switches are checked before the throttle. Otherwise a suppressed notice would use up the
  // tab's turn and silence the first one after switching on.
  EXPECT_EQ(throttle.size(), 0u);
  EXPECT_TRUE(rec.terminal.empty());
}

TEST_F(NotifierTest, OneNoticePerTabEveryTenSeconds) {
  const auto req = j(R"({"tabId":"t1","tab":"web","kind":"bell"})");
  EXPECT_EQ(deliver(rec, throttle, t0, on, req), j(R"({"sent":true})"));
  // 9.9 s is still inside the ten seconds.
  EXPECT_EQ(deliver(rec, throttle, t0 + 9900ms, on, req),
            j(R"({"sent":false,"reason":"throttled"})"));
  EXPECT_EQ(deliver(rec, throttle, t0 + 500ms, on, j(R"({"tabId":"t2"})")), j(R"({"sent":true})"));
  // Exactly ten seconds is enough. The refused try at 9.9 s did not restart the wait, or this one
  // would be refused as well.
  EXPECT_EQ(deliver(rec, throttle, t0 + 10s, on, req), j(R"({"sent":true})"));
  // Without a tab id every notice shares the key "".
  EXPECT_EQ(deliver(rec, throttle, t0, on, j("{}")), j(R"({"sent":true})"));
  EXPECT_EQ(deliver(rec, throttle, t0 + 1s, on, j("{}")).at("sent"), false);
  // Sent were t1 twice, t2 once and the request without a tab id once; the throttled ones never
  // reached the notifier.
  EXPECT_EQ(rec.terminal.size(), 4u);
  EXPECT_EQ(rec.terminal[0], "web \u00B7 Notification");
}

TEST_F(NotifierTest, ThrottleStopsRecordingBeyond256FreshKeys) {
  // The keys arrive 1 ms apart, so none is old enough to be pruned. tab0 to tab255 fill the table;
  // the remaining 44 are allowed but not recorded.
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(throttle.allow("tab" + std::to_string(i), t0 + std::chrono::milliseconds(i)));
  }
  EXPECT_EQ(throttle.size(), 256u);
  EXPECT_TRUE(throttle.allow("tab299", t0 + 400ms));  // never recorded: not throttled
  EXPECT_FALSE(throttle.allow("tab0", t0 + 400ms));
  // Once the old keys age past 10 s they are pruned and new keys recorded.
  EXPECT_TRUE(throttle.allow("late", t0 + 10300ms));
  // The newest recorded key, tab255, is 10300 - 255 = 10045 ms old by now, so all 256 old keys may
  // go.
  EXPECT_LT(throttle.size(), 256u);
  // Only 100 ms after the last call: the refusal proves that "late" was recorded this time.
  EXPECT_FALSE(throttle.allow("late", t0 + 10400ms));
  // A clock that went backwards throttles.
  EXPECT_FALSE(throttle.allow("late", t0));
}

TEST_F(NotifierTest, NoticeTexts) {
  struct Case {
    std::string_view title;
    std::string_view kind;
    std::optional<std::string_view> text;
    bool show;
    std::string expected;
  };
  // Longer than a notice may be: the last row below keeps 119 letters and an ellipsis, 120
  // characters together.
  const std::string long_text(300, 'a');
  // The program's text appears only for the osc kinds and only when the last switch is on. Text
  // that is empty after cleaning falls back to the fixed notice, and bell, longdone and longfail
  // use fixed texts even when a text is given. A title with nothing visible in it becomes
  // "Terminal".
  for (const Case& c : std::vector<Case>{
           {"web", "osc9", "build\ndone", true, "web \u00B7 build done"},
           {"web", "osc9", "build\ndone", false, "web \u00B7 Notification"},
           {"web", "osc777", "\x01\x02\x1b", true, "web \u00B7 Notification"},
           {"web", "bell", "ignored", true, "web \u00B7 Notification"},
           {"web", "longdone", std::nullopt, true, "web \u00B7 Command finished"},
           {"web", "longfail", "text", true, "web \u00B7 Command failed"},
           {"", "bell", std::nullopt, false, "Terminal \u00B7 Notification"},
           {" \t\u200b ", "bell", std::nullopt, false, "Terminal \u00B7 Notification"},
           {"web", "osc99", long_text, true, "web \u00B7 " + std::string(119, 'a') + "\u2026"},
       }) {
    EXPECT_EQ(terminal_body(c.title, c.kind, c.text, c.show), c.expected) << c.kind;
  }
  const std::string title60(60, 't');
  // A title is cut at 40 characters, without an ellipsis.
  EXPECT_EQ(terminal_body(title60, "bell", std::nullopt, false),
            std::string(40, 't') + " \u00B7 Notification");
  orv_i18n::set_language("ko");
  EXPECT_EQ(terminal_body("", "longfail", std::nullopt, false), "터미널 \u00B7 명령 실패");
}

TEST_F(NotifierTest, SecretsAreMaskedInTheNotice) {
  const std::string body =
      terminal_body("web", "osc9", "deploy token=hunter2secret done", true);
  // The secret must be gone while the harmless words around it stay readable.
  EXPECT_EQ(body.find("hunter2secret"), std::string::npos) << body;
  EXPECT_NE(body.find("deploy"), std::string::npos) << body;
}

TEST_F(NotifierTest, PromptAnswersAndRandomTokensAreMaskedButAddressesStay) {
  // The mask names the kind of secret and leaves the key or prompt in front of it readable.
  // Addresses, host names and mail addresses must pass unmasked, or ordinary notices would lose
  // their meaning.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"deploy token=hunter2secret done", "deploy token=[redacted:password] done"},
      {"Password for root: hunter2", "Password for root: [redacted:input]"},
      {"build q8ZkT2vLw9XeR4pNb7YcJ1sHf6MdG3uAo5KiV0nE ok", "build [redacted:random string] ok"},
      {"ping 10.0.0.1 db.example.com ops@example.com", "ping 10.0.0.1 db.example.com ops@example.com"},
  };
  for (const auto& [text, body] : cases) {
    EXPECT_EQ(terminal_body("web", "osc777", text, true), "web \u00B7 " + std::string(body)) << text;
  }
  orv_i18n::set_language("ko");
  // Even a two-character value is masked when its key marks it as a secret, and the label follows
  // the current language.
  EXPECT_EQ(terminal_body("web", "osc9", "token=x1", true), "web \u00B7 token=[가림:비밀번호]");
}

TEST_F(NotifierTest, CleanFoldsSeparatorsAndCutsAtTheLimit) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> limit;
    std::string_view expected;
  };
  // A run of blanks, control and invisible characters folds to one blank, and none is left at
  // either end. The limit counts characters, not bytes: with limit 2 the accented row keeps two
  // letters, which are four bytes in UTF-8.
  for (const Case& c : std::vector<Case>{
           {"  a \t\n b  ", std::nullopt, "a b"},
           {"a\u00a0\u2003\u200b\u202e\u2066\ufeffb", std::nullopt, "a b"},
           {"\x7f\xc2\x9fx", std::nullopt, "x"},
           {"abcdef", 3, "abc"},
           {"ab cd", 3, "ab"},  // the blank counts; the trailing one is trimmed
           {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
           {"", 5, ""},
           {"abc", 0, ""},
       }) {
    EXPECT_EQ(clean(c.text, c.limit), c.expected) << c.text;
  }
}

TEST_F(NotifierTest, PendingApprovalNotice) {
  orv_api::notifier::notify_pending_approval(rec);
  ASSERT_EQ(rec.general.size(), 1u);
  EXPECT_EQ(rec.general[0], "Varnhelm|Waiting for approval");
  // The whole text is compared, so one trailing blank is enough to fail.
  EXPECT_TRUE(orv_api::notifier::is_pending_approval("Waiting for approval"));
  EXPECT_FALSE(orv_api::notifier::is_pending_approval("Waiting for approval "));
  orv_i18n::set_language("ko");
  EXPECT_EQ(orv_api::notifier::pending_approval(), "승인 대기 중");
  // The comparison uses the text of the current language, so the English notice is no longer
  // recognised after the switch.
  EXPECT_FALSE(orv_api::notifier::is_pending_approval("Waiting for approval"));
}

TEST_F(NotifierTest, AgentWaitingNoticeIsItsOwnFixedText) {
  orv_api::notifier::notify_agent_waiting(rec);
  ASSERT_EQ(rec.general.size(), 1u);
  EXPECT_EQ(rec.general[0], "Varnhelm|The AI agent is waiting for you");
  // The two fixed notices must stay distinguishable from each other by their text.
  EXPECT_FALSE(orv_api::notifier::is_agent_waiting(orv_api::notifier::pending_approval()));
  orv_i18n::set_language("ko");
  EXPECT_TRUE(orv_api::notifier::is_agent_waiting("AI 에이전트가 기다리고 있습니다"));
  EXPECT_FALSE(orv_api::notifier::is_agent_waiting("The AI agent is waiting for you"));
}

TEST(NotifierSlot, GetFallsBackToNothingUntilInstalled) {
  // The slot is filled once per process: the check runs in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process exits with 0 only if the first notifier installed is still in place after a
  // second install. Before any install, get must already return something that can be called, and
  // the notice is dropped.
  EXPECT_EXIT(
      {
        orv_api::notifier::get()->notify_terminal("dropped");
        auto first = std::make_shared<Recorder>();
        orv_api::notifier::install(first);
        orv_api::notifier::install(std::make_shared<Recorder>());
        std::exit(orv_api::notifier::get() == first ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
