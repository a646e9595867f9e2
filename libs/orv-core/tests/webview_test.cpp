#include "orv_core/webview.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_core::webview;
using orv_core::Platform;

TEST(WebViewProfile, FolderByPlatform) {
  struct Case {
    Platform platform;
    std::map<std::string, std::string> env;
    std::optional<fs::path> want;
  } cases[] = {
      {Platform::Windows, {{"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}}, fs::path("/l/id")},
      {Platform::Windows,
       {{"LOCALAPPDATA", ""}, {"USERPROFILE", "/u"}},
       fs::path("/u/AppData/Local/id")},
      {Platform::Windows, {{"HOME", "/h"}}, fs::path("/h/AppData/Local/id")},
      {Platform::Linux, {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/x/id")},
      {Platform::Linux,
       {{"XDG_DATA_HOME", "rel/x"}, {"HOME", "/h"}},
       fs::path("/h/.local/share/id")},
      {Platform::Linux, {{"XDG_DATA_HOME", ""}}, std::nullopt},
      {Platform::MacOs, {{"HOME", "/h"}}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webview_dir_for(c.platform, scratch::env(c.env), "id"), c.want);

  EXPECT_EQ(app_id(false), "app.varnhelm.desktop");
  EXPECT_EQ(app_id(true), "app.varnhelm.desktop.preview");
  EXPECT_EQ(former_app_id(true), "app.ornivale.desktop.preview");
  EXPECT_EQ(partial_of("/a/b/"), fs::path("/a/b.partial"));
}

class WebViewMigration : public ::testing::Test {
 protected:
  orv_core::envvar::Lookup env() const {
    return scratch::env({{"XDG_DATA_HOME", tmp.path().string()}});
  }
  fs::path former() const { return tmp / "app.ornivale.desktop"; }
  fs::path current() const { return tmp / "app.varnhelm.desktop"; }

  scratch::Dir tmp;
};

TEST_F(WebViewMigration, NothingToDo) {
  EXPECT_EQ(plan(Platform::Linux, env(), false), std::nullopt);  // no former profile
  scratch::write(former(), "a file, not a folder");
  EXPECT_EQ(migrate(Platform::Linux, env(), false).kind, Outcome::Kind::NothingToDo);

  fs::remove(former());
  scratch::write(former() / "data" / "x", "1");
  fs::create_directory(current());  // exists, even empty
  const Outcome out = migrate(Platform::Linux, env(), false);
  EXPECT_EQ(out.kind, Outcome::Kind::NothingToDo);
  EXPECT_TRUE(out.text.empty());
  EXPECT_TRUE(fs::is_empty(current()));
  EXPECT_EQ(plan(Platform::MacOs, env(), false), std::nullopt);
}

TEST_F(WebViewMigration, CopiesTheFormerProfileOnce) {
  scratch::write(former() / "data" / "localstorage" / "varnhelm_app_0.localstorage", "stored");
  scratch::write(former() / "data" / "SingletonLock", "lock");
  scratch::write(former() / "cache" / "deep" / "lockfile", "lock");
  scratch::write(former() / "cache" / "singletonlock", "kept: the name differs in case");
  fs::create_symlink("/etc", former() / "data" / "SingletonSocket");
  fs::create_symlink("/etc/hostname", former() / "link");
  scratch::write(partial_of(current()) / "stale", "x");

  const auto p = plan(Platform::Linux, env(), false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->source, former());
  EXPECT_EQ(p->destination, current());

  const Outcome out = migrate(Platform::Linux, env(), false);
  EXPECT_EQ(out.kind, Outcome::Kind::Copied);
  EXPECT_EQ(out.text, "webview data copied: " + former().string() + " -> " + current().string());
  EXPECT_EQ(scratch::read(current() / "data" / "localstorage" / "varnhelm_app_0.localstorage"),
            "stored");
  EXPECT_EQ(scratch::read(current() / "cache" / "singletonlock"), "kept: the name differs in case");
  EXPECT_FALSE(fs::exists(current() / "data" / "SingletonLock"));
  EXPECT_FALSE(fs::exists(current() / "cache" / "deep" / "lockfile"));
  EXPECT_TRUE(fs::is_directory(current() / "cache" / "deep"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(current() / "data" / "SingletonSocket")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(current() / "link")));
  EXPECT_FALSE(fs::exists(current() / "stale"));
  EXPECT_FALSE(fs::exists(partial_of(current())));
  EXPECT_TRUE(fs::exists(former() / "data" / "SingletonLock"));

  EXPECT_EQ(migrate(Platform::Linux, env(), false).kind, Outcome::Kind::NothingToDo);
}

TEST_F(WebViewMigration, PreviewEditionUsesPreviewIdentifiers) {
  scratch::write(tmp / "app.ornivale.desktop.preview" / "x", "1");
  scratch::write(former() / "y", "2");
  EXPECT_EQ(migrate(Platform::Linux, env(), true).kind, Outcome::Kind::Copied);
  EXPECT_EQ(scratch::read(tmp / "app.varnhelm.desktop.preview" / "x"), "1");
  EXPECT_FALSE(fs::exists(current()));
}

TEST_F(WebViewMigration, FailureRemovesThePartialCopy) {
  scratch::write(former() / "data" / "x", "1");
  // The rename into place fails when the destination has appeared meanwhile.
  scratch::write(current() / "other", "2");
  auto copied = copy_dir(former(), current());
  ASSERT_FALSE(copied);
  EXPECT_FALSE(fs::exists(partial_of(current())));
  EXPECT_FALSE(fs::exists(current() / "data"));

  // A path that fits below the former identifier but not below the partial
  // folder's longer name makes the copy itself fail.
  fs::remove_all(current());
  std::string deep = former().string();
  while (deep.size() + 201 < 4080) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  const std::string file = deep + "/" + std::string(4092 - deep.size() - 1, 'f');
  scratch::write(file, "1");
  const Outcome out = migrate(Platform::Linux, env(), false);
  EXPECT_EQ(out.kind, Outcome::Kind::Failed);
  EXPECT_EQ(out.text, "webview data copy failed (" + former().string() + " -> " +
                          current().string() + "), continuing without: " +
                          std::make_error_code(std::errc::filename_too_long).message());
  EXPECT_FALSE(fs::exists(partial_of(current())));
  EXPECT_FALSE(fs::exists(current()));
}

}  // namespace
