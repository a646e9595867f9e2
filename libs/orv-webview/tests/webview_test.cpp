/*
 * Checks the failure table, the limiter's sliding window, and the log lines and decisions of the
 * crash handling. Times are passed in as offsets from one starting point, so a minute passes
 * without waiting. The crash tests share one log file in a scratch folder and compare only the
 * lines added since they last looked. Message texts are compared in English, which the suite setup
 * selects.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "orv_webview/crash.hpp"
#include "orv_webview/failure.hpp"
#include "orv_webview/limiter.hpp"
#include "test_support/scratch.hpp"

namespace orv_webview {
namespace {

using namespace std::chrono_literals;

// Covers each enumerator and the values just outside the range, 9 and -1, which must fall back to
// the unknown reason.
TEST(ProcessFailureTest, Kinds) {
  const std::vector<std::pair<std::int64_t, ProcessFailure>> table{
      {0, {"browser-process-exited", false}},     {1, {"render-process-exited", true}},
      {2, {"render-process-unresponsive", false}}, {3, {"frame-render-process-exited", true}},
      {4, {"utility-process-exited", false}},     {5, {"sandbox-helper-process-exited", false}},
      {6, {"gpu-process-exited", true}},          {7, {"ppapi-process-exited", false}},
      {8, {"ppapi-process-exited", false}},       {9, {"unknown-process-exited", false}},
      {-1, {"unknown-process-exited", false}}};
  for (const auto& [kind, failure] : table) EXPECT_EQ(failure_for_kind(kind), failure) << kind;
  EXPECT_EQ(web_process_terminated(), (ProcessFailure{"render-process-exited", true}));
  EXPECT_EQ(web_process_unresponsive(), (ProcessFailure{"render-process-unresponsive", false}));
}

// For "main" the limiter holds 0, 10, 20 and 60 s after the fifth call; at 61 s the first is
// dropped and the new one added, so the count stays 4. Both reset and remove make the next failure
// count as 1.
TEST(CrashLimiterTest, ThreeWithinAMinute) {
  const auto t0 = Clock::now();
  CrashLimiters limiters;
  EXPECT_EQ(limiters.record("main", t0), 1u);
  EXPECT_EQ(limiters.record("main", t0 + 10s), 2u);
  EXPECT_EQ(limiters.record("main", t0 + 20s), 3u);
  EXPECT_EQ(limiters.record("other", t0 + 20s), 1u);  // windows count apart
  EXPECT_EQ(limiters.record("main", t0 + 60s), 4u);   // exactly 60 s old still counts
  EXPECT_EQ(limiters.record("main", t0 + 61s), 4u);   // t0 has dropped out
  limiters.reset("main");
  EXPECT_EQ(limiters.record("main", t0 + 62s), 1u);
  limiters.remove("main");
  EXPECT_EQ(limiters.record("main", t0 + 63s), 1u);

  CrashLimiter one;
  EXPECT_EQ(one.record(t0 + 100s), 1u);
  EXPECT_EQ(one.record(t0), 2u);  // a clock that went back: the later time counts as new
}

// The log is set up once for the suite, so its file keeps growing from test to test. seen_
// remembers how many lines were already handed out; a test calls new_lines first to skip what came
// before it.
class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_.emplace();
    dir_ = scratch_->path();
    ::unsetenv("VARNHELM_LOG");
    orv_diag::init_early();
    ASSERT_TRUE(orv_diag::attach_dir(dir_));
    orv_i18n::set_language("en");
  }
  static void TearDownTestSuite() { scratch_.reset(); }
  // The log's lines since the last call, without their time stamps.
  static std::vector<std::string> new_lines() {
    orv_diag::flush();
    std::ifstream in(dir_ / "diag.log");
    std::vector<std::string> all;
    // Cuts a fixed 30 characters, the stamp in front of the level; substr throws on a shorter
    // line, so a changed log format shows up here.
    for (std::string line; std::getline(in, line);) all.push_back(line.substr(30));
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  // Optional so that the folder is made in the suite setup and removed in the teardown, not at
  // static construction and destruction.
  static inline std::optional<test_support::ScratchDir> scratch_;
  static inline std::filesystem::path dir_;
  static inline std::size_t seen_ = 0;
};

TEST_F(CrashTest, ReloadThreeTimesThenAsk) {
  (void)new_lines();
  CrashLimiters limiters;
  const auto t0 = Clock::now();
  // Not repairable, so it asks at once and is not recorded; the three crashes after it still get
  // their reloads.
  EXPECT_EQ(on_failure(limiters, "main", web_process_unresponsive(), 2, t0), Response::AskUser);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(on_failure(limiters, "main", web_process_terminated(), 2, t0 + i * 1s), Response::Reload) << i;
  }
  // The limiter now holds 0, 1, 2 and 5 s, which is four and one too many.
  EXPECT_EQ(on_failure(limiters, "main", web_process_terminated(), 2, t0 + 5s), Response::AskUser);
  // Once the failures before it are more than a minute old, it reloads again.
  EXPECT_EQ(on_failure(limiters, "main", web_process_terminated(), 2, t0 + 66s), Response::Reload);
  const auto lines = new_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARN  [webview] web view process ended window=main reason=render-process-unresponsive "
                      "reload_helps=false sessions=2");
  EXPECT_EQ(lines[1], "WARN  [webview] web view process ended window=main reason=render-process-exited "
                      "reload_helps=true sessions=2");
  EXPECT_EQ(lines[2], "INFO  [webview] reloading the page window=main");
  EXPECT_EQ(lines[8], "WARN  [webview] web view died too often, asking the user window=main");
}

TEST_F(CrashTest, DialogLoopsAfterExportsUntilAnswered) {
  (void)new_lines();
  std::vector<DialogAnswer> answers{DialogAnswer::ExportDiag, DialogAnswer::ExportDiag, DialogAnswer::Reopen};
  std::vector<DialogText> shown;
  int exports = 0;
  DialogHooks hooks;
  hooks.show = [&](const DialogText& t) {
    shown.push_back(t);
    // The showing was just pushed, so the first one reads answers[0].
    return answers[shown.size() - 1];
  };
  hooks.export_diag = [&]() -> std::optional<std::string> {
    // Only the second export fails; the dialog must come back after a failure just as after a
    // success.
    return ++exports == 2 ? std::optional<std::string>("disk full") : std::nullopt;
  };
  EXPECT_TRUE(run_crash_dialog("main", 1, hooks));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(exports, 2);
  EXPECT_EQ(shown[0].title, "Varnhelm");
  EXPECT_EQ(shown[0].reopen, "Reopen");
  EXPECT_EQ(shown[0].export_diag, "Export diagnostics");
  EXPECT_EQ(shown[0].quit, "Close all and quit");
  EXPECT_EQ(shown[0].body, "The window couldn't be reopened. 1 connection is still active.\n\n"
                           "Diagnostic log folder: " + dir_.string());
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "INFO  [webview] user chose to export diagnostic information",
                             "INFO  [webview] user chose to export diagnostic information",
                             "WARN  [webview] diagnostic export from the crash dialog failed error=\"disk full\"",
                             "INFO  [webview] crash dialog answered window=main retry=true"}));

  // Quitting and closing the box without an answer must both give false.
  for (const auto answer : {DialogAnswer::Quit, DialogAnswer::Closed}) {
    hooks.show = [&](const DialogText&) { return answer; };
    EXPECT_FALSE(run_crash_dialog("w2", 0, hooks));
  }
  EXPECT_EQ(dialog_body(3, std::nullopt), "The window couldn't be reopened. 3 connections are still active.");
}

}  // namespace
}  // namespace orv_webview
