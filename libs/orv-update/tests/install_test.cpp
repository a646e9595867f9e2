// The hand-off of a verified download: per method what is started, what the
// plan holds, that a helper which cannot start keeps the application
// running, and the start report of the version started afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include "manager_fixture.hpp"
#include "orv_update/apply/helper.hpp"
#include "orv_update/apply/plan.hpp"

namespace orv_update::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;

// Drives a real UpdateManager against a served release, while quitting, revealing and launching
// are replaced by hooks that record their calls in the fixture. The tests publish a file of one
// kind, bring the manager to Ready, call install_update and look at the phase, the records, the
// audit entries and the work folder.
class Install : public testing::ManagerFixture {
 protected:
  // A release whose only file is of `kind` for `platform`.
  void publish_kind(const std::string& platform, const std::string& kind, const std::string& name) {
    // The same bytes are served and hashed, so size and digest in the manifest match the download.
    // They go through a file because hash_file takes a path.
    const auto body = testing::release_bytes();
    write_file(scratch / "sha", body);
    serve("/download/1.2.0/" + name, testing::HttpReply::full(200, body));
    Json file{{"platform", platform}, {"arch", "x64"},       {"kind", kind},
              {"name", name},         {"size", body.size()}, {"sha256", downloader::hash_file(scratch / "sha")->first}};
    Json manifest{{"schema", 1},
                  {"product", "Varnhelm"},
                  {"version", "1.2.0"},
                  {"kid", "k1"},
                  {"releasedAt", "2026-01-01"},
                  {"notes", "n"},
                  {"files", Json::array({file})}};
    publish(channel_doc({Json{{"version", "1.2.0"}, {"rollout", 100}, {"manifest", manifest}}}));
  }
  // The hooks write to the fixture, so the counts add up over all managers made in one test.
  ManagerDeps install_deps() {
    auto d = deps();
    d.quit = [this] { ++quits; };
    d.reveal = [this](const fs::path& p) { revealed.push_back(p); };
    d.launcher = [this](const std::string& program,
                        const std::vector<std::string>& args) -> std::expected<void, std::string> {
      // Recorded before the error is considered, so a refused launch is listed as well.
      launched.push_back({program, args});
      // Read at the time of the call; a test can set or clear it after the manager was built.
      if (launch_error) return std::unexpected(*launch_error);
      return {};
    };
    return d;
  }
  // Checks and downloads in the order the manager needs. It returns a value, so the steps use
  // EXPECT: ASSERT works only in functions returning void.
  std::shared_ptr<UpdateManager> ready(ManagerDeps d) {
    lock_feed();
    auto m = UpdateManager::make(std::move(d));
    EXPECT_EQ(m->check(true).phase, Phase::Available);
    EXPECT_EQ(m->download().phase, Phase::Ready);
    return m;
  }

  struct Launch {
    std::string program;
    std::vector<std::string> args;
  };
  int quits = 0;
  std::vector<fs::path> revealed;
  std::vector<Launch> launched;
  // Unset means that the launch succeeds.
  std::optional<std::string> launch_error;
};

// Follows one hand-off from the plan to the quit: the running image is copied as the helper, the
// plan is written, the helper is started and the application asked to quit.
TEST_F(Install, AppImageHandsOverToTheHelperCopyAndQuits) {
  const fs::path appimage = scratch / "apps" / "Varnhelm.AppImage";
  write_file(appimage, "the running image");
  // Names the running image, which becomes both target and executable of the plan.
  env["APPIMAGE"] = appimage.string();
  publish_kind("linux", "appimage", "Varnhelm-1.2.0-x86_64.AppImage");
  auto m = ready(install_deps());
  const auto status = m->install_update();
  EXPECT_EQ(status.phase, Phase::Installing);
  ASSERT_EQ(launched.size(), 1u);
  const fs::path work = m->updates_root() / "1.2.0" / "apply";
  // The helper keeps the copied program's extension.
  EXPECT_EQ(launched[0].program, (work / "helper" / "varnhelm-update-helper.AppImage").string());
  EXPECT_EQ(launched[0].args, (std::vector<std::string>{"--apply-update", (work / "plan.json").string()}));
  // The helper is a copy of the running image and not of the download, so the old version carries
  // out the swap.
  EXPECT_EQ(read_file(work / "helper" / "varnhelm-update-helper.AppImage"), "the running image");
  EXPECT_EQ(quits, 1);
  auto plan = apply::parse_plan(read_file(work / "plan.json"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, apply::ApplyKind::AppImage);
  EXPECT_EQ(plan->target, appimage);
  EXPECT_EQ(plan->exe, appimage);
  EXPECT_EQ(plan->data_dir, scratch.path() / "data");
  EXPECT_EQ(plan->health_secs, 60u);
  EXPECT_EQ(plan->wait_secs, 30u);
  EXPECT_EQ(plan->from_version, "1.0.0");
  EXPECT_EQ(plan->file, fs::path(*status.downloaded_path));
  const auto installs = audits_of("update.install");
  ASSERT_EQ(installs.size(), 1u);
  // Written at the start of the hand-off; whether the update worked is reported by the next start.
  EXPECT_EQ(installs[0].fields, (Json{{"version", "1.2.0"},
                                    {"method", "appimage-swap"},
                                    {"file", "Varnhelm-1.2.0-x86_64.AppImage"},
                                    {"stage", "start"}}));
  // The manager holds the lock until the process ends.
  apply::SystemOps ops;
  // The helper's wait on this file would time out as long as the manager lives.
  EXPECT_FALSE(ops.wait_unlocked(work / "app.lock", 10ms));
  // A second request while installing changes nothing.
  EXPECT_EQ(m->install_update().phase, Phase::Installing);
  EXPECT_EQ(launched.size(), 1u);
}

// Quitting comes after a successful launch. If the launch fails, the user must still have a
// running application.
TEST_F(Install, AHelperThatCannotStartKeepsTheAppRunning) {
  const fs::path appimage = scratch / "Varnhelm.AppImage";
  write_file(appimage, "image");
  env["APPIMAGE"] = appimage.string();
  publish_kind("linux", "appimage", "Varnhelm-1.2.0-x86_64.AppImage");
  launch_error = "Permission denied";
  auto m = ready(install_deps());
  const auto status = m->install_update();
  EXPECT_EQ(status.phase, Phase::Error);
  EXPECT_EQ(status.message,
            "Couldn't start the update helper, so the app keeps running with nothing installed: Permission denied");
  EXPECT_EQ(quits, 0);
  const auto installs = audits_of("update.install");
  // The entry for the start is written before the launch, so a failure adds a second one instead
  // of replacing it.
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs[1].level, "error");
  EXPECT_EQ(installs[1].fields["stage"], "launch");

  // The real launcher on a helper that cannot run (a data folder mounted
  // noexec gives the same EACCES as a file without its execute bit).
  launch_error.reset();
  auto d = install_deps();
  // Replaces the recording hook, so the failure comes from the operating system.
  d.launcher = installer::detached_spawner();
  auto real = ready(std::move(d));
  write_file(appimage, "image");
  // The helper is copied from this file, and without an execute bit the copy cannot be started.
  fs::permissions(appimage, fs::perms(0644));
  EXPECT_EQ(real->install_update().phase, Phase::Error);
  EXPECT_EQ(quits, 0);
}

// Goes through three states: nothing downloaded yet, a download the user installs by hand, and a
// download changed on disk.
TEST_F(Install, ManualRevealsAndAChangedFileIsRefused) {
  lock_feed();
  auto early = UpdateManager::make(install_deps());
  ASSERT_EQ(early->check(true).phase, Phase::Available);
  // Without a finished download the request leaves the phase as it was.
  EXPECT_EQ(early->install_update().phase, Phase::Available);
  EXPECT_TRUE(revealed.empty());

  auto m = ready(install_deps());
  const auto s = m->install_update();
  // The phase stays Ready, since the manager has installed nothing and the file can be shown
  // again.
  EXPECT_EQ(s.phase, Phase::Ready);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], fs::path(*s.downloaded_path));
  EXPECT_TRUE(audits_of("update.install").empty());
  EXPECT_TRUE(launched.empty());

  // Gives the next manager an image to replace, so it would start a helper instead of revealing
  // the file.
  env["APPIMAGE"] = (scratch / "Varnhelm.AppImage").string();
  publish_kind("linux", "appimage", "Varnhelm-1.2.0-x86_64.AppImage");
  auto changed = ready(install_deps());
  // Overwritten after the download was verified, so the refusal shows that install_update checks
  // the file again.
  write_file(*changed->status().downloaded_path, "tampered");
  const auto after = changed->install_update();
  EXPECT_EQ(after.phase, Phase::Error);
  EXPECT_EQ(after.message, "The downloaded file changed, so it was not installed. Download it again.");
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(quits, 0);
}

// In this mode the downloaded setup is started itself and the user takes it from there.
TEST_F(Install, InstallerMethodStartsTheDownloadWithoutArguments) {
  settings.apply_mode = "installer";
  publish_kind("win32", "nsis", "Varnhelm-1.2.0-setup.exe");
  auto d = install_deps();
  d.platform = "win32";
  d.uninstaller_present = true;
  auto m = ready(std::move(d));
  EXPECT_EQ(m->install_update().phase, Phase::Installing);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].program, *m->status().downloaded_path);
  EXPECT_TRUE(launched[0].args.empty());
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(audits_of("update.install").at(0).fields["method"], "installer");
  // No apply folder, so neither a plan nor a helper copy was made.
  EXPECT_FALSE(fs::exists(m->updates_root() / "1.2.0" / "apply"));
}

// The plan's target is the folder that holds the running executable, here with a space in its
// path.
TEST_F(Install, NsisPlansTheExecutablesFolder) {
  publish_kind("win32", "nsis", "Varnhelm-1.2.0-setup.exe");
  write_file(scratch / "Program Files" / "Varnhelm" / "Varnhelm.exe", "exe");
  auto d = install_deps();
  d.platform = "win32";
  d.uninstaller_present = true;
  d.exe = scratch / "Program Files" / "Varnhelm" / "Varnhelm.exe";
  auto m = ready(std::move(d));
  EXPECT_EQ(m->install_update().phase, Phase::Installing);
  const fs::path work = m->updates_root() / "1.2.0" / "apply";
  auto plan = apply::parse_plan(read_file(work / "plan.json"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->target, scratch / "Program Files" / "Varnhelm");
  EXPECT_EQ(plan->exe, scratch / "Program Files" / "Varnhelm" / "Varnhelm.exe");
  // The extension comes from the copied program, as with the AppImage helper.
  EXPECT_TRUE(fs::exists(work / "helper" / "varnhelm-update-helper.exe"));
}

// Plays the start after an update twice on one manager: first a success whose folder is cleaned
// up, then a rollback whose files stay.
TEST_F(Install, StartReportAuditsShowsAndCleansUpLater) {
  auto d = install_deps();
  // Equal to the version updated to, as it is when the new version starts.
  d.current_version = "1.2.0";
  // Removes the wait before the cleanup, so the test can observe it.
  d.cleanup_delay = 0ms;
  lock_feed();
  auto m = UpdateManager::make(std::move(d));
  const fs::path work = m->updates_root() / "1.2.0" / "apply";
  fs::create_directories(work);
  // The helper has started this version but not yet confirmed it; the start report already counts
  // that as a success.
  ASSERT_TRUE(apply::write_result(work / "result.json", {apply::ResultState::Launched, apply::ApplyKind::AppImage,
                                                         "1.0.0", "1.2.0", std::nullopt, std::nullopt}));
  m->on_start(work / "result.json");
  const auto s = m->status().to_json();
  EXPECT_EQ(s["applyResult"], (Json{{"ok", true}, {"from", "1.0.0"}, {"to", "1.2.0"}}));
  EXPECT_EQ(audits_of("update.install").at(0).fields,
            (Json{{"ok", true}, {"method", "appimage"}, {"from", "1.0.0"}, {"version", "1.2.0"}}));
  // The whole version folder goes, with the download in it, not just the apply folder.
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(work.parent_path()); }));
  EXPECT_EQ(events.size(), 1u);

  // A rolled-back update, read from a folder not named "apply": reported,
  // nothing removed.
  const fs::path other = scratch / "elsewhere";
  fs::create_directories(other);
  ASSERT_TRUE(apply::write_result(other / "result.json", {apply::ResultState::RolledBack, apply::ApplyKind::Portable,
                                                          "1.0.0", "1.3.0", "health", "It closed."}));
  // The second report replaces the first in the status, while the audit entries add up.
  m->on_start(other / "result.json");
  const auto rolled = m->status().to_json();
  EXPECT_EQ(rolled["applyResult"]["ok"], false);
  EXPECT_EQ(rolled["applyResult"]["message"],
            "The update to version 1.3.0 failed, so the previous version was restored. It closed.");
  // A failure adds the stage and the error, and rolledBack tells that the old files are in place
  // again.
  EXPECT_EQ(audits_of("update.install").at(1).fields, (Json{{"ok", false},
                                                            {"rolledBack", true},
                                                            {"method", "portable"},
                                                            {"from", "1.0.0"},
                                                            {"version", "1.3.0"},
                                                            {"stage", "health"},
                                                            {"error", "It closed."}}));
  // With a delay of 0 ms a cleanup would have run by now, so a file still there was left on
  // purpose.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(other / "result.json"));
  // An ordinary start has no result to report, and a path without a file is treated the same way:
  // the count of entries stays at 2.
  m->on_start(std::nullopt);
  m->on_start(scratch / "missing.json");
  EXPECT_EQ(audits_of("update.install").size(), 2u);
}

}  // namespace
}  // namespace orv_update::manager
