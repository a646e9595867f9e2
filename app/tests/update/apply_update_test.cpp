// The built program in its installer mode, end to end, under a scratch HOME
// and data folder. The application is a process holding "app.lock" until it
// exits; the new version is a small program that confirms its start, exits
// or hangs; the old one leaves a marker when it is started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "orv_core/spawn.hpp"
#include "orv_update/apply/helper.hpp"
#include "orv_update/apply/plan.hpp"
#include "orv_update/downloader.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_update::apply;
using test_support::read_file;
using test_support::write_file;

// A program that writes `marker` and then does `then` (a shell line).
std::string script(const fs::path& marker, const std::string& then) {
  // The script records how it was started, its own path and its arguments, so the marker's
  // existence proves a start. The final "exit 0" is reached only when `then` neither exits nor
  // replaces the shell: "exit 4" ends with 4, and "exec sleep 60" never comes back. The
  // redirection does not create folders, so the marker's folder must exist before the script runs.
  return "#!/bin/sh\necho \"$0 $*\" > '" + marker.string() + "'\n" + then + "\nexit 0\n";
}

// The start report of the real program, done by hand: "launched" becomes "ok".
const std::string kConfirm =
    "r=\"$VARNHELM_UPDATE_RESULT\"; sed 's/\"launched\"/\"ok\"/' \"$r\" > \"$r.t\" && mv \"$r.t\" \"$r\"";

// Sets the whole mode instead of adding bits, because fs::permissions replaces by default.
void make_executable(const fs::path& p) { fs::permissions(p, fs::perms(0755)); }

// A comparable picture of a folder: relative path to content, with "/" standing for a folder, so
// empty folders count too. A missing root gives an empty map instead of an exception, and the walk
// stops at the first error. Modes are not part of the picture.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();
    // For example, an installed "lib/a.so" gives "lib" with "/" and "lib/a.so" with "old a".
    out[rel] = it->is_directory() ? std::string("/") : read_file(it->path());
  }
  return out;
}

class ApplyUpdate : public ::testing::Test {
 protected:
  // The vault file stands for the user's data, which an update must leave as it was. The markers
  // folder is not made here, so each test that lets a script run creates it first.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    write_file(data / "vault.json", "{\"vault\":1}");
    fs::create_directories(updates / "1.2.0");
  }

  // The hash and the size are taken from `file` as it is now, so the download must be written
  // before this call. Changing it afterwards is how a test provokes "hash-mismatch".
  ApplyPlan plan_of(ApplyKind kind, const fs::path& file, const fs::path& target, const fs::path& exe) {
    ApplyPlan p;
    p.kind = kind;
    p.from_version = "1.0.0";
    p.to_version = "1.2.0";
    p.file = file;
    const auto hash = orv_update::downloader::hash_file(file);
    EXPECT_TRUE(hash);
    p.sha256 = hash->first;
    p.size = hash->second;
    p.target = target;
    p.exe = exe;
    p.data_dir = data;
    // result() reads from this same folder, so the two paths must stay in step.
    p.work_dir = updates / "1.2.0" / "apply";
    // Both limits are upper bounds, generous enough for a slow machine; a test that wants one to
    // run out lowers it to 1.
    p.health_secs = 20;
    p.wait_secs = 20;
    return p;
  }

  // The application's part: the work folder with a copy of the real program
  // as the helper. The lock is then held by a process of its own until that
  // process ends after `app_secs`.
  PreparedHelper hand_over(const ApplyPlan& plan, const char* app_secs = "0.5") {
    auto prepared = prepare(plan, VARNHELM_EXE);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().message);
    // This process must let go of the lock first, or the `flock` process below would block behind
    // it and never start its sleep.
    prepared->lock.reset();
    const fs::path lock = plan.work_dir / "app.lock";
    app = test_support::Process({"flock", "-x", lock.string(), "sleep", app_secs});
    // Waits until an attempt to take the lock fails, which shows that the other process holds it.
    // Without this the helper could start first, find the lock free and skip the wait that the
    // tests are about.
    EXPECT_TRUE(test_support::eventually([&] {
      auto fd = open_lock_file(lock);
      return fd && !take_lock(fd->get());
    }));
    return std::move(*prepared);
  }

  // The helper's exit code.
  int run_helper(const PreparedHelper& h) {
    // HOME points into the scratch folder, so the helper does not work on the real home of whoever
    // runs the tests.
    auto pid = orv_core::spawn::spawn_with_var(h.program.string(), {h.program.string(), h.args[0], h.args[1]}, "HOME",
                                               home.string(), "");
    EXPECT_TRUE(pid);
    if (!pid) return -1;
    int status = 0;
    // A signal may interrupt the wait; only EINTR is retried, so another error does not loop for
    // ever.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 lies outside the 0 to 255 of a real exit code, so a helper killed by a signal cannot
    // match an expected result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reads the file anew at each call, so it shows the state at that moment, and is empty when no
  // result could be read.
  std::optional<ApplyResult> result() { return read_result(updates / "1.2.0" / "apply" / "result.json"); }

  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so `app` goes before the scratch folder does.
  test_support::ScratchDir scratch{"varnhelm-apply-update"};
  fs::path home = scratch / "home";
  fs::path data = scratch / "data";
  fs::path updates = scratch / "cache" / "updates";
  fs::path markers = scratch / "markers";
  test_support::Process app;
};

TEST_F(ApplyUpdate, AppImageReplacedAndConfirmed) {
  const fs::path image = scratch / "apps" / "Tool.AppImage";
  write_file(image, script(markers / "old", ""));
  make_executable(image);
  fs::create_directories(markers);
  write_file(updates / "1.2.0" / "Tool-1.2.0.AppImage", script(markers / "new", kConfirm));
  // For an AppImage the file to replace and the program to start are one and the same, hence
  // `image` twice.
  auto h = hand_over(plan_of(ApplyKind::AppImage, updates / "1.2.0" / "Tool-1.2.0.AppImage", image, image));
  // Exit code 0 needs the new version's confirmation: its script rewrites "launched" to "ok" in
  // the result file within the health limit.
  EXPECT_EQ(run_helper(h), 0);
  EXPECT_EQ(read_file(image), read_file(updates / "1.2.0" / "Tool-1.2.0.AppImage"));
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->state, ResultState::Ok);
  EXPECT_TRUE(fs::exists(markers / "new"));
  EXPECT_FALSE(fs::exists(markers / "old"));
  EXPECT_FALSE(fs::exists(updates / "1.2.0" / "apply" / "backup"));
  // The helper's log went to the data folder, and the snapshot is gone.
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(data / "diag" / "updater.log"); }));
  EXPECT_FALSE(fs::exists(updates / "1.2.0" / "apply" / "data-snapshot"));
}

// Each row breaks the update at another point and expects the same end: exit code 1, a RolledBack
// result naming the stage, the old tree and data back, and the old program running.
TEST_F(ApplyUpdate, RollbackTableRestoresTheOldFilesAndStartsThemAgain) {
  struct Row {
    const char* name;
    ApplyKind kind;
    std::string new_then;  // what the new version does
    std::uint64_t health_secs;
    const char* stage;
  };
  const Row rows[] = {
      {"new version exits", ApplyKind::AppImage, "exit 4", 20, "health"},
      {"no ok in time", ApplyKind::AppImage, "exec sleep 60", 1, "health"},
      {"launch fails", ApplyKind::AppImage, "", 20, "launch"},
      {"method error half-way", ApplyKind::Portable, kConfirm, 20, "backup"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so leftovers must go: an "old" marker from the row before would
    // make this row's restart check pass by itself.
    fs::remove_all(scratch / "apps");
    fs::remove_all(markers);
    fs::remove_all(updates);
    fs::create_directories(markers);
    fs::create_directories(updates / "1.2.0");
    ApplyPlan plan;
    fs::path installed;
    if (row.kind == ApplyKind::AppImage) {
      installed = scratch / "apps" / "Tool.AppImage";
      write_file(installed, script(markers / "old", ""));
      make_executable(installed);
      const fs::path file = updates / "1.2.0" / "Tool-1.2.0.AppImage";
      // An executable that is neither a script nor a program cannot start.
      const std::string broken = std::string(1, '\x7f') + "ELF garbage";
      // The broken file is picked by the row's name, so renaming that row means changing this line
      // too. Its first byte is built apart from the text because a hex escape would otherwise
      // swallow the "E" after it.
      write_file(file, std::string_view(row.name) == "launch fails" ? broken : script(markers / "new", row.new_then));
      plan = plan_of(row.kind, file, installed, installed);
      // From here on the parent folder is compared, so a stray file left beside the image counts
      // as a difference. The plan above needs the file's own path, so this comes after it.
      installed = installed.parent_path();
    } else {
      installed = scratch / "apps" / "Tool";
      write_file(installed / "Tool", script(markers / "old", ""));
      make_executable(installed / "Tool");
      write_file(installed / "lib" / "a.so", "old a");
      // lib/b.so cannot be backed up: a folder stands where the file goes.
      fs::create_directories(installed / "lib" / "b.so" / "inner");
      const fs::path stage = scratch / "stage" / "Tool";
      fs::remove_all(stage.parent_path());
      write_file(stage / "Tool", script(markers / "new", row.new_then));
      make_executable(stage / "Tool");
      write_file(stage / "lib" / "a.so", "new a");
      write_file(stage / "lib" / "b.so", "new b");
      // Zipping from inside the stage folder makes the entries start with "Tool/" instead of an
      // absolute path.
      ASSERT_TRUE(test_support::run({"sh", "-c",
                                     "cd '" + stage.parent_path().string() + "' && zip -q -r '" +
                                         (updates / "1.2.0" / "Tool.zip").string() + "' Tool"}));
      plan = plan_of(row.kind, updates / "1.2.0" / "Tool.zip", installed, installed / "Tool");
    }
    plan.health_secs = row.health_secs;
    // Taken once the installation is complete and before the helper runs, so it is exactly what
    // the rollback has to bring back, including the folder at lib/b.so.
    const auto before = tree_of(installed);
    write_file(data / "vault.json", "{\"vault\":1}");
    auto h = hand_over(plan);
    EXPECT_EQ(run_helper(h), 1);
    ASSERT_TRUE(result());
    EXPECT_EQ(result()->state, ResultState::RolledBack);
    EXPECT_EQ(result()->stage, row.stage);
    EXPECT_EQ(tree_of(installed), before);
    // The old program writes its marker as a process of its own, perhaps after the helper has
    // exited, so this polls.
    EXPECT_TRUE(test_support::eventually([&] { return fs::exists(markers / "old"); }));
    EXPECT_EQ(read_file(data / "vault.json"), "{\"vault\":1}");
  }
}

TEST_F(ApplyUpdate, PortableAndBundleKindsOverScratchFolders) {
  fs::create_directories(markers);
  const fs::path folder = scratch / "portable" / "Tool";
  write_file(folder / "Tool", script(markers / "old", ""));
  make_executable(folder / "Tool");
  // This file is not in the archive: it must outlive the update, which therefore may not simply
  // swap the whole folder.
  write_file(folder / "data" / "settings.json", "mine");
  write_file(scratch / "stage" / "Tool" / "Tool", script(markers / "new", kConfirm));
  make_executable(scratch / "stage" / "Tool" / "Tool");
  write_file(scratch / "stage" / "Tool" / "lib" / "x.so", "x");
  ASSERT_TRUE(test_support::run({"sh", "-c",
                                 "cd '" + (scratch / "stage").string() + "' && zip -q -r '" +
                                     (updates / "1.2.0" / "Tool.zip").string() + "' Tool"}));
  auto portable = hand_over(plan_of(ApplyKind::Portable, updates / "1.2.0" / "Tool.zip", folder, folder / "Tool"));
  EXPECT_EQ(run_helper(portable), 0);
  EXPECT_EQ(read_file(folder / "lib" / "x.so"), "x");
  EXPECT_EQ(read_file(folder / "data" / "settings.json"), "mine");
  EXPECT_TRUE(fs::exists(markers / "new"));

  // Without a fresh folder the first half's "new" marker would satisfy the check at the end of the
  // second.
  fs::remove_all(markers);
  fs::create_directories(markers);
  const fs::path apps = scratch / "Applications";
  write_file(apps / "Tool.app" / "Contents" / "Info.plist", "old");
  write_file(apps / "Tool.app" / "Contents" / "MacOS" / "tool", script(markers / "old", ""));
  make_executable(apps / "Tool.app" / "Contents" / "MacOS" / "tool");
  const fs::path mac = scratch / "mac";
  write_file(mac / "Tool.app" / "Contents" / "Info.plist", "new");
  write_file(mac / "Tool.app" / "Contents" / "MacOS" / "tool", script(markers / "new", kConfirm));
  make_executable(mac / "Tool.app" / "Contents" / "MacOS" / "tool");
  ASSERT_TRUE(
      test_support::run({"tar", "-C", mac.string(), "-czf", (updates / "1.2.0" / "Tool.tar.gz").string(), "Tool.app"}));
  // The target is the whole bundle while the program to start lies deep inside it, unlike the
  // AppImage case.
  auto bundle = hand_over(plan_of(ApplyKind::MacApp, updates / "1.2.0" / "Tool.tar.gz", apps / "Tool.app",
                                  apps / "Tool.app" / "Contents" / "MacOS" / "tool"));
  EXPECT_EQ(run_helper(bundle), 0);
  EXPECT_EQ(read_file(apps / "Tool.app" / "Contents" / "Info.plist"), "new");
  EXPECT_TRUE(fs::exists(markers / "new"));
  // One entry means that only the bundle is left in the applications folder, with no backup or
  // unpacked copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

TEST_F(ApplyUpdate, NothingChangesBeforeTheChecksPass) {
  const fs::path image = scratch / "apps" / "Tool.AppImage";
  write_file(image, script(markers / "old", ""));
  make_executable(image);
  fs::create_directories(markers);
  write_file(updates / "1.2.0" / "Tool-1.2.0.AppImage", script(markers / "new", kConfirm));
  auto plan = plan_of(ApplyKind::AppImage, updates / "1.2.0" / "Tool-1.2.0.AppImage", image, image);

  // No plan path, an unreadable plan: 2, and no result.
  auto h = hand_over(plan);
  auto bare =
      orv_core::spawn::spawn_with_var(VARNHELM_EXE, {VARNHELM_EXE, "--apply-update"}, "HOME", home.string(), "");
  ASSERT_TRUE(bare);
  int status = 0;
  ::waitpid(*bare, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // Overwritten after prepare() has written a good plan, so that only the parsing can fail.
  write_file(h.plan_path, "{not json");
  EXPECT_EQ(run_helper(h), 2);
  EXPECT_FALSE(result());

  // The application does not end within "waitSecs".
  plan.wait_secs = 1;
  // The lock is held for 30 seconds against a wait of 1, so the helper has to give up. No "old"
  // marker may appear, since the application is still running.
  auto waiting = hand_over(plan, "30");
  EXPECT_EQ(run_helper(waiting), 3);
  EXPECT_EQ(result()->stage, "wait");
  EXPECT_FALSE(fs::exists(markers / "old"));
  // Ends the lock's holder before the next hand-over uses the same work folder.
  app.stop();

  // The download changed after the check: the installed version starts again.
  plan.wait_secs = 20;
  auto changed = hand_over(plan);
  // The plan already carries the hash of the full file, so both hash and size are now wrong. Exit
  // code 3, not 1, because nothing was replaced and there is nothing to roll back.
  write_file(plan.file, "truncated");
  EXPECT_EQ(run_helper(changed), 3);
  EXPECT_EQ(result()->stage, "hash-mismatch");
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(markers / "old"); }));
  EXPECT_EQ(read_file(image), script(markers / "old", ""));
}

TEST_F(ApplyUpdate, AChildOfTheAppDoesNotKeepTheLock) {
  const fs::path image = scratch / "apps" / "Tool.AppImage";
  write_file(image, script(markers / "old", ""));
  make_executable(image);
  fs::create_directories(markers);
  write_file(updates / "1.2.0" / "Tool-1.2.0.AppImage", script(markers / "new", kConfirm));
  auto plan = plan_of(ApplyKind::AppImage, updates / "1.2.0" / "Tool-1.2.0.AppImage", image, image);
  // Far shorter than the child's 60 seconds: if the child kept the lock, the helper would give up
  // with 3 instead of ending with 0.
  plan.wait_secs = 5;
  // This process is the application: it prepares, then starts a shell-like
  // child that inherits everything, then ends its part by closing the lock.
  auto prepared = prepare(plan, VARNHELM_EXE);
  ASSERT_TRUE(prepared);
  // Must start while `prepared` still holds the lock, since only a descriptor open at that moment
  // could be inherited.
  test_support::Process child({"sleep", "60"});
  ASSERT_TRUE(child.running());
  prepared->lock.reset();
  EXPECT_EQ(run_helper(*prepared), 0);
  EXPECT_EQ(result()->state, ResultState::Ok);
}

}  // namespace
