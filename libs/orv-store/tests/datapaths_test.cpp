/*
 * Checks how stored folder paths follow a data folder that has moved, from the smallest unit to
 * the largest: rebase_path on one string, rewrite_folder_keys on a settings document, then
 * rewrite_settings_file on a real file. The platform is a parameter, so the Windows rules run on
 * any host. The rewriting functions return the labels of the keys they changed, and an empty list
 * means that nothing was altered.
 */
#include "orv_store/datapaths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings_testing.hpp"

namespace orv_store::datapaths {
namespace {

using orv_core::Platform;
using settings_testing::js;
using settings_testing::read_file;
using settings_testing::TempDir;
using settings_testing::write_file;

TEST(DatapathsRebase, WindowsRules) {
  struct Case {
    const char* path;
    const char* old_root;
    const char* new_root;
    // Empty when the path does not lie at or below the old root.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"d:/old/logs/audit", R"(D:\Old)", R"(E:\New)", R"(E:\New\logs\audit)"},
      {R"(D:\Old)", R"(D:\Old)", R"(E:\New)", R"(E:\New)"},
      {R"(D:\Old\)", R"(D:\Old)", R"(E:\New\)", R"(E:\New\)"},
      {R"(D:\Old\anchors)", R"(D:\Old)", R"(E:\New\)", R"(E:\New\anchors)"},
      {R"(D:\Old\a\b)", R"(D:\Old)", "E:/New", "E:/New/a/b"},
      {R"(D:\Old\a//b)", R"(D:\Old)", "New", R"(New\a\\b)"},
      {R"(D:\Older\logs)", R"(D:\Old)", R"(E:\New)", std::nullopt},
      {R"(C:\Old\logs)", R"(D:\Old)", R"(E:\New)", std::nullopt},
      {R"(\\?\D:\Old\rec)", R"(D:\Old)", R"(E:\New)", R"(E:\New\rec)"},
      {R"(D:\Old\x)", "", R"(E:\New)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rebase_path(c.path, c.old_root, c.new_root, Platform::Windows), c.want)
        << c.path << " from " << c.old_root;
  }
}

TEST(DatapathsRebase, PosixRules) {
  const char* old_root = "/home/u/.config/Varnhelm";
  struct Case {
    const char* path;
    const char* new_root;
    std::optional<std::string> want;
  };
  // The old folder itself becomes the new root exactly as written, with or without its final
  // slash. Extra slashes after the root collapse, and a backslash is an ordinary character in a
  // name, so it stays.
  const Case cases[] = {
      {"/home/u/.config/Varnhelm/logs/audit", "/data/Varnhelm", "/data/Varnhelm/logs/audit"},
      {"/home/u/.config/Varnhelm", "/data/Varnhelm/", "/data/Varnhelm/"},
      {"/home/u/.config/Varnhelm/", "/data/V", "/data/V"},
      {"/home/u/.config/Varnhelm//rec", "/data/V/", "/data/V/rec"},
      {"/home/u/.config/Varnhelm/a\\b", "/data/V", "/data/V/a\\b"},
      {"/home/u/.config/varnhelm/logs", "/data/V", std::nullopt},  // names are case-sensitive
      {"/home/u/.config/VarnhelmOld/logs", "/data/V", std::nullopt},
      {"/elsewhere/logs", "/data/V", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rebase_path(c.path, old_root, c.new_root, Platform::Linux), c.want) << c.path;
  }
  // A final slash on the old root makes no difference, but "/" as old root is refused; otherwise
  // each absolute path would count as inside it.
  EXPECT_EQ(rebase_path("/old/x", "/old/", "/new", Platform::Linux), "/new/x");
  EXPECT_EQ(rebase_path("/x", "/", "/new", Platform::Linux), std::nullopt);
}

TEST(DatapathsRewrite, FolderKeys) {
  // other.dir lies below /old and still stays, because only particular keys are rewritten, not
  // each string that looks like a path.
  Json doc = js(R"({"logging": {"dir": "/old/logs", "anchorDir": "/second/anchors", "x": 1},
                    "recording": {"dir": "/elsewhere"}, "other": {"dir": "/old/o"}})");
  // Each value may match any of these roots: logging.dir matches the first and anchorDir the
  // second, and both land below /new.
  const std::vector<std::string> roots{"/old", "/second"};
  EXPECT_EQ(rewrite_folder_keys(doc, roots, "/new", Platform::Linux),
            (std::vector<std::string>{"logging.dir", "logging.anchorDir"}));
  EXPECT_EQ(doc, js(R"({"logging": {"dir": "/new/logs", "anchorDir": "/new/anchors", "x": 1},
                        "recording": {"dir": "/elsewhere"}, "other": {"dir": "/old/o"}})"));

  // Sections or values of the wrong type, empty paths and a document that is not an object are
  // passed over without an error and without any change.
  for (const char* skipped : {R"({"logging": "/old/logs"})", R"({"logging": {"dir": 5}})",
                              R"({"logging": {"dir": ""}, "recording": null})", "[]"}) {
    Json d = js(skipped);
    const Json before = d;
    EXPECT_TRUE(rewrite_folder_keys(d, roots, "/new", Platform::Linux).empty()) << skipped;
    EXPECT_EQ(d, before);
  }
}

TEST(DatapathsRewrite, SettingsFile) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const std::vector<std::string> roots{"/old"};

  // A missing settings file is a success with nothing to do, and it must not be created.
  auto missing = rewrite_settings_file(file, roots, "/new", Platform::Linux);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  write_file(file, "[1]");
  EXPECT_TRUE(rewrite_settings_file(file, roots, "/new", Platform::Linux)->empty());
  EXPECT_EQ(read_file(file), "[1]");

  // Truncated JSON is an error, unlike the valid array above, and the bytes on disk stay as they
  // were.
  write_file(file, "{\"logging\": ");
  EXPECT_FALSE(rewrite_settings_file(file, roots, "/new", Platform::Linux));
  EXPECT_EQ(read_file(file), "{\"logging\": ");

  // Nothing below the old folder: the file is not touched at all.
  const std::string elsewhere = R"({"recording": {"dir": "/srv/rec"}})";
  write_file(file, elsewhere);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_TRUE(rewrite_settings_file(file, roots, "/new", Platform::Linux)->empty());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Replacing a file by renaming a new one over it changes the inode even if the content is
  // identical, so an equal inode rules out such a rewrite.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(file), elsewhere);

  // Rewritten as read: no sanitising, unknown and bad values stay.
  write_file(
      file,
      R"({"fontSize": "huge", "recording": {"dir": "/old/rec", "retentionDays": -5}, "zz": [1]})");
  auto labels = rewrite_settings_file(file, roots, "/new", Platform::Linux);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, std::vector<std::string>{"recording.dir"});
  // Fixes the written format: two-space indentation, members in their stored sequence and no final
  // newline.
  EXPECT_EQ(read_file(file),
            "{\n  \"fontSize\": \"huge\",\n  \"recording\": {\n    \"dir\": \"/new/rec\",\n"
            "    \"retentionDays\": -5\n  },\n  \"zz\": [\n    1\n  ]\n}");
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The mask keeps only the permission bits; after the rewrite the file is readable and writable
  // by its owner alone.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace orv_store::datapaths
