// Install detection for every platform name, the app bundle of an
// executable, the bundle folder's write check, the AppImage replacement
// (also on a read-only mount) and the detached launcher.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "orv_i18n/message.hpp"
#include "orv_update/installer.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace orv_update::installer {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Builds a lookup that answers a single name and reports the rest as unset, so the real
// environment of the test run can't change a result.
orv_core::envvar::Lookup env_of(std::optional<std::string> appimage) {
  return [appimage](const std::string& name) -> std::optional<std::string> {
    if (name == "APPIMAGE") return appimage;
    return std::nullopt;
  };
}

// Each row holds the inputs of one detect_install call followed by the expected answer. On Linux
// either honour or dev is enough for an absolute APPIMAGE path to count; with both off, or with a
// relative path, the result falls to deb with the manual method.
TEST(Detect, EveryPlatformAndInput) {
  struct Row {
    const char* platform;
    std::optional<std::string> appimage;
    bool honour, dev, uninstaller;
    std::optional<fs::path> bundle;
    bool packaged;
    const char* kind;
    Method method;
    // Defaults to false, so the two Linux rows that end in true stand out: neither is packaged nor
    // has a usable AppImage.
    bool development = false;
  };
  const Row rows[] = {
      {"win32", {}, true, false, true, {}, false, "nsis", Method::Nsis},
      {"win32", {}, true, false, false, {}, false, "portable", Method::Portable},
      {"win32", {}, false, false, true, {}, false, "nsis", Method::Manual},
      {"win32", {}, false, false, false, {}, false, "nsis", Method::Manual},
      {"linux", "/opt/Tool.AppImage", true, false, false, {}, false, "appimage", Method::AppImage},
      {"linux", "/opt/Tool.AppImage", false, true, false, {}, false, "appimage", Method::AppImage},
      {"linux", "/opt/Tool.AppImage", false, false, false, {}, true, "deb", Method::Manual},
      {"linux", "/opt/Tool.AppImage", false, false, false, {}, false, "deb", Method::Manual, true},
      {"linux", "rel/Tool.AppImage", true, true, false, {}, true, "deb", Method::Manual},
      {"linux", {}, true, false, false, {}, true, "deb", Method::Manual},
      {"linux", {}, true, false, false, {}, false, "deb", Method::Manual, true},
      {"linux", {}, true, false, false, fs::path("/A.app"), true, "deb", Method::Manual},
      {"darwin", {}, true, false, false, fs::path("/Applications/Tool.APP"), false, "app", Method::MacApp},
      {"darwin", {}, false, false, false, fs::path("/Applications/Tool.app"), false, "app", Method::Manual},
      {"darwin", "/opt/x.AppImage", true, false, false, {}, false, "dmg", Method::Manual},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.appimage.value_or("-") + (r.packaged ? " packaged" : ""));
    // honour false turns the Windows and macOS rows manual, but the kind may still tell what was
    // found: a mac bundle stays "app", while Windows reports "nsis" even without an uninstaller.
    const auto info =
        detect_install(r.platform, env_of(r.appimage), r.honour, r.dev, r.uninstaller, r.bundle, r.packaged);
    EXPECT_EQ(info.package_kind, r.kind);
    EXPECT_EQ(info.method, r.method);
    EXPECT_EQ(info.development_build, r.development);
    // The path is filled in exactly when the method uses it. A row with APPIMAGE set but the
    // manual method must leave it empty.
    EXPECT_EQ(info.appimage.has_value(), r.method == Method::AppImage);
    // The bundle follows the kind rather than the method, so a macOS install that is updated by
    // hand still carries its bundle. The Linux row that passes /A.app must drop it.
    EXPECT_EQ(info.app_bundle.has_value(), std::string_view(r.kind) == "app");
  }
}

// The bundle is the folder three levels above the executable. Its suffix matches in either case,
// while Contents and MacOS must be spelled exactly; a bare ".app" without a name in front is
// refused.
TEST(Detect, MacBundleOfAnExecutable) {
  EXPECT_EQ(mac_bundle_of("/Applications/Tool.APP/Contents/MacOS/tool"), fs::path("/Applications/Tool.APP"));
  EXPECT_EQ(mac_bundle_of("Tool.app/Contents/MacOS/tool"), fs::path("Tool.app"));
  EXPECT_EQ(mac_bundle_of("Contents/MacOS/tool"), std::nullopt);
  EXPECT_EQ(mac_bundle_of("/x/Tool.app/contents/MacOS/tool"), std::nullopt);
  EXPECT_EQ(mac_bundle_of("/x/Tool.app/Contents/macos/tool"), std::nullopt);
  EXPECT_EQ(mac_bundle_of("/x/.app/Contents/MacOS/tool"), std::nullopt);
  EXPECT_EQ(mac_bundle_of("/x/Tool.apps/Contents/MacOS/tool"), std::nullopt);
  EXPECT_EQ(mac_bundle_of("/Contents/MacOS/tool"), std::nullopt);
  EXPECT_EQ(mac_bundle_of("/opt/varnhelm/varnhelm"), std::nullopt);
}

// The check works on the folder that holds the bundle, so Tool.app itself needn't exist here.
TEST(BundleWritable, ProbeComesAndGoes) {
  orv_i18n::set_language("en");
  test_support::ScratchDir dir;
  ASSERT_TRUE(check_bundle_writable(dir / "Tool.app"));
  // Nothing may stay behind in the folder after a successful check.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
  // A probe left by a crashed check of this process id counts as a failure.
  fs::create_directory(dir / (".varnhelm-write-test-" + std::to_string(::getpid())));
  // The folder made above occupies the probe's name. That fails for root too, which plain
  // permission bits would not ensure.
  auto taken = check_bundle_writable(dir / "Tool.app");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, "install-perm");
  EXPECT_NE(taken.error().message.find(dir.path().string()), std::string::npos);
  EXPECT_FALSE(check_bundle_writable(dir / "missing" / "Tool.app"));
}

// Puts a small tmpfs under the scratch folder and makes it read-only, so that writes fail for root
// as well. Mounting needs privilege; without it the test is skipped.
class ReadOnlyMount : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no mount privilege";
    // Set right after the mount succeeds, because TearDown also runs when SetUp skips or fails and
    // must not unmount what was never mounted.
    mounted = true;
    write_file(mount_point / "Tool.AppImage", "old image");
    fs::permissions(mount_point / "Tool.AppImage", fs::perms(0755));
    // The image has to be written before this remount, since nothing can be written afterwards.
    ASSERT_EQ(::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  }
  void TearDown() override {
    // The mount has to go before the fixture's members are destroyed, as the scratch folder
    // contains it. MNT_DETACH lets it go even while something still uses it.
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
  }
  test_support::ScratchDir dir;
  fs::path mount_point = dir / "ro";
  bool mounted = false;
};

TEST_F(ReadOnlyMount, AppImageReplacementAsksForTheUsersHand) {
  orv_i18n::set_language("en");
  write_file(dir / "new.AppImage", "new image");
  auto replaced = replace_appimage(dir / "new.AppImage", mount_point / "Tool.AppImage");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind, "install-perm");
  EXPECT_EQ(replaced.error().message,
            orv_i18n::Msg("be.update.installer.appImageNoWrite").arg("folder", mount_point.string()).render());
  EXPECT_EQ(read_file(mount_point / "Tool.AppImage"), "old image");
  // The old image is the one entry left, so no temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(mount_point), fs::directory_iterator()), 1);
}

TEST(AppImage, ReplacedInOneRenameKeepingItsModes) {
  orv_i18n::set_language("en");
  test_support::ScratchDir dir;
  write_file(dir / "Tool.AppImage", "old");
  fs::permissions(dir / "Tool.AppImage", fs::perms(0750));
  write_file(dir / "download" / "new.AppImage", "new");
  fs::permissions(dir / "download" / "new.AppImage", fs::perms(0644));
  ASSERT_TRUE(replace_appimage(dir / "download" / "new.AppImage", dir / "Tool.AppImage"));
  EXPECT_EQ(read_file(dir / "Tool.AppImage"), "new");
  // The mode comes from the replaced image, 0750, and not from the download's 0644.
  EXPECT_EQ(test_support::file_mode(dir / "Tool.AppImage"), 0750u);
  // The download is still there afterwards, so a failed later step could start from it again.
  EXPECT_EQ(read_file(dir / "download" / "new.AppImage"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // A target that is a folder: not a permission matter, and nothing is left.
  fs::create_directories(dir / "Folder.AppImage" / "x");
  // Renaming a file over a folder fails whoever runs the test, which gives an error that isn't
  // about permissions.
  auto failed = replace_appimage(dir / "download" / "new.AppImage", dir / "Folder.AppImage");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, "install");
  EXPECT_TRUE(failed.error().message.starts_with("Couldn't replace the AppImage: "));
  EXPECT_FALSE(fs::exists(dir / (".Folder.AppImage.update-" + std::to_string(::getpid()) + ".tmp")));
}

TEST(Launcher, StartsDetachedAndAnswersStartFailures) {
  test_support::ScratchDir dir;
  const auto out = dir / "out";
  auto launcher = detached_spawner();
  // With sh -c the first argument after the script becomes $0 and the next $1, so the expected
  // output is "one two".
  ASSERT_TRUE(launcher("/bin/sh", {"-c", "echo \"$0 $1\" > '" + out.string() + "'", "one", "two"}));
  // The launcher doesn't wait for the program to end, so the file has to be polled.
  ASSERT_TRUE(test_support::eventually([&] { return read_file(out) == "one two\n"; }));

  write_file(dir / "plain", "#!/bin/sh\n");
  fs::permissions(dir / "plain", fs::perms(0644));
  // One program doesn't exist, the other lacks every execute bit and so can't be started by root
  // either. Both must come back as an error from the launcher and through run_installer.
  for (const fs::path& program : {dir / "missing", dir / "plain"}) {
    auto failed = launcher(program.string(), {});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_FALSE(run_installer(program, launcher));
  }
  std::vector<std::string> seen;
  ASSERT_TRUE(run_installer(dir / "setup.exe", [&](const std::string& p, const std::vector<std::string>& args) {
    seen.push_back(p);
    seen.insert(seen.end(), args.begin(), args.end());
    return std::expected<void, std::string>();
  }));
  // One entry means one call with the installer's path and no arguments.
  EXPECT_EQ(seen, std::vector<std::string>{(dir / "setup.exe").string()});
}

}  // namespace
}  // namespace orv_update::installer
