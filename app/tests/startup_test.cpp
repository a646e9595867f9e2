/*
 * Runs varnhelm::setup against fake windows, a fake back end and scripted message boxes, and
 * checks what a start leaves behind. A test adjusts the fixture's public fields first, calls
 * run(), then reads the shell state and the recorded window, back end and box calls. Tests that
 * need real settings, update status or diagnostics put a real API behind the fake back end before
 * run() and shut it down at their end. The last tests cover the box shown for a start that failed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "orv_core/winsys.hpp"
#include "event_sink.hpp"
#include "orv_api/core.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_api/notifier.hpp"
#include "orv_diag/setup.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "varnhelm_shell/notify.hpp"

namespace {

namespace fs = std::filesystem;
using apptest::Json;
using apptest::ScriptedBoxes;
using apptest::Shell;
using apptest::TempDir;

// A start on this platform with the data folder named by the override
// variable, and a back end that records what it is asked.
struct Start {
  // Has to come before data, whose initializer uses it: members are built in the order they are
  // declared.
  TempDir tmp;
  // The env lambda reads this when it is called, so a test may point it elsewhere up to run().
  fs::path data = tmp / "data";
  TempDir api_data;  // outlives the shell, which holds the API
  ScriptedBoxes boxes;
  // Built without registering its state, so app.state() stays empty until setup registers one.
  // That is how the tests tell a finished start from a failed one.
  Shell shell{false};
  std::vector<fs::path> opened;
  // When set, open_backend fails with this text instead of handing out the fake back end.
  std::optional<std::string> backend_error;
  // Stays null until open_backend runs, so a null value shows that the start ended before it.
  Json location_seen;
  varnhelm::StartupDeps deps;

  // The lambdas hold this and deps points into boxes, so deps is usable only while this object
  // lives.
  Start() {
    // With no program folder and a single variable answered, the override alone decides where the
    // data goes.
    deps.machine.program_folder = [] { return std::optional<fs::path>(); };
    deps.machine.env = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "VARNHELM_USER_DATA") return data.string();
      return std::nullopt;
    };
    // The real probe, so the temporary folder is tested on disk.
    deps.machine.probe = orv_core::datadir::probe_writable;
    deps.machine.platform = orv_core::Platform::Linux;
    // The same boxes serve the machine and the start, so shown counts a box from either.
    deps.machine.boxes = &boxes;
    deps.boxes = &boxes;
    // Records the location before looking at backend_error, so it is there to inspect after a
    // failed open too.
    deps.open_backend = [this](const fs::path&, std::shared_ptr<orv_api::EventSink>, const Json& location)
        -> std::expected<std::shared_ptr<varnhelm::Backend>, orv_api::ApiError> {
      location_seen = location;
      if (backend_error) return std::unexpected(orv_api::ApiError::failed(*backend_error));
      return shell.backend;
    };
    // Reports success without launching anything; the folder is only noted.
    deps.open_folder = [this](const fs::path& dir) {
      opened.push_back(dir);
      return true;
    };
  }
  std::expected<varnhelm::Started, std::string> run() { return varnhelm::setup(shell.app, deps); }

  // The fake back end hands out a real API opened on a folder of its own.
  void use_real_api() {
    // Returns void because ASSERT_TRUE needs that. A fatal failure leaves only this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    orv_api::ApiOptions options;
    options.os_store = std::make_shared<apptest::NoSecretStore>();
    // A path inside the test's own folder, in place of any policy file the machine may have.
    options.policy_path = api_data.path() / "no-policy" / "policy.json";
    options.apply_language = false;
    auto api = orv_api::Api::open_with(api_data.path(), std::make_shared<varnhelm::WindowEventSink>(shell.windows),
                                       std::move(options));
    ASSERT_TRUE(api) << api.error().debug();
    shell.backend->api = *api;
  }
};

// The diagnostic log stays attached to the first test's folder, which may be
// gone by now, so it is read through the writer's open descriptor.
std::string diag_log() {
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor may vanish between listing and reading. With an error code the call gives an
    // empty path, which does not match, instead of throwing.
    std::error_code ec;
    // A prefix match, because Linux appends " (deleted)" to the link target once the file is
    // unlinked.
    if (!fs::read_symlink(fd.path(), ec).filename().string().starts_with("diag.log")) continue;
    // Opening the descriptor's entry reaches the file even after its name is gone, and reads from
    // the start without moving the writer's position.
    std::ifstream in(fd.path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // No open log gives an empty string, on which the caller's search fails.
  return {};
}

TEST(Startup, AStartRegistersTheShellStateAndShowsTheMainWindow) {
  Start start;
  ASSERT_EQ(start.run(), varnhelm::Started::Running);
  const auto state = start.shell.app.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->focus_order(), std::vector<std::string>{"main"});
  // ui.customTitleBar is off by default: the desktop's decorations.
  EXPECT_EQ(state->title_bar, "os");
  // The whole list is compared, so the order counts too: the decorations are set before the window
  // is shown.
  EXPECT_EQ(start.shell.windows.ops(), (std::vector<std::string>{"decorate main", "show main"}));
  EXPECT_TRUE(start.shell.windows.state("main").decorated);
  EXPECT_EQ(start.location_seen["reason"], "env");
  EXPECT_EQ(start.shell.app.shell().data_location(), std::optional<Json>(start.location_seen));
  EXPECT_TRUE(fs::is_directory(start.tmp / "data"));
  // No earlier data moved: no move audit; the session-lock watch started.
  EXPECT_EQ(start.shell.backend->calls(), std::vector<std::string>{"os lock watch"});
  // This attempt comes from the same process and is still refused, so the lock belongs to its
  // holder, not to the process.
  const auto again = orv_core::winsys::lock_data_dir(start.tmp / "data");
  ASSERT_FALSE(again);
  EXPECT_TRUE(orv_core::winsys::is_held_elsewhere(again.error()));
}

TEST(Startup, EachStartHoldsItsDataFolderLockUntilItsShellStateEnds) {
  // Lives outside the loop, so both rounds meet the same folder. A lock left over from round 0
  // would make round 1 end as Quit with a box.
  TempDir folder;
  for (int round = 0; round < 2; ++round) {
    Start start;
    start.data = folder / "data";
    ASSERT_EQ(start.run(), varnhelm::Started::Running) << "round " << round;
    EXPECT_TRUE(start.boxes.shown.empty());
    const auto again = orv_core::winsys::lock_data_dir(start.data);
    ASSERT_FALSE(again) << "round " << round;
    EXPECT_TRUE(orv_core::winsys::is_held_elsewhere(again.error())) << again.error().message();
  }
  // With both fixtures gone the lock can be taken again; the temporary result goes at the end of
  // the statement.
  EXPECT_TRUE(orv_core::winsys::lock_data_dir(folder / "data"));
}

TEST(Startup, TheBackEndGetsTheSecretClipboardAndTheDesktopNotifier) {
  Start start;
  ASSERT_NO_FATAL_FAILURE(start.use_real_api());
  ASSERT_EQ(start.run(), varnhelm::Started::Running);
  // The slots keep their first value: the shell's.
  const auto state = start.shell.app.state();
  EXPECT_FALSE(start.shell.backend->api->core()->clip_writer.set(std::make_shared<varnhelm::shell::SecretClip>(state->clip)));
  // The cast checks the concrete type, so some other notifier in the slot fails the test.
  EXPECT_TRUE(std::dynamic_pointer_cast<varnhelm::shell::OsNotifier>(orv_api::notifier::get()));
  start.shell.backend->api->shutdown();
}

TEST(Startup, TheOwnTitleBarSettingKeepsTheMainWindowUndecorated) {
  Start start;
  start.shell.backend->custom_title_bar_setting = true;
  ASSERT_EQ(start.run(), varnhelm::Started::Running);
  EXPECT_EQ(start.shell.app.state()->title_bar, "custom");
  // Fake windows begin undecorated, so the custom title bar needs no decoration call and only the
  // show is recorded.
  EXPECT_EQ(start.shell.windows.ops(), std::vector<std::string>{"show main"});
  EXPECT_FALSE(start.shell.windows.state("main").decorated);
}

TEST(Startup, TheApiBackEndReadsTheTitleBarSetting) {
  TempDir data;
  orv_api::ApiOptions options;
  options.os_store = std::make_shared<apptest::NoSecretStore>();
  options.policy_path = data.path() / "no-policy" / "policy.json";
  options.apply_language = false;
  apptest::FakeWindows windows;
  auto api = orv_api::Api::open_with(data.path(), std::make_shared<varnhelm::WindowEventSink>(windows),
                                     std::move(options));
  ASSERT_TRUE(api) << api.error().debug();
  const varnhelm::ApiBackend backend(*api);
  EXPECT_FALSE(backend.custom_title_bar());
  auto settings = (*api)->core()->settings.load();
  ASSERT_TRUE(settings);
  // Edits the serialized form of the loaded settings, so the other values are saved back along
  // with the one change.
  Json document = settings->serialize();
  document["ui"]["customTitleBar"] = true;
  ASSERT_TRUE((*api)->core()->settings.save(document));
  // The same backend object now gives the new value, so the setting is read on each call and not
  // kept from construction.
  EXPECT_TRUE(backend.custom_title_bar());
  (*api)->shutdown();
}

// The notes reach the back end's diagnostics service, which writes them into
// the system facts of a diagnostics bundle.
TEST(Startup, StartUpNotesReachTheDiagnostics) {
  // Fragments in present must appear in the text, those in absent must not. An unknown web view
  // version still gets a line, while an unknown scale leaves its line out. The newline after
  // "display scale: 1" rejects a longer number such as 1.0.
  struct Case {
    std::optional<std::string> webview;
    std::optional<double> scale;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"2.50.4", 1.0, {"os: linux", "webview: 2.50.4", "display scale: 1\n"}, {}},
      {"2.50.4", 2.5, {"display scale: 2.5"}, {}},
      {std::nullopt, std::nullopt, {"os: linux", "webview: unknown"}, {"display scale"}},
  };
  for (const auto& c : cases) {
    Start start;
    ASSERT_NO_FATAL_FAILURE(start.use_real_api());
    start.deps.webview_version = [&c] { return c.webview; };
    start.deps.primary_scale = [&c] { return c.scale; };
    ASSERT_EQ(start.run(), varnhelm::Started::Running);
    const std::string text = orv_api::diag::service_for(start.shell.backend->api->core()).system_txt();
    for (const auto& fragment : c.present) EXPECT_NE(text.find(fragment), std::string::npos) << fragment << text;
    for (const auto& fragment : c.absent) EXPECT_EQ(text.find(fragment), std::string::npos) << text;
    start.shell.backend->api->shutdown();
  }
}

TEST(Startup, TheUpdateResultOfThisStartReachesTheStatus) {
  Start start;
  ASSERT_NO_FATAL_FAILURE(start.use_real_api());
  const fs::path result = start.tmp / "result.json";
  // Written before run(), since setup is given the path and the status is asked for only
  // afterwards. The "failed" state has to come back as ok being false.
  apptest::write_file(result, R"({"state":"failed","kind":"appimage","from":"1.0.0","to":"2.0.0","stage":"wait",)"
                              R"("error":"The app did not close, so the update was not applied."})");
  start.deps.update_result = result;
  ASSERT_EQ(start.run(), varnhelm::Started::Running);
  auto status = start.shell.backend->api->call("updates:status", {});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["applyResult"]["ok"], false);
  EXPECT_EQ((*status)["applyResult"]["to"], "2.0.0");
  start.shell.backend->api->shutdown();
}

TEST(Startup, AnUnavailableSessionLockWatchIsLoggedAndTheStartGoesOn) {
  Start start;
  start.shell.backend->os_lock_watch_error = "Session lock watch is unavailable: no logind";
  ASSERT_EQ(start.run(), varnhelm::Started::Running);
  EXPECT_TRUE(start.shell.app.state());
  // Flushed first, so that the warning is in the file when it is read.
  orv_diag::flush();
  const std::string log = diag_log();
  // The last such line: other tests of this binary start real back ends too.
  const auto line = log.rfind("OS lock watch unavailable (the vault still locks on idle time)");
  ASSERT_NE(line, std::string::npos) << log;
  // Cuts out the whole line around the match. In "a\nWARN x\n" with a match at 7, the newline
  // before is at 1, so from is 2; the next one is at 8, and 6 characters give "WARN x". With no
  // newline before the match the entry begins at 0.
  const auto begin = log.rfind('\n', line);
  const auto from = begin == std::string::npos ? 0 : begin + 1;
  const std::string entry = log.substr(from, log.find('\n', line) - from);
  EXPECT_NE(entry.find("WARN"), std::string::npos) << entry;
  EXPECT_NE(entry.find("[vault]"), std::string::npos) << entry;
  EXPECT_NE(entry.find("no logind"), std::string::npos) << entry;
}

TEST(Startup, WithoutAMainWindowTheStartStillSucceeds) {
  Start start;
  // The Shell constructor added this window, so it has to be taken away before run().
  start.shell.windows.remove("main");
  ASSERT_EQ(start.run(), varnhelm::Started::Running);
  EXPECT_TRUE(start.shell.app.state());
  // FakeWindows drops operations on labels it does not know, so an empty list shows that no other
  // window was touched.
  EXPECT_TRUE(start.shell.windows.ops().empty());
}

TEST(Startup, ABackEndFailureFailsTheStartWithItsText) {
  Start start;
  start.backend_error = "servers.json: broken";
  EXPECT_EQ(start.run(), std::unexpected(std::string("servers.json: broken")));
  // The failure comes before the state is registered, so nothing is left behind in the
  // application.
  EXPECT_FALSE(start.shell.app.state());
}

TEST(Startup, AFolderInUseEndsTheStartBeforeTheBackEndOpens) {
  Start start;
  // Created by hand because the lock is taken before setup has had a chance to make the folder.
  fs::create_directories(start.tmp / "data");
  auto held = orv_core::winsys::lock_data_dir(start.tmp / "data");
  ASSERT_TRUE(held);
  // Quit is a successful result, not an error: the one box has already told the user. No answer is
  // scripted, so that box counts as closed without a choice.
  EXPECT_EQ(start.run(), varnhelm::Started::Quit);
  EXPECT_EQ(start.boxes.shown.size(), 1u);
  EXPECT_TRUE(start.location_seen.is_null());
}

TEST(Startup, NoDataFolderFailsTheStart) {
  Start start;
  // Replaces the override as well, so neither a variable nor a program folder is left to name a
  // place.
  start.deps.machine.env = [](const std::string&) { return std::optional<std::string>(); };
  EXPECT_EQ(start.run(), std::unexpected(std::string("no HOME / APPDATA in the environment")));
}

// Sets (or, with nullptr, clears) a variable for the object's life.
class EnvOverride {
 public:
  // Keeps the pointer to the name, not a copy, so the name must outlive the object; string
  // literals do.
  EnvOverride(const char* name, const char* value) : name_(name) {
    // Copied at once, since the setenv or unsetenv below may invalidate what getenv returned.
    if (const char* old = std::getenv(name)) before_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty before_ means the variable did not exist. It is then removed, not set to an empty
  // value.
  ~EnvOverride() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// The box of a start that fails once the data folder is known speaks the
// language the settings choose, else the system's, never the catalogue's
// first.
TEST(Startup, TheStartFailureBoxSpeaksTheUsersLanguage) {
  const std::string before(orv_i18n::language());
  struct Case {
    const char* settings;
    const char* starts;
  };
  // No settings file and the "system" choice both fall back to LANG, which gives English; an
  // explicit "ko" wins over LANG.
  for (const Case& c : {Case{nullptr, "Varnhelm could not start."}, Case{R"({"ui":{"language":"system"}})", "Varnhelm could not start."},
                        Case{R"({"ui":{"language":"ko"}})", "Varnhelm을 시작하지 못했습니다."}}) {
    SCOPED_TRACE(c.settings ? c.settings : "no settings");
    EnvOverride lang("LANG", "en_US.UTF-8");
    // LC_ALL and LC_MESSAGES outrank LANG in the POSIX locale rules, so both are cleared to let
    // LANG decide.
    EnvOverride all("LC_ALL", nullptr);
    EnvOverride messages("LC_MESSAGES", nullptr);
    // Begins from Korean, so the English cases pass only if the start itself changed the language.
    orv_i18n::set_language("ko");
    Start start;
    if (c.settings) apptest::write_file(start.data / "settings.json", c.settings);
    start.backend_error = "broken";
    const auto ran = start.run();
    ASSERT_FALSE(ran);
    varnhelm::start_failed(ran.error(), start.boxes, start.deps.open_folder);
    ASSERT_EQ(start.boxes.shown.size(), 1u);
    EXPECT_TRUE(start.boxes.shown[0].text.starts_with(c.starts)) << start.boxes.shown[0].text;
  }
  orv_i18n::set_language(before);
}

TEST(Startup, TheFailureBoxNamesTheLogFolderAndOpensItOnlyWhenAsked) {
  // The exact texts below are English, whatever language was set before.
  apptest::English english;
  Start start;
  // Button 1 is Close, nullopt is a box closed without a choice, and button 0 is Open folder. Of
  // the three calls only the last may open the folder, hence the single entry in opened.
  start.boxes.answers = {1, std::nullopt, 0};
  for (int i = 0; i < 3; ++i) varnhelm::start_failed("it broke", start.boxes, start.deps.open_folder);
  ASSERT_EQ(start.boxes.shown.size(), 3u);
  const auto& box = start.boxes.shown[0];
  EXPECT_EQ(box.level, varnhelm::BoxLevel::Error);
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"Open folder", "Close"}));
  const fs::path dir = *orv_diag::dir();
  EXPECT_EQ(box.text, "Varnhelm could not start.\n\nit broke\n\nDiagnostic log folder: " + dir.string());
  EXPECT_EQ(start.opened, std::vector<fs::path>{dir});
}

}  // namespace
