// Web-process failures: reloads within the limiter, the crash dialog on its
// own thread, and what each of its answers does.
#include <gtest/gtest.h>

#include "crash.hpp"
#include "orv_webview/failure.hpp"
#include "support.hpp"

namespace {

using apptest::eventually;
using apptest::ScriptedBoxes;
using apptest::Shell;

constexpr std::size_t kReopen = 0, kExport = 1, kQuit = 2;

struct Crashing {
  Shell shell;
  ScriptedBoxes boxes;
  apptest::English english;

  void fail(const orv_webview::ProcessFailure& failure = orv_webview::web_process_terminated()) {
    varnhelm::crash::on_failure(shell.app, boxes, "main", failure);
  }
  std::size_t reloads() const { return shell.windows.count_op("reload main"); }
  bool quit() const { return shell.windows.exited() == 0; }
};

TEST(Crash, ThreeFailuresReloadAndTheFourthAsksThenReopenStartsAfresh) {
  Crashing c;
  c.shell.backend->set_sessions("main", 1);
  c.boxes.answers = {kReopen};
  for (int i = 0; i < 3; ++i) c.fail();
  EXPECT_EQ(c.reloads(), 3u);
  EXPECT_EQ(c.shell.backend->count("crash main render-process-exited"), 3u);

  c.fail();  // the fourth within the minute
  ASSERT_TRUE(eventually([&] { return c.reloads() == 4; }));
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].level, varnhelm::BoxLevel::Error);
  EXPECT_EQ(c.boxes.shown[0].title, "Varnhelm");
  EXPECT_TRUE(c.boxes.shown[0].text.starts_with("The window couldn't be reopened. 1 connection is still active."))
      << c.boxes.shown[0].text;
  EXPECT_EQ(c.boxes.shown[0].buttons, (std::vector<std::string>{"Reopen", "Export diagnostics", "Close all and quit"}));

  // Reopening emptied the limiter: three more reloads before the next question.
  for (int i = 0; i < 3; ++i) c.fail();
  EXPECT_EQ(c.reloads(), 7u);
  EXPECT_FALSE(c.quit());
}

TEST(Crash, AFailureAReloadCannotMendAsksAtOnceAndQuitClosesEverything) {
  for (const auto answer : {std::optional<std::size_t>(kQuit), std::optional<std::size_t>()}) {
    Crashing c;
    c.boxes.answers = {answer};
    c.fail(orv_webview::web_process_unresponsive());
    ASSERT_TRUE(eventually([&] { return c.quit(); }));
    EXPECT_EQ(c.reloads(), 0u);
    EXPECT_EQ(c.shell.backend->count("close_all renderer-crash"), 1u);
  }
}

TEST(Crash, ExportingAsksAgainWhateverTheSaveDialogDid) {
  Crashing c;
  c.boxes.answers = {kExport, kQuit};
  c.fail(orv_webview::web_process_unresponsive());
  ASSERT_TRUE(eventually([&] { return c.quit(); }));
  EXPECT_EQ(c.boxes.shown.size(), 2u);
  // No facade in this back end: the export fails before its dialog, and the
  // crash dialog comes back all the same.
  std::lock_guard lock(c.shell.desktop.mu);
  EXPECT_TRUE(c.shell.desktop.requests.empty());
}

TEST(Crash, NothingHappensBeforeTheShellStateOrForTheDragPreview) {
  Shell shell(false);
  ScriptedBoxes boxes;
  varnhelm::crash::on_failure(shell.app, boxes, "main", orv_webview::web_process_unresponsive());
  Shell ready;
  varnhelm::crash::on_failure(ready.app, boxes, "drag-preview", orv_webview::web_process_unresponsive());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(shell.backend->calls().empty());
  EXPECT_TRUE(ready.backend->calls().empty());
}

}  // namespace
