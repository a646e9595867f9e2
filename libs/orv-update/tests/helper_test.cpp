// The installer mode's run with substitute system actions: the sanity
// check, the lock wait and the hash check change nothing; after the first
// change every failure rolls back to the old files byte for byte and starts
// the old version again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "apply_fakes.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/apply/methods.hpp"
#include "test_support/wait.hpp"

namespace orv_update::apply {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using testing::FakeOps;
using testing::FakeRunning;
using testing::tree_of;

// Builds an old install folder and a zip of the new version in a scratch folder, and notes the
// install's contents in old_tree. The tests change a plan or the FakeOps hooks, run the helper or
// one apply method in this process, and compare the install folder, the result file and the
// recorded launches with what they expect.
class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare message texts word for word, and Prepare below switches the language, so
    // it is set anew for each test.
    orv_i18n::set_language("en");
    write_file(install / "Tool.exe", "old exe");
    write_file(install / "lib" / "a.dll", "old dll");
    write_file(install / "keep.txt", "untouched");
    // The new version replaces two files and adds lib/b.dll; keep.txt is absent from it, so a test
    // can tell an overlay from a replaced folder.
    write_file(stage / "Tool" / "Tool.exe", "new exe");
    write_file(stage / "Tool" / "lib" / "a.dll", "new dll");
    write_file(stage / "Tool" / "lib" / "b.dll", "added");
    fs::create_directories(updates / "1.2.0");
    // Changing into the stage folder first gives the entries a leading Tool/ instead of the full
    // scratch path. Needs sh and zip on the test machine.
    ASSERT_TRUE(test_support::run(
        {"sh", "-c",
         "cd '" + stage.string() + "' && zip -q -r '" + (updates / "1.2.0" / "Tool.zip").string() + "' Tool"}));
    // Taken once the old files are complete. A test that adds to the install folder afterwards has
    // to take it again, or the comparisons fail on its own additions.
    old_tree = tree_of(install);
  }
  // Returns a new plan on each call, so a change made to one for a single case does not reach the
  // next.
  ApplyPlan plan() {
    return testing::plan_for(updates, ApplyKind::Portable, updates / "1.2.0" / "Tool.zip", install,
                             install / "Tool.exe");
  }
  // Reads the file the run left behind, which is also what the restarted application is pointed
  // to.
  std::optional<ApplyResult> result(const ApplyPlan& p) { return read_result(p.result_path()); }
  // Puts the install folder back as `tree` describes it.
  void restore(const std::map<std::string, std::string>& tree) {
    // Clearing the folder first also drops files a setup added, which writing the old ones back
    // would leave in place.
    fs::remove_all(install);
    for (const auto& [rel, bytes] : tree) {
      // A key with a trailing slash stands for a folder; this keeps folders without files in them.
      if (rel.ends_with('/'))
        fs::create_directories(install / rel);
      else
        write_file(install / rel, bytes);
    }
  }
  // Compares with old_tree as it is now, so the caller must have refreshed it after its own
  // changes to the install folder.
  void expect_old_version_restarted(const FakeOps& ops, const ApplyPlan& p) {
    EXPECT_EQ(tree_of(install), old_tree);
    // Guards back() on an empty list. A failed ASSERT leaves this method but not the test that
    // called it.
    ASSERT_FALSE(ops.launches.empty());
    // The last launch counts, because a failed new version may have been launched before it.
    EXPECT_EQ(ops.launches.back().program, p.exe);
    EXPECT_EQ(ops.launches.back().result, p.result_path());
  }

  // Must stay above the three paths: members are initialised in the order of declaration, and the
  // paths are built from it.
  test_support::ScratchDir scratch{"orv-update-helper"};
  fs::path install = scratch / "Tool";
  fs::path stage = scratch / "stage";
  fs::path updates = scratch / "updates";
  std::map<std::string, std::string> old_tree;
};

// Each defect spoils one otherwise usable plan. The result must name the stage "plan", with no
// lock wait, no launch and an unchanged install folder.
TEST_F(Helper, SanityFailuresWriteFailedAndChangeNothing) {
  // Covers relative paths for exe and target, a digest one character short, an empty version, and
  // a download one level above the folder that holds the work folder.
  const std::vector<std::function<void(ApplyPlan&)>> defects = {
      [](ApplyPlan& p) { p.schema = 2; },
      [](ApplyPlan& p) { p.work_dir = p.work_dir.parent_path() / "Apply"; },
      [](ApplyPlan& p) { p.exe = "Tool.exe"; },
      [](ApplyPlan& p) { p.target = "Tool"; },
      [](ApplyPlan& p) { p.sha256.pop_back(); },
      [](ApplyPlan& p) { p.to_version.clear(); },
      [](ApplyPlan& p) { p.file = p.work_dir.parent_path().parent_path() / "Tool.zip"; },
      [this](ApplyPlan& p) {
        // The executable lies outside the bundle that would be swapped.
        p.kind = ApplyKind::MacApp;
        p.target = scratch / "Tool.app";
        p.exe = scratch / "elsewhere" / "tool";
      },
      [](ApplyPlan& p) {
        // Here the executable does lie inside the bundle, but the bundle sits directly under the
        // root folder.
        p.kind = ApplyKind::MacApp;
        p.target = "/Tool.app";
        p.exe = "/Tool.app/Contents/MacOS/tool";
      },
  };
  for (std::size_t i = 0; i < defects.size(); ++i) {
    SCOPED_TRACE(i);
    auto p = plan();
    defects[i](p);
    // Created after the defect was applied, so that the case with a changed work_dir also has a
    // folder to write its result into.
    fs::create_directories(p.work_dir);
    FakeOps ops;
    EXPECT_EQ(run_helper_with(p, ops), Outcome::NotApplied);
    // An empty list shows that the plan is checked before the wait for the lock begins.
    EXPECT_TRUE(ops.waits.empty());
    EXPECT_TRUE(ops.launches.empty());
    auto r = result(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, ResultState::Failed);
    EXPECT_EQ(r->stage, "plan");
    EXPECT_EQ(r->error, "The update plan is not valid.");
    EXPECT_EQ(tree_of(install), old_tree);
  }
}

// Both cases end as NotApplied, but they differ in the restart: an application that never closed
// needs none, while after a hash mismatch it has already gone and must be started again.
TEST_F(Helper, AnAppStillRunningOrAChangedFileLeavesTheInstallAlone) {
  auto p = plan();
  FakeOps still;
  // Makes the substitute wait report that the lock was still held when the time ran out.
  still.unlocked = false;
  EXPECT_EQ(run_helper_with(p, still), Outcome::NotApplied);
  ASSERT_EQ(still.waits.size(), 1u);
  EXPECT_EQ(still.waits[0].first, p.work_dir / "app.lock");
  // The limit handed to the wait comes from the plan, in seconds.
  EXPECT_EQ(still.waits[0].second, std::chrono::seconds(30));
  // Starting the old version here would put a second instance beside the one still running.
  EXPECT_TRUE(still.launches.empty());
  EXPECT_EQ(result(p)->stage, "wait");
  EXPECT_EQ(result(p)->error, "The app did not close, so the update was not applied.");

  // The first change always yields a different digit, the second makes the size one byte too
  // large, and the third shows that an upper-case digest is not accepted. The plus signs turn the
  // lambdas into plain function pointers, as the list needs one common type.
  for (auto change :
       {+[](ApplyPlan& q) { q.sha256[0] = q.sha256[0] == 'a' ? 'b' : 'a'; }, +[](ApplyPlan& q) { q.size += 1; },
        +[](ApplyPlan& q) { std::ranges::transform(q.sha256, q.sha256.begin(), ::toupper); }}) {
    auto q = plan();
    change(q);
    FakeOps ops;
    EXPECT_EQ(run_helper_with(q, ops), Outcome::NotApplied);
    EXPECT_EQ(result(q)->stage, "hash-mismatch");
    EXPECT_EQ(result(q)->error, "The downloaded file changed, so the update was not applied.");
    // The lock wait succeeded here, so the application has closed and has to be brought back.
    expect_old_version_restarted(ops, q);
  }
}

TEST_F(Helper, AHealthyStartKeepsTheNewFilesAndCleansUp) {
  auto p = plan();
  // With a data folder in the plan there is a snapshot to take, which makes the check for a
  // removed data-snapshot below meaningful.
  p.data_dir = scratch / "data";
  write_file(*p.data_dir / "vault.json", "{}");
  FakeOps ops;
  // This launch hook supplies the confirmation that the health wait looks for; without it the run
  // would end in a rollback.
  ops.on_launch = testing::confirming();
  EXPECT_EQ(run_helper_with(p, ops), Outcome::Updated);
  EXPECT_EQ(read_file(install / "Tool.exe"), "new exe");
  EXPECT_EQ(read_file(install / "lib" / "b.dll"), "added");
  EXPECT_EQ(read_file(install / "keep.txt"), "untouched");
  EXPECT_EQ(result(p)->state, ResultState::Ok);
  // The new version is the one launch: no old version is started after a success.
  ASSERT_EQ(ops.launches.size(), 1u);
  // The rollback material has to go once the new version is confirmed. Nothing needs it any more,
  // and the snapshot holds copies of user data.
  for (const char* gone : {"backup", "unpacked", "data-snapshot"}) EXPECT_FALSE(fs::exists(p.work_dir / gone)) << gone;
}

// Runs one failure per row at a different point after the first change. Every row must restore the
// install folder, report its own stage and restart the old version.
TEST_F(Helper, EveryFailureAfterTheFirstChangeRollsBackByteForByte) {
  struct Row {
    const char* name;
    // Called with the new plan and ops before the run; it may change both, and also the install
    // folder.
    std::function<void(ApplyPlan&, FakeOps&)> setup;
    const char* stage;
    std::string error;  // a prefix
  };
  const Row rows[] = {
      {"method error half-way",
       [this](ApplyPlan&, FakeOps&) {
         // lib/b.dll cannot be written over a folder: Tool.exe and
         // lib/a.dll were replaced by then.
         fs::create_directories(install / "lib" / "b.dll" / "x");
         // The blocking folder belongs to the state the rollback must return to, so the tree is
         // taken again after adding it.
         old_tree = tree_of(install);
       },
       "backup", "Couldn't back up the existing file: "},
      {"new version exits",
       [](ApplyPlan&, FakeOps& ops) {
         ops.on_launch = [](const FakeOps::Launch&) -> std::expected<std::unique_ptr<Running>, std::error_code> {
           auto r = std::make_unique<FakeRunning>();
           // The process ends after a few polls without having written a result, so the run fails
           // on the exit and not on the time limit.
           r->polls_left = 2;
           return r;
         };
       },
       "health", "The new version closed while starting."},
      {"no ok in time", [](ApplyPlan& p, FakeOps&) { p.health_secs = 1; }, "health",
       "The new version did not finish starting within 1 second."},
      {"launch fails",
       [](ApplyPlan&, FakeOps& ops) {
         ops.on_launch = [&ops](const FakeOps::Launch&) -> std::expected<std::unique_ptr<Running>, std::error_code> {
           // Only the new version fails to start; the restored one starts.
           ops.on_launch = nullptr;
           // The error code's own text becomes the end of the message expected below.
           return std::unexpected(std::make_error_code(std::errc::permission_denied));
         };
       },
       "launch", "Couldn't start the new version: Permission denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken before setup, so that a row which alters the install folder can replace it.
    old_tree = tree_of(install);
    auto p = plan();
    p.data_dir = scratch / "data";
    write_file(*p.data_dir / "vault.json", "{\"v\":1}");
    FakeOps ops;
    row.setup(p, ops);
    // The new version changes a data file before it fails.
    auto inner = ops.on_launch;
    // Wraps the row's hook, so that each first launch also damages the data file. Rows without a
    // hook get a process that keeps running.
    ops.on_launch = [&, inner](const FakeOps::Launch& l) {
      // The launch is recorded before the hook is called, so a size of 1 means the first one. The
      // restart after a rollback is the second and leaves the data alone.
      if (ops.launches.size() == 1) write_file(*p.data_dir / "vault.json", "{\"v\":2}");
      if (inner) return inner(l);
      auto r = std::make_unique<FakeRunning>();
      // The process object may be gone when the run returns, so a kill is noted in ops instead.
      r->killed = &ops.killed;
      // Spelled out because both returns of the lambda must have the same type as the one from
      // inner.
      return std::expected<std::unique_ptr<Running>, std::error_code>(std::move(r));
    };
    EXPECT_EQ(run_helper_with(p, ops), Outcome::RolledBack);
    auto r = result(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, ResultState::RolledBack);
    EXPECT_EQ(r->stage, row.stage);
    EXPECT_TRUE(r->error->starts_with(row.error)) << *r->error;
    expect_old_version_restarted(ops, p);
    // In the "backup" row the new version is never launched. The first launch is then the
    // restarted old version, which writes v 2 after the rollback, so there is nothing to compare.
    if (std::string_view(row.stage) != "backup") {
      EXPECT_EQ(read_file(*p.data_dir / "vault.json"), "{\"v\":1}");
    }
    // A limit of 1 second at one poll per 250 ms gives 4 pauses. The process still runs at the end
    // of them and must be killed before its files are replaced.
    if (std::string_view(row.name) == "no ok in time") {
      EXPECT_TRUE(ops.killed);
      EXPECT_EQ(std::ranges::count(ops.sleeps, std::chrono::milliseconds(250)), 4);
      // One longer pause of 1000 ms comes after the polls and is the last of the run.
      EXPECT_EQ(ops.sleeps.back(), std::chrono::milliseconds(1000));
    }
    // The folder left by the first row would block lib/b.dll in all later rows, and an old work
    // folder would carry its result and backup over.
    fs::remove_all(install / "lib" / "b.dll");
    fs::remove_all(p.work_dir);
  }
}

// A file that cannot be restored must not end the rollback: the other files are still put back and
// the added ones removed.
TEST_F(Helper, RollbackErrorsExtendTheMessageAndTheRestGoesOn) {
  auto p = plan();
  FakeOps ops;
  // Zero seconds still allows one poll. The process has ended by then, so the message speaks of a
  // closed version and not of the time limit.
  p.health_secs = 0;
  ops.on_launch = [&](const FakeOps::Launch&) -> std::expected<std::unique_ptr<Running>, std::error_code> {
    // The backup of Tool.exe goes missing; lib/a.dll is still restored.
    fs::remove(p.work_dir / "backup" / "Tool.exe");
    // The restart of the old version then gets the default process and does not run this hook
    // again.
    ops.on_launch = nullptr;
    auto r = std::make_unique<FakeRunning>();
    r->polls_left = 1;
    return r;
  };
  EXPECT_EQ(run_helper_with(p, ops), Outcome::RolledBack);
  auto r = result(p);
  ASSERT_TRUE(r);
  // The cause of the failure stays in front; the rollback error follows in brackets with the path
  // it concerns.
  EXPECT_TRUE(r->error->starts_with(
      "The new version closed while starting. (error while rolling back: " + (install / "Tool.exe").string() + ": "))
      << *r->error;
  EXPECT_EQ(read_file(install / "lib" / "a.dll"), "old dll");
  // Files the update created are removed even though an earlier restore failed.
  EXPECT_FALSE(fs::exists(install / "lib" / "b.dll"));
}

TEST_F(Helper, TheDataSnapshotIsOwnerOnlyAndSkipsLargeFilesAndFolders) {
  auto p = plan();
  p.data_dir = scratch / "data";
  write_file(*p.data_dir / "vault.json", "secret");
  // Readable by others on purpose: a snapshot that copied the mode would show 0644 instead of the
  // expected 0600.
  fs::permissions(*p.data_dir / "vault.json", fs::perms(0644));
  write_file(*p.data_dir / "servers.json", "hosts");
  write_file(*p.data_dir / "sub" / "x.json", "x");
  // The limit is inclusive: a file of exactly kSnapshotFileLimit bytes is copied, one byte more is
  // left out.
  write_file(*p.data_dir / "big.bin", std::string(kSnapshotFileLimit + 1, 'b'));
  write_file(*p.data_dir / "edge.bin", std::string(kSnapshotFileLimit, 'e'));
  // Points to a file that is copied itself, so the link can be missing for no other reason than
  // being a link.
  fs::create_symlink(*p.data_dir / "vault.json", *p.data_dir / "link.json");
  FakeOps ops;
  // The snapshot is inspected during the launch, between its creation and the end of the run. The
  // hook stays in place, so the restart of the old version fails too, and the outcome is still
  // RolledBack.
  ops.on_launch = [&](const FakeOps::Launch&) -> std::expected<std::unique_ptr<Running>, std::error_code> {
    const fs::path snap = p.work_dir / "data-snapshot";
    EXPECT_EQ(test_support::file_mode(snap), 0700u);
    EXPECT_EQ(test_support::file_mode(snap / "vault.json"), 0600u);
    EXPECT_EQ(test_support::file_mode(snap / "servers.json"), 0600u);
    EXPECT_EQ(read_file(snap / "vault.json"), "secret");
    EXPECT_TRUE(fs::exists(snap / "edge.bin"));
    for (const char* absent : {"big.bin", "sub", "link.json"}) EXPECT_FALSE(fs::exists(snap / absent)) << absent;
    // Appears after the snapshot was taken, as a file written by the new version would.
    write_file(*p.data_dir / "new.json", "appeared");
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  };
  EXPECT_EQ(run_helper_with(p, ops), Outcome::RolledBack);
  // The rollback writes the saved files back but does not delete data files the snapshot does not
  // know.
  EXPECT_EQ(read_file(*p.data_dir / "new.json"), "appeared");
}

// Calls the wait directly; the substitute sleep records its calls, so 60 seconds pass at once.
TEST_F(Helper, HealthWaitPollsAndReadsOnceMoreAfterAnExit) {
  const fs::path result_path = scratch / "result.json";
  FakeOps ops;
  FakeRunning forever;
  // The check comes at least once even with no time at all, hence a single pause.
  EXPECT_FALSE(wait_healthy(result_path, forever, 0, ops));
  EXPECT_EQ(ops.sleeps.size(), 1u);
  ops.sleeps.clear();
  EXPECT_FALSE(wait_healthy(result_path, forever, 60, ops));
  // 60 seconds divided by 250 ms gives 240 pauses.
  EXPECT_EQ(ops.sleeps.size(), 240u);
  // It wrote "ok" and ended at once.
  ASSERT_TRUE(write_result(result_path, {ResultState::Ok, ApplyKind::AppImage, "1", "2", {}, {}}));
  FakeRunning ended;
  ended.polls_left = 0;
  // An ended process alone is no failure: the result file decides, and it already says "ok".
  EXPECT_TRUE(wait_healthy(result_path, ended, 60, ops));
}

// Each row runs twice: first apply_nsis alone, to look at its undo entries, then the whole helper,
// to see them used.
TEST_F(Helper, NsisRunsTheSetupOverTheInstallFolder) {
  write_file(updates / "1.2.0" / "setup.exe", "setup");
  // User data inside the install folder. It gets no restore entry, yet must come through every run
  // unchanged.
  write_file(install / "data" / "settings.json", "user data");
  old_tree = tree_of(install);
  auto p = testing::plan_for(updates, ApplyKind::Nsis, updates / "1.2.0" / "setup.exe", install, install / "Tool.exe");
  struct Row {
    // The exit code the substitute setup returns; with remove_exe it reports 0 although the
    // executable is gone.
    int code;
    bool remove_exe;
    const char* stage;
    std::string error;
  };
  const Row rows[] = {
      {0, false, "", ""},
      {1223, false, "install", "The setup program ended with an error (exit code 1223)."},
      {0, true, "install", "The executable is missing after the install."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    FakeOps ops;
    std::vector<fs::path> seen;
    // Changes a file, adds one and removes one before returning its code, so the failing rows
    // leave a half-changed folder as well.
    ops.on_setup = [&](const fs::path& setup, const fs::path& dir) -> std::expected<std::int32_t, std::error_code> {
      seen = {setup, dir};
      write_file(install / "Tool.exe", "new exe");
      write_file(install / "added.dll", "added");
      fs::remove(install / "keep.txt");
      if (row.remove_exe) fs::remove(install / "Tool.exe");
      return row.code;
    };
    // apply_nsis fills this in and leaves the rolling back to its caller.
    Undo undo;
    auto done = apply_nsis(p, ops, undo);
    EXPECT_EQ(seen, (std::vector<fs::path>{p.file, install}));
    // Found by comparing the folder with its state before the setup, and present even when the
    // setup failed, because the rollback needs it then.
    EXPECT_EQ(undo.created, std::vector<fs::path>{install / "added.dll"});
    // Tool.exe, lib/a.dll and keep.txt.
    EXPECT_EQ(undo.restores.size(), 3u);  // not the data folder
    if (row.error.empty()) {
      EXPECT_TRUE(done);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind, row.stage);
      EXPECT_EQ(done.error().message, row.error);
    }
    // The direct call above undid nothing, so the test puts the folder back itself.
    restore(old_tree);
    // The whole run puts everything back.
    FakeOps run;
    run.on_setup = ops.on_setup;
    // Refuses every launch. That makes the row with a successful setup roll back too; the failing
    // rows do so before the new version is launched.
    run.on_launch = [](const FakeOps::Launch&) -> std::expected<std::unique_ptr<Running>, std::error_code> {
      return std::unexpected(std::make_error_code(std::errc::permission_denied));
    };
    // Left by the direct call; the whole run has to make its own backup.
    fs::remove_all(p.work_dir / "backup");
    EXPECT_EQ(run_helper_with(p, run), Outcome::RolledBack);
    EXPECT_EQ(tree_of(install), old_tree);
  }
  // A setup that cannot be started has no exit code, so the message carries the system error
  // instead.
  FakeOps broken;
  broken.on_setup = [](const fs::path&, const fs::path&) -> std::expected<std::int32_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  Undo undo;
  auto failed = apply_nsis(p, broken, undo);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Couldn't run the setup program: Permission denied");
}

TEST_F(Helper, PortableChecksTheExecutableBeforeChangingAnything) {
  // The plan still says Tool.exe, so the archive is accepted only if the names are compared
  // without regard to case.
  fs::rename(stage / "Tool" / "Tool.exe", stage / "Tool" / "TOOL.EXE");
  // zip adds to an archive that exists, so the old Tool.exe entry would otherwise stay in it.
  fs::remove(updates / "1.2.0" / "Tool.zip");
  ASSERT_TRUE(test_support::run(
      {"sh", "-c",
       "cd '" + stage.string() + "' && zip -q -r '" + (updates / "1.2.0" / "Tool.zip").string() + "' Tool"}));
  Undo undo;
  ASSERT_TRUE(apply_portable(plan(), undo));
  EXPECT_EQ(read_file(install / "TOOL.EXE"), "new exe");
  // On a file system that tells case apart, TOOL.EXE is a new file beside Tool.exe. That leaves
  // lib/a.dll as the one replaced file with a restore entry.
  EXPECT_EQ(undo.created.size(), 2u);  // TOOL.EXE, lib/b.dll
  EXPECT_EQ(undo.restores.size(), 1u);
  // The first half of a restore entry is the backup copy.
  EXPECT_EQ(read_file(undo.restores[0].first), "old dll");

  write_file(stage / "Nested" / "bin" / "Tool.exe", "x");
  write_file(stage / "Nested" / "readme.txt", "x");
  fs::remove(updates / "1.2.0" / "Tool.zip");
  // Packed from inside Nested, so the archive has two entries at its top and the executable one
  // folder down, where it is not accepted.
  ASSERT_TRUE(test_support::run({"sh", "-c",
                                 "cd '" + stage.string() + "/Nested' && zip -q -r '" +
                                     (updates / "1.2.0" / "Tool.zip").string() + "' bin readme.txt"}));
  // Taken again, since the first half of the test has already updated the install folder.
  const auto before = tree_of(install);
  Undo none;
  auto refused = apply_portable(plan(), none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The portable archive does not contain the executable.");
  // The refusal comes before the first write.
  EXPECT_EQ(tree_of(install), before);
}

TEST_F(Helper, MacappSwapsTheBundleAndRollsTheSwapBack) {
  const fs::path apps = scratch / "Applications";
  write_file(apps / "Tool.app" / "Contents" / "Info.plist", "old plist");
  write_file(apps / "Tool.app" / "Contents" / "MacOS" / "tool", "old tool");
  // Covers the folder around the bundle, so anything left beside Tool.app shows up as a
  // difference.
  const auto old_bundle = tree_of(apps);
  write_file(stage / "mac" / "Tool.app" / "Contents" / "Info.plist", "new plist");
  write_file(stage / "mac" / "Tool.app" / "Contents" / "MacOS" / "tool", "new tool");
  ASSERT_TRUE(test_support::run(
      {"tar", "-C", (stage / "mac").string(), "-czf", (updates / "1.2.0" / "Tool.tar.gz").string(), "Tool.app"}));
  auto p = testing::plan_for(updates, ApplyKind::MacApp, updates / "1.2.0" / "Tool.tar.gz", apps / "Tool.app",
                             apps / "Tool.app" / "Contents" / "MacOS" / "tool");
  FakeOps ops;
  ops.on_launch = [&](const FakeOps::Launch&) -> std::expected<std::unique_ptr<Running>, std::error_code> {
    EXPECT_EQ(read_file(apps / "Tool.app" / "Contents" / "MacOS" / "tool"), "new tool");
    // The old bundle is moved aside under the process id of the helper, which here is the test
    // itself, and stays there until the new version has proved healthy.
    EXPECT_TRUE(fs::exists(apps / ("Tool.app.old-" + std::to_string(::getpid()))));
    // Lets the restored version start; the checks above would not hold for it.
    ops.on_launch = nullptr;
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  EXPECT_EQ(run_helper_with(p, ops), Outcome::RolledBack);
  EXPECT_EQ(tree_of(apps), old_bundle);

  FakeOps healthy;
  healthy.on_launch = testing::confirming();
  // The same plan can be used again, because the rollback left the old bundle in place.
  EXPECT_EQ(run_helper_with(p, healthy), Outcome::Updated);
  EXPECT_EQ(read_file(apps / "Tool.app" / "Contents" / "Info.plist"), "new plist");
  // One entry means that the bundle moved aside has been removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);

  // No Info.plist: refused, no staging folder left.
  fs::remove(stage / "mac" / "Tool.app" / "Contents" / "Info.plist");
  ASSERT_TRUE(test_support::run(
      {"tar", "-C", (stage / "mac").string(), "-czf", (updates / "1.2.0" / "Tool.tar.gz").string(), "Tool.app"}));
  Undo undo;
  // Called directly because p still holds the digest of the earlier archive; a whole run would
  // stop at the hash check.
  auto refused = apply_macapp(p, undo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The downloaded app archive does not contain a runnable Varnhelm.app.");
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

TEST_F(Helper, AppImageKeepsAPreviousCopyForTheRollback) {
  write_file(scratch / "Tool.AppImage", "old image");
  write_file(updates / "1.2.0" / "Tool.AppImage", "new image");
  auto p = testing::plan_for(updates, ApplyKind::AppImage, updates / "1.2.0" / "Tool.AppImage",
                             scratch / "Tool.AppImage", scratch / "Tool.AppImage");
  Undo undo;
  // The target is a single file, so the undo entry is one previous copy and not a list of
  // restores.
  ASSERT_TRUE(apply_appimage(p, undo));
  EXPECT_EQ(read_file(scratch / "Tool.AppImage"), "new image");
  ASSERT_TRUE(undo.appimage);
  EXPECT_EQ(read_file(undo.appimage->first), "old image");
  // A replacement that fails leaves no undo entry.
  auto q = p;
  // The parent folder does not exist, so the new image cannot be put in place.
  q.target = scratch / "missing-folder" / "Tool.AppImage";
  Undo none;
  EXPECT_FALSE(apply_appimage(q, none));
  EXPECT_FALSE(none.appimage);
}

// Checks what prepare leaves in the work folder, then who can keep its lock alive.
TEST(Prepare, WorkFolderHelperAndALockNoLaterChildKeeps) {
  // A language other than the tests' usual one, so that the "lang" file shows the current setting
  // and not a default.
  orv_i18n::set_language("ko");
  test_support::ScratchDir scratch("orv-update-prepare");
  write_file(scratch / "bin" / "varnhelm", "#!/bin/sh\n");
  fs::permissions(scratch / "bin" / "varnhelm", fs::perms(0755));
  // The side files are matched by extension without regard to case; x.dl is a near miss that must
  // stay behind.
  write_file(scratch / "bin" / "x.DLL", "dll");
  write_file(scratch / "bin" / "x.dl", "no");
  auto p = testing::plan_for(scratch / "updates", ApplyKind::Portable, scratch / "bin" / "varnhelm", scratch / "bin",
                             scratch / "bin" / "varnhelm");
  // A result from an earlier attempt has to go, or it could be taken for the outcome of this one.
  write_file(p.work_dir / "result.json", "stale");
  auto prepared = prepare(p, scratch / "bin" / "varnhelm");
  ASSERT_TRUE(prepared) << prepared.error().message;
  // The setting holds for the whole process, and the error text at the end is compared in English.
  orv_i18n::set_language("en");
  EXPECT_EQ(prepared->program, p.work_dir / "helper" / "varnhelm-update-helper");
  EXPECT_EQ(prepared->args, (std::vector<std::string>{"--apply-update", (p.work_dir / "plan.json").string()}));
  EXPECT_FALSE(fs::exists(p.work_dir / "result.json"));
  EXPECT_TRUE(fs::exists(p.work_dir / "helper" / "x.DLL"));
  EXPECT_FALSE(fs::exists(p.work_dir / "helper" / "x.dl"));
  EXPECT_EQ(read_file(p.work_dir / "lang"), "ko");
  EXPECT_EQ(test_support::file_mode(p.work_dir), 0700u);
  // The copy needs the owner's execute bit to be started.
  EXPECT_EQ(test_support::file_mode(p.work_dir / "helper" / "varnhelm-update-helper") & 0100, 0100u);
  auto back = parse_plan(read_file(p.work_dir / "plan.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, p.target);

  // The lock is held, also against a second preparation's taking it.
  SystemOps ops;
  // Refused although it is the same process that asks: the lock belongs to the open file, not to
  // the process.
  EXPECT_FALSE(ops.wait_unlocked(p.work_dir / "app.lock", std::chrono::milliseconds(10)));
  const int fd = ::fcntl(prepared->lock.get(), F_GETFD);
  // Closes the descriptor when a child executes another program. A child that kept it would share
  // the lock and hold it after the application has gone.
  EXPECT_TRUE(fd & FD_CLOEXEC);

  // A child started after the preparation, the way the app starts shells
  // and proxy commands (everything inherited), does not keep the lock once
  // the app has gone.
  test_support::Process child({"sleep", "60"});
  ASSERT_TRUE(child.running());
  // Closes the application's own descriptor while the child goes on sleeping.
  prepared->lock.reset();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(ops.wait_unlocked(p.work_dir / "app.lock", std::chrono::seconds(5)));
  // Well below the limit of 5 seconds, so the wait ended because the lock was free.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));

  // AppImage: no side files copied.
  p.kind = ApplyKind::AppImage;
  // Prepares the same work folder again; the x.DLL of the first round must not survive in the
  // helper folder.
  auto again = prepare(p, scratch / "bin" / "varnhelm");
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(p.work_dir / "helper" / "x.DLL"));
  auto second = prepare(p, scratch / "bin" / "missing");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, "prepare");
  EXPECT_TRUE(second.error().message.starts_with("Couldn't prepare the update helper: "));
}

// Runs the real system actions that the tests above replace, with small shell scripts as programs.
TEST(SystemOps, WaitUnlockedAndLaunch) {
  test_support::ScratchDir scratch("orv-update-ops");
  SystemOps ops;
  const auto t0 = std::chrono::steady_clock::now();
  // A lock file that does not exist counts as free, and the wait returns at once instead of using
  // its 30 seconds.
  EXPECT_TRUE(ops.wait_unlocked(scratch / "missing.lock", std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));

  auto lock = open_lock_file(scratch / "app.lock");
  ASSERT_TRUE(lock);
  ASSERT_TRUE(take_lock(lock->get()));
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ops.wait_unlocked(scratch / "app.lock", std::chrono::milliseconds(100)));
  // The limit is checked between pauses, so 100 ms still takes a full pause of 250 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(250));

  // Writes the result variable, the working folder and the first argument to a relative path, so
  // finding "out" in bin also shows where the program ran.
  write_file(scratch / "bin" / "new",
             "#!/bin/sh\nprintf '%s %s %s' \"$VARNHELM_UPDATE_RESULT\" \"$(pwd)\" \"$1\" > out\n");
  fs::permissions(scratch / "bin" / "new", fs::perms(0755));
  auto running = ops.launch(scratch / "bin" / "new", {"--flag"}, scratch / "result.json");
  ASSERT_TRUE(running);
  ASSERT_TRUE(test_support::eventually([&] { return (*running)->exited(); }));
  // The folder is made canonical because pwd may print it with symbolic links resolved.
  EXPECT_EQ(read_file(scratch / "bin" / "out"),
            (scratch / "result.json").string() + " " + fs::canonical(scratch / "bin").string() + " --flag");
  // A program that cannot be started is an error of launch itself, not a process that exits early.
  auto missing = ops.launch(scratch / "bin" / "none", {}, scratch / "result.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // exec replaces the shell, so the kill reaches the sleeping process and not just a parent of it.
  write_file(scratch / "bin" / "hang", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(scratch / "bin" / "hang", fs::perms(0755));
  auto hang = ops.launch(scratch / "bin" / "hang", {}, scratch / "result.json");
  ASSERT_TRUE(hang);
  EXPECT_FALSE((*hang)->exited());
  (*hang)->kill();
  // No waiting in between: after kill returns, the process already counts as ended.
  EXPECT_TRUE((*hang)->exited());

  // Exits with 2 if the arguments are exactly these three, else with 9. A folder split at its
  // space would leave "/D=/opt/Tool" as the third and give 9.
  write_file(scratch / "bin" / "setup",
             "#!/bin/sh\n[ \"$1 $2 $3\" = \"/S /UPDATE /D=/opt/Tool Dir\" ] && exit 2; exit 9\n");
  fs::permissions(scratch / "bin" / "setup", fs::perms(0755));
  EXPECT_EQ(ops.run_setup(scratch / "bin" / "setup", "/opt/Tool Dir"), 2);
  EXPECT_FALSE(ops.run_setup(scratch / "bin" / "no-setup", "/opt"));
}

}  // namespace
}  // namespace orv_update::apply
