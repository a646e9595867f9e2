// The request handler, dialog channels, saving text and the tab and window
// channels against the in-memory application and a real back end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "api_fixture.hpp"
#include "memory_app.hpp"
#include "orv_api/api.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_api/notifier.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/shell.hpp"
#include "varnhelm_shell/windows.hpp"

namespace {

using namespace shelltest;
using orv_core::Json;
namespace fs = std::filesystem;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Serves reads and writes from memory; an optional error for every call.
class MemoryClipboard final : public ClipboardBackend {
 public:
  explicit MemoryClipboard(std::optional<std::string>* text, std::optional<std::string>* primary = nullptr)
      : text_(text), primary_(primary) {}
  std::expected<std::optional<std::string>, std::string> read_text(Selection which) override { return slot(which); }
  std::expected<void, std::string> write_text(std::string_view t, bool, Selection which) override {
    slot(which) = std::string(t);
    return {};
  }
  std::expected<void, std::string> clear() override {
    text_->reset();
    return {};
  }

 private:
  std::optional<std::string>& slot(Selection which) {
    return which == Selection::Primary && primary_ ? *primary_ : *text_;
  }
  std::optional<std::string>* text_;
  std::optional<std::string>* primary_;
};

class ShellTest : public ApiFixture {
 protected:
  void ready() {
    open_api();
    app.app_state->track_window("main");
  }

  Outcome call(std::string_view channel, std::vector<Json> args = {}, std::string_view window = "main") {
    return handle(app, window, clip, channel, args);
  }
  Json ok(std::string_view channel, std::vector<Json> args = {}, std::string_view window = "main") {
    auto r = call(channel, std::move(args), window);
    EXPECT_TRUE(r.has_value()) << channel << " not claimed";
    if (!r) return "unclaimed";
    EXPECT_TRUE(r->has_value()) << channel << ": " << r->error().message;
    return r->has_value() ? r->value() : Json("error");
  }
  orv_api::ApiError err(std::string_view channel, std::vector<Json> args = {}, std::string_view window = "main") {
    auto r = call(channel, std::move(args), window);
    EXPECT_TRUE(r && !r->has_value()) << channel;
    return r && !r->has_value() ? r->error() : orv_api::ApiError{};
  }

  std::optional<std::string> clipboard_text;
  std::optional<std::string> primary_text;
  Clip clip{[this] { return std::make_unique<MemoryClipboard>(&clipboard_text, &primary_text); }};
};

TEST_F(ShellTest, UnknownAndCaseVariantChannelsAreNotClaimed) {
  for (std::string_view ch : {"servers:load", "tabs:claim", "Term:saveText", "window:Info"}) {
    EXPECT_FALSE(call(ch).has_value()) << ch;
  }
}

TEST_F(ShellTest, WindowInfoBeforeAndAfterStartUp) {
  EXPECT_EQ(ok("window:info"), Json::parse(R"({"platform":"linux","titleBar":"custom","maximized":false,"kind":"full"})"));
  ready();
  app.windows["w-0000000a"] = FakeWindow{};
  app.windows["w-0000000a"].maximized = true;
  app.app_state->mark_tab_window("w-0000000a", true);
  auto info = ok("window:info", {}, "w-0000000a");
  EXPECT_EQ(info["kind"], "tabs");
  EXPECT_EQ(info["maximized"], true);
}

TEST(TitleBar, FollowsTheSettingOnLinuxOnly) {
  using orv_core::Platform;
  EXPECT_EQ(title_bar_for(Platform::Linux, false), "os");
  EXPECT_EQ(title_bar_for(Platform::Linux, true), "custom");
  for (bool custom : {false, true}) EXPECT_EQ(title_bar_for(Platform::Windows, custom), "custom");
}

TEST_F(ShellTest, WindowControl) {
  app.windows["main"].maximized = true;
  EXPECT_TRUE(ok("window:control", {"maximize"}).is_null());
  EXPECT_FALSE(app.windows["main"].maximized);
  ok("window:control", {"maximize"});
  EXPECT_TRUE(app.windows["main"].maximized);
  ok("window:control", {"close"});
  EXPECT_EQ(app.windows["main"].ops.back(), WindowOp::RequestClose);
  const auto before = app.windows["main"].ops.size();
  ok("window:control", {"shrink"});
  EXPECT_TRUE(ok("window:control", {"minimize"}, "w-0badf00d").is_null());
  EXPECT_EQ(app.windows["main"].ops.size(), before);
  auto bad = err("window:control", {1});
  EXPECT_EQ(bad.code, "bad_args");
  EXPECT_NE(bad.message.find("argument 0 must be a string"), std::string::npos) << bad.message;
}

TEST_F(ShellTest, ContentProtectionIsNeverClaimedToWork) {
  EXPECT_EQ(ok("window:setContentProtected", {true}), false);
  EXPECT_EQ(ok("window:setContentProtected", {"true"}), false);
}

// Records what reaches the process-wide notifier; installed once per process.
class RecordingNotifier final : public orv_api::notifier::Notifier {
 public:
  void notify(std::string_view title, std::string_view body) override { shown.emplace_back(title, body); }
  void notify_terminal(std::string_view body) override { shown.emplace_back("terminal", body); }
  std::vector<std::pair<std::string, std::string>> shown;
};

std::shared_ptr<RecordingNotifier> recorder() {
  static const auto r = [] {
    auto made = std::make_shared<RecordingNotifier>();
    orv_api::notifier::install(made);
    return made;
  }();
  return r;
}

TEST_F(ShellTest, AgentWaitingRaisesOnlyTheAgentsFixedNotice) {
  auto r = recorder();
  if (orv_api::notifier::get() != r) GTEST_SKIP() << "another notifier is installed in this process";
  r->shown.clear();
  EXPECT_EQ(ok("window:notifyAgentWaiting"), nullptr);
  // Arguments are ignored: the page cannot choose the text.
  EXPECT_EQ(ok("window:notifyAgentWaiting", {"rm -rf / now"}), nullptr);
  ASSERT_EQ(r->shown.size(), 2u);
  for (const auto& [title, body] : r->shown) {
    EXPECT_EQ(title, "Varnhelm");
    EXPECT_TRUE(orv_api::notifier::is_agent_waiting(body)) << body;
  }
}

TEST_F(ShellTest, ClipboardChannelsAndTheSecretClipboard) {
  EXPECT_EQ(ok("term:clipboardRead"), "");
  ok("term:clipboardWrite", {"ls -la"});
  EXPECT_EQ(ok("term:clipboardRead"), "ls -la");
  EXPECT_EQ(err("term:clipboardWrite", {Json::object()}).code, "bad_args");
  // The primary selection is a selection of its own.
  ok("term:clipboardWrite", {"selected", true});
  EXPECT_EQ(primary_text, "selected");
  EXPECT_EQ(ok("term:clipboardRead", {true}), "selected");
  EXPECT_EQ(ok("term:clipboardRead", {false}), "ls -la");

  auto shared = std::make_shared<Clip>([this] { return std::make_unique<MemoryClipboard>(&clipboard_text); });
  SecretClip secret(shared);
  ASSERT_TRUE(secret.write("hunter2"));
  ASSERT_TRUE(secret.read());
  EXPECT_EQ(secret.read()->view(), "hunter2");
  ASSERT_TRUE(secret.clear());
  EXPECT_FALSE(secret.read());
  clipboard_text = "";
  EXPECT_FALSE(secret.read());  // an empty text reads as nothing
}

TEST_F(ShellTest, LinksOpenOnlyWhenOpenable) {
  EXPECT_EQ(ok("term:openLink", {"ftp://host/file"}), false);
  EXPECT_EQ(ok("term:openLink", {"https://example.test/a"}), true);
  EXPECT_EQ(app.desk.links, std::vector<std::string>{"https://example.test/a"});
  EXPECT_EQ(err("term:openLink", {}).code, "bad_args");
}

TEST_F(ShellTest, AppInfoMembers) {
  auto info = ok("app:info");
  EXPECT_EQ(info.size(), 9u);
  EXPECT_EQ(info["name"], "Varnhelm");
  EXPECT_EQ(info["node"], "-");
  EXPECT_TRUE(info["build"].contains("commit"));
  app.location = Json::parse(R"({"dir":"/d","reason":"env","readableByOthers":false})");
  info = ok("app:info");
  EXPECT_EQ(info.size(), 12u);
  EXPECT_EQ(info["dataDirReason"], "env");
  app.location = Json::parse(R"({"dir":"/d","reason":"env","readableByOthers":false,"renamedFrom":"/o"})");
  EXPECT_EQ(ok("app:info")["renamedFrom"], "/o");
}

TEST_F(ShellTest, MonitorsPrimaryFirstInPhysicalPixels) {
  EXPECT_EQ(ok("app:displays"), Json::array());
  app.screens = {{-1280, 0, 1280, 1024, 1.0, false}, {0, 0, 3840, 2160, 2.0, true}, {3840, 0, 1920, 1080, 1.0, false}};
  EXPECT_EQ(ok("app:displays"), Json::parse(R"([
    {"x":0,"y":0,"width":3840,"height":2160,"scale":2.0,"primary":true},
    {"x":-1280,"y":0,"width":1280,"height":1024,"scale":1.0,"primary":false},
    {"x":3840,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":false}])"));
}

TEST_F(ShellTest, NoticesAndAgreementFromResources) {
  EXPECT_EQ(err("app:notices").code, "failed");
  app.resources = root / "res";
  fs::create_directories(root / "res/legal");
  std::ofstream(root / "res/THIRD_PARTY_NOTICES.md") << "notices";
  std::ofstream(root / "res/legal/EULA.ko.txt") << "\xEF\xBB\xBF\xEF\xBB\xBF" << "약관\xEF\xBB\xBF";
  EXPECT_EQ(ok("app:notices"), "notices");
  EXPECT_EQ(ok("app:eula", {"ko-KR"}), "약관\xEF\xBB\xBF");
  auto missing = err("app:eula", {"en-US"});  // no English file: never the Korean one
  EXPECT_EQ(missing.code, "failed");
  std::ofstream(root / "res/legal/EULA.en.txt") << "\xff\xfe";
  EXPECT_EQ(err("app:eula", {}).message, missing.message);  // invalid UTF-8 is missing too
}

// The files shipped beside the built program, as the About dialog reads them.
TEST_F(ShellTest, TheProgramShipsItsAgreementAndNotices) {
  const fs::path dir = VARNHELM_PROGRAM_DIR;
  for (const char* file : {"THIRD_PARTY_NOTICES.md", "legal/EULA.en.txt", "legal/EULA.ko.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
  }
  app.resources = dir;
  const Json en = ok("app:eula", {"en-GB"});
  const Json ko = ok("app:eula", {"ko"});
  ASSERT_TRUE(en.is_string() && ko.is_string());
  EXPECT_TRUE(en.get<std::string>().starts_with("Varnhelm End-User Licence Agreement"));
  EXPECT_TRUE(ko.get<std::string>().starts_with("Varnhelm 최종 사용자 사용권 계약"));
  const std::string notices = ok("app:notices").get<std::string>();
  for (const char* library : {"GTK 3", "WebKitGTK", "OpenSSL", "libssh", "react-dom"}) {
    EXPECT_NE(notices.find(library), std::string::npos) << library;
  }
}

TEST_F(ShellTest, FolderChoosersAnswerThePathOrNull) {
  app.desk.answers.push_back(std::vector<fs::path>{"/srv/x"});
  EXPECT_EQ(ok("local:chooseFolder", {7}), "/srv/x");
  EXPECT_EQ(app.desk.requests.back().title, tr("be.desktop.shell.folderChooseTitle"));
  EXPECT_EQ(app.desk.requests.back().kind, ChooserKind::Folder);
  EXPECT_EQ(app.desk.requests.back().parent, "main");
  EXPECT_TRUE(ok("local:chooseFolder", {"Pick"}, "w-0badf00d").is_null());  // cancelled
  EXPECT_EQ(app.desk.requests.back().title, "Pick");
  EXPECT_FALSE(app.desk.requests.back().parent);  // the window is gone: no parent
}

TEST_F(ShellTest, DiagOpenFolderOpensTheLogFolder) {
  EXPECT_EQ(err("diag:openFolder").message, tr("be.desktop.shell.appNotReady"));
  EXPECT_TRUE(app.desk.opened.empty());
  ready();
  const auto dir = orv_api::diag::diag_dir(*api->core());
  EXPECT_TRUE(ok("diag:openFolder").is_null());
  ASSERT_EQ(app.desk.opened.size(), 1u);
  EXPECT_EQ(app.desk.opened.back(), dir.string());
  EXPECT_TRUE(fs::is_directory(dir));
  app.desk.open_error = "no handler";
  EXPECT_EQ(err("diag:openFolder").message,
            orv_i18n::Msg("be.desktop.shell.diagFolderOpenFailed").arg("error", "no handler").render());
}

TEST_F(ShellTest, ChooseSourceArguments) {
  EXPECT_EQ(err("backup:chooseSource").code, "bad_args");
  auto unknown = err("backup:chooseSource", {"nope"});
  EXPECT_EQ(unknown.message, orv_api::ApiError::bad_args("backup:chooseSource", tr("be.desktop.shell.unknownKind")).message);
  EXPECT_TRUE(app.desk.requests.empty());
  ok("backup:chooseSource", {"csv", "zip"});
  ASSERT_EQ(app.desk.requests.size(), 1u);
  EXPECT_EQ(app.desk.requests[0].filters[0].name, "zip");
}

TEST_F(ShellTest, LocalOpenConfirmsRunnableFiles) {
  EXPECT_EQ(err("local:open", {"/x"}).code, "failed");  // not ready
  ready();
  EXPECT_EQ(err("local:open", {"relative/x.txt"}).code, "failed");
  EXPECT_TRUE(app.desk.confirms.empty());
  ok("local:open", {"/tmp/run.sh"});
  ASSERT_EQ(app.desk.confirms.size(), 1u);
  EXPECT_TRUE(app.desk.opened.empty());  // closed the box
  app.desk.confirm_answer = app.desk.confirms[0].accept_label;
  ok("local:open", {"/tmp/run.sh"});
  EXPECT_EQ(app.desk.opened, std::vector<std::string>{"/tmp/run.sh"});
  app.desk.open_error = "no handler";
  auto failed = err("local:open", {"/tmp/a.txt"});
  EXPECT_EQ(failed.message, orv_i18n::Msg("be.desktop.shell.openFailed").arg("error", "no handler").render());
}

TEST_F(ShellTest, SaveTextWritesOwnerOnly) {
  EXPECT_EQ(err("term:saveText", {5, "a.txt"}).code, "bad_args");
  EXPECT_TRUE(app.desk.requests.empty());
  EXPECT_TRUE(ok("term:saveText", {"x", 3}).is_null());  // cancelled
  EXPECT_EQ(app.desk.requests.back().file_name, "scrollback.txt");
  EXPECT_EQ(app.desk.requests.back().kind, ChooserKind::Save);

  const fs::path target = root / "code.txt";
  std::ofstream(target) << "old contents that are longer";
  ::chmod(target.c_str(), 0644);
  app.desk.answers.push_back(std::vector<fs::path>{target});
  EXPECT_EQ(ok("term:saveText", {"RECOVERY-1234\r\n", "C:\\keys\\recovery.txt"}), target.string());
  EXPECT_EQ(app.desk.requests.back().file_name, "recovery.txt");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RECOVERY-1234\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(root / "plain") << "a file, not a folder";
  app.desk.answers.push_back(std::vector<fs::path>{root / "plain" / "x.txt"});
  EXPECT_EQ(err("term:saveText", {"x"}).code, "failed");
}

TEST_F(ShellTest, BatchExportChecksBeforeTheDialogAndWritesWhereItSays) {
  const fs::path history = root / "data" / "batch-history";
  fs::create_directories(history);
  std::ofstream(history / "job-1.json") << R"({"version": 1, "job": {"jobId": "job-1",
    "startedAt": "2026-03-04T05:06:07.000Z", "finishedAt": "2026-03-04T05:06:08.000Z",
    "request": {"serverIds": ["s1"], "command": "uptime"}, "done": true,
    "results": [{"serverId": "s1", "name": "web", "host": "10.0.0.1", "status": "ok", "exitCode": 0,
                 "stdout": "up 3 days\n", "stderr": ""}]}})";
  ready();
  // A refused export opens no dialog.
  EXPECT_EQ(err("batch:export", {"job-2", "csv"}).message, tr("be.api.batch.jobNotFound"));
  EXPECT_EQ(err("batch:export", {"job-1", "pdf"}).message, tr("be.api.batch.unsupportedFormat"));
  EXPECT_TRUE(app.desk.requests.empty());

  EXPECT_TRUE(ok("batch:export", {"job-1", "xlsx"}).is_null());  // cancelled
  const ChooserRequest asked = app.desk.requests.back();
  EXPECT_EQ(asked.kind, ChooserKind::Save);
  EXPECT_EQ(asked.parent, "main");
  EXPECT_EQ(asked.title, tr("be.desktop.shell.batchExportTitle"));
  EXPECT_EQ(asked.file_name, "varnhelm-batch-20260304-050607.xlsx");
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, tr("be.desktop.shell.excelWorkbook"));
  EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"xlsx"});
  EXPECT_EQ(ok("batch:export", {"job-1", "zip"}), nullptr);
  EXPECT_EQ(app.desk.requests.back().filters[0].name, tr("be.desktop.shell.zipArchive"));

  const fs::path target = root / "out" / "results.csv";
  app.desk.answers.push_back(std::vector<fs::path>{target});
  EXPECT_EQ(ok("batch:export", {"job-1", "csv", Json{{"s1", "Group 1 (baseline)"}}}), target.string());
  EXPECT_EQ(app.desk.requests.back().filters[0].name, tr("be.desktop.shell.csvExcel"));
  std::ifstream in(target, std::ios::binary);
  const std::string csv(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(csv.find("Group 1 (baseline)"), std::string::npos);
  EXPECT_NE(csv.find("up 3 days"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- Tabs and windows ---------------------------------------------------------

TEST_F(ShellTest, TabChannelsNeedTheShellState) {
  EXPECT_EQ(err("windows:list").code, "failed");
  EXPECT_EQ(err("windows:singleton", {"help"}).code, "bad_args");  // kind first
  EXPECT_EQ(err("window:setTitle", {"T"}).code, "failed");  // the title is set first
  EXPECT_EQ(app.windows["main"].title, "T");
}

TEST_F(ShellTest, DetachTargetsAreChecked) {
  ready();
  const Json desc = Json::parse(R"({"kind":"welcome","title":"t"})");
  EXPECT_EQ(err("tabs:detach", {1}).code, "bad_args");
  EXPECT_EQ(err("tabs:detach", {desc, nullptr, nullptr, Json::object()}).code, "bad_args");
  EXPECT_EQ(err("tabs:detach", {desc, nullptr, nullptr, Json::parse(R"({"kind":"window","label":"main"})")}).code,
            "bad_args");
  EXPECT_EQ(err("tabs:detach", {desc, nullptr, nullptr, Json::parse(R"({"kind":"window","label":"w-XYZ"})")}).code,
            "bad_args");
  EXPECT_EQ(
      err("tabs:detach", {desc, nullptr, nullptr, Json::parse(R"({"kind":"window","label":"w-0000000b"})")}).code,
      "failed");
}

TEST_F(ShellTest, DetachToANewWindow) {
  ready();
  app.windows["main"].facts.outer_size = {{1000, 700}};
  const Json desc = Json::parse(R"({"kind":"welcome","title":"t"})");
  auto moved = ok("tabs:detach", {desc, nullptr, 3, Json::parse(R"({"kind":"new","screenX":1e12,"screenY":-5.7})")});
  ASSERT_TRUE(moved.contains("moveId")) << moved.dump();
  const std::string label = moved["label"];
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0].page, "index.html?claim=" + moved["moveId"].get<std::string>());
  EXPECT_EQ(app.created[0].geometry.size, (std::pair<std::uint32_t, std::uint32_t>{1000, 700}));
  EXPECT_EQ(app.created[0].geometry.position, (std::pair<std::int32_t, std::int32_t>{2147483647, -5}));
  EXPECT_TRUE(app.app_state->is_tab_window(label));
  EXPECT_EQ(app.app_state->focus_order().front(), label);
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events.back().name, "windows:changed");
  EXPECT_EQ(app.events.back().args[0].size(), 2u);
  // The new window claims the tab once.
  EXPECT_FALSE(api->tabs_claim(label, moved["moveId"].get<std::string>()).is_null());
}

TEST_F(ShellTest, AFailedNewWindowLeavesNothingBehind) {
  ready();
  app.create_error = "no display";
  const Json desc = Json::parse(R"({"kind":"welcome","title":"t"})");
  auto failed = err("tabs:detach", {desc, nullptr, nullptr, Json::parse(R"({"kind":"new"})")});
  EXPECT_EQ(failed.message, orv_i18n::Msg("be.desktop.tabs.newWindowFailed").arg("error", "no display").render());
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_FALSE(app.app_state->is_tab_window(app.created[0].label));
  EXPECT_EQ(app.app_state->focus_order(), std::vector<std::string>{"main"});
}

TEST_F(ShellTest, DetachToAnExistingWindowNotifiesIt) {
  ready();
  app.windows["w-0000000c"] = FakeWindow{};
  const Json desc = Json::parse(R"({"kind":"welcome","title":"t"})");
  auto moved = ok("tabs:detach", {desc, nullptr, nullptr,
                                  Json::parse(R"({"kind":"window","label":"w-0000000c","clientX":5,"clientY":6})")});
  EXPECT_EQ(moved["label"], "w-0000000c");
  EXPECT_EQ(app.events.back().name, "tabs:incoming");
  EXPECT_EQ(app.events.back().args[1], 5);
  EXPECT_EQ(app.windows["w-0000000c"].ops.back(), WindowOp::Focus);

  app.emit_error = "gone";
  auto failed = err("tabs:detach", {desc, nullptr, nullptr, Json::parse(R"({"kind":"window","label":"w-0000000c"})")});
  EXPECT_EQ(failed.message, orv_i18n::Msg("be.desktop.tabs.targetNotifyFailed").arg("error", "gone").render());
}

TEST_F(ShellTest, DropAtListAndToFull) {
  ready();
  EXPECT_TRUE(ok("tabs:dropAt", {10}).is_null());
  app.windows["w-0000000d"] = FakeWindow{"Varnhelm — b", false, {false, true, {{0, 0}}, {{800, 600}}, {{0, 30}}, 1.0}, {}};
  app.app_state->track_window("w-0000000d");
  app.app_state->mark_tab_window("w-0000000d", true);
  EXPECT_EQ(ok("tabs:dropAt", {10, 50})["label"], "w-0000000d");
  app.windows["drag-preview"] = FakeWindow{};
  auto list = ok("windows:list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["label"], "main");
  EXPECT_EQ(list[1]["kind"], "tabs");
  EXPECT_EQ(ok("windows:toFull", {"palette.open"}), "main");
  EXPECT_EQ(app.events.back().name, "windows:runCommand");
  app.windows.erase("main");
  EXPECT_TRUE(ok("windows:toFull").is_null());
}

TEST_F(ShellTest, TitlesAreCutTo300Characters) {
  ready();
  std::string title(400, 'x');
  ok("window:setTitle", {title});
  EXPECT_EQ(app.windows["main"].title.size(), 300u);
  EXPECT_EQ(app.events.back().name, "windows:changed");
}

TEST_F(ShellTest, Singletons) {
  ready();
  app.windows["w-0000000e"] = FakeWindow{};
  EXPECT_EQ(err("windows:focusSingleton", {"help"}).code, "bad_args");
  EXPECT_TRUE(ok("windows:focusSingleton", {"logs"}).is_null());
  ok("windows:singleton", {"logs", true}, "w-0000000e");
  EXPECT_EQ(ok("windows:focusSingleton", {"logs"}, "w-0000000e"), "w-0000000e");
  EXPECT_TRUE(app.events.empty());  // the owner asked: nothing emitted
  EXPECT_EQ(ok("windows:focusSingleton", {"logs"}), "w-0000000e");
  EXPECT_EQ(app.events.back().name, "windows:singletonFocus");
  ok("windows:singleton", {"logs"}, "w-0000000e");  // a missing flag unregisters
  EXPECT_TRUE(ok("windows:focusSingleton", {"logs"}).is_null());
  ok("windows:singleton", {"theme", true}, "w-0000000e");
  app.windows.erase("w-0000000e");
  EXPECT_TRUE(ok("windows:focusSingleton", {"theme"}).is_null());
  EXPECT_FALSE(api->singleton_owner("theme"));
}

TEST_F(ShellTest, PromotionOfTheLastTabWindow) {
  ready();
  app.windows["w-00000001"] = FakeWindow{};
  app.windows["w-00000002"] = FakeWindow{};
  for (auto l : {"w-00000001", "w-00000002"}) app.app_state->mark_tab_window(l, true);
  const std::vector<std::string> order{"w-00000002", "main", "w-00000001"};
  EXPECT_FALSE(varnhelm::windows::promote_if_needed(app, order));  // main is full
  app.windows.erase("main");
  EXPECT_EQ(varnhelm::windows::promote_if_needed(app, order), "w-00000001");
  EXPECT_FALSE(app.app_state->is_tab_window("w-00000001"));
  EXPECT_EQ(app.events.back().to, "w-00000001");
  EXPECT_EQ(app.events.back().name, "window:kind");
}

}  // namespace
