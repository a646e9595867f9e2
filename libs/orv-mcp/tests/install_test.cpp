// The peer inspection through /proc and the bridge copy.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "orv_mcp/bridge_install.hpp"
#include "orv_mcp/identity.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_mcp;
namespace fs = std::filesystem;
using orv_core::Platform;

// Uses the test process as the peer, because its image and digest can be read independently
// through /proc/self/exe.
TEST(McpIdentity, InspectsThisProcessOnceAndHashesFiles) {
  identity::OsPeerCheck check;
  EXPECT_TRUE(check.same_user(::geteuid()));
  EXPECT_FALSE(check.same_user(::geteuid() + 1));
  auto a = check.inspect(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->image, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(a->sha256, *identity::hash_file("/proc/self/exe"));
  EXPECT_TRUE(a->parent_image.has_value());
  EXPECT_EQ(check.cached(), 1u);
  // A second look at the same process must give an equal result and reuse its entry: the cache
  // stays at one.
  auto b = check.inspect(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(check.cached(), 1u);
  // This process id is far above the largest that Linux hands out, so no process can have it.
  EXPECT_FALSE(check.inspect(0x7fff'fff0));

  test_support::ScratchDir dir;
  test_support::write_file(dir / "empty", "");
  std::array<std::uint8_t, 32> none{};
  // The digest of no bytes at all is a proper value. An empty file must give it, while a missing
  // file gives an error.
  SHA256(nullptr, 0, none.data());
  EXPECT_EQ(*identity::hash_file(dir / "empty"), none);
  EXPECT_FALSE(identity::hash_file(dir / "missing"));

  // A program name may hold spaces and brackets, so the name ends at the last closing bracket:
  // here it is "a) b (c)". Counted from there, 7 is the parent in field 4 and 12345 the start time
  // in field 22.
  auto stat = identity::parse_stat("42 (a) b (c)) S 7 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12345 0 0\n");
  ASSERT_TRUE(stat) << stat.error();
  EXPECT_EQ(stat->parent, 7u);
  EXPECT_EQ(stat->start, 12345u);
  // The line stops before the start time, so it is an error and not a start of 0.
  EXPECT_FALSE(identity::parse_stat("42 (a) S 7"));
}

TEST(McpBridgeInstall, FoldersByPlatform) {
  // Makes a lookup over a fixed map in place of the real environment. The inner function holds its
  // own copy of the map, so it stays valid after `env` returns.
  auto env = [](std::map<std::string, std::string> v) {
    return [v](const std::string& n) -> std::optional<std::string> {
      if (auto it = v.find(n); it != v.end()) return it->second;
      return std::nullopt;
    };
  };
  EXPECT_EQ(bridge_install::data_home(Platform::Linux, env({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})), fs::path("/x"));
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and the folder under HOME is used.
  EXPECT_EQ(bridge_install::data_home(Platform::Linux, env({{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}})),
            fs::path("/h/.local/share"));
  EXPECT_EQ(bridge_install::data_home(Platform::Windows, env({{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}})),
            fs::path("C:\\Users\\u\\AppData\\Local"));
  // On Windows there is nothing to fall back to: a relative or missing LOCALAPPDATA gives no
  // folder.
  EXPECT_FALSE(bridge_install::data_home(Platform::Windows, env({{"LOCALAPPDATA", "rel"}})));
  EXPECT_FALSE(bridge_install::data_home(Platform::Windows, env({})));
  EXPECT_EQ(bridge_install::bridge_path("/h", Platform::Linux), fs::path("/h/Varnhelm/bin/varnhelm-mcp"));
  EXPECT_EQ(bridge_install::bridge_path("/h", Platform::Windows).filename(), "varnhelm-mcp.exe");
  EXPECT_EQ(bridge_install::keys_dir("/h"), fs::path("/h/Varnhelm/mcp"));
}

TEST(McpBridgeInstall, SyncedAndRoamingFolders) {
  // A folder name has to match as a whole, apart from additions such as "OneDrive - Work" or
  // "Dropbox (Personal)". "megabytes", "Dropboxes" and "onedrive-backup" merely begin like a
  // service. Case makes no difference for AppData/Roaming.
  struct Case {
    const char* path;
    bool synced;
  } cases[] = {
      {"/home/u/OneDrive - Work/Local/x", true}, {"/home/u/Dropbox (Personal)/x", true},
      {"/home/u/MEGA/x", true},                 {"/home/u/Google Drive/x", true},
      {"/home/u/megabytes/x", false},           {"/home/u/Dropboxes/x", false},
      {"/home/u/onedrive-backup/x", false},     {"/home/u/AppData/Roaming/x", true},
      {"/home/u/appdata/ROAMING/x", true},      {"/home/u/AppData/Local/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_install::is_sync_or_roaming(c.path, std::nullopt), c.synced) << c.path;
  EXPECT_TRUE(bridge_install::is_sync_or_roaming("/r/oam/x", fs::path("/r/oam")));
  // "/r/oamx" begins with the same text but is not inside "/r/oam", so whole path parts are
  // compared.
  EXPECT_FALSE(bridge_install::is_sync_or_roaming("/r/oamx", fs::path("/r/oam")));
  // An empty roaming folder must match nothing; as a plain prefix it would match every path.
  EXPECT_FALSE(bridge_install::is_sync_or_roaming("/r/x", fs::path()));
}

TEST(McpBridgeInstall, CopiesOnceChecksFoldersAndRemoves) {
  test_support::ScratchDir dir;
  const fs::path source = dir / "src" / "varnhelm-mcp";
  test_support::write_file(source, "#!/bin/sh\necho bridge\n");
  const fs::path home = dir / "home";

  // The expected digest is not that of the source. The check comes before the first folder is
  // made, so `home` must not exist afterwards.
  auto wrong = bridge_install::install(source, home, bridge_install::Digest{}, std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, bridge_install::ErrorKind::Hash);
  EXPECT_FALSE(fs::exists(home));

  auto first = bridge_install::install(source, home, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->written);
  EXPECT_EQ(test_support::file_mode(first->path), 0700u);
  EXPECT_EQ(test_support::file_mode(bridge_install::bridge_dir(home)), 0700u);
  auto again = bridge_install::install(source, home, first->sha256, std::nullopt);
  ASSERT_TRUE(again);
  // The copy in place already has the right contents, so it is left alone and reported as not
  // written.
  EXPECT_FALSE(again->written);
  // Only the bridge itself may be in the folder; a temporary file left behind would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(bridge_install::bridge_dir(home)), fs::directory_iterator()), 1);

  EXPECT_EQ(bridge_install::install(dir / "nothing", home, std::nullopt, std::nullopt).error().kind,
            bridge_install::ErrorKind::SourceMissing);

  ::chmod(bridge_install::bridge_dir(home).c_str(), 0770);
  // With mode 0770 the group could replace the bridge. install() refuses such a folder and does
  // not quietly change its mode.
  EXPECT_EQ(bridge_install::install(source, home, std::nullopt, std::nullopt).error().kind,
            bridge_install::ErrorKind::Writable);
  fs::remove_all(bridge_install::bridge_dir(home));
  fs::create_directory(dir / "elsewhere");
  // The link leads to an ordinary folder and is still refused, because the copy would land outside
  // `home`.
  fs::create_directory_symlink(dir / "elsewhere", bridge_install::bridge_dir(home));
  EXPECT_EQ(bridge_install::install(source, home, std::nullopt, std::nullopt).error().kind,
            bridge_install::ErrorKind::NotRegular);
  // Removes the link and not its target; the next install can then make a real folder.
  fs::remove(bridge_install::bridge_dir(home));

  ASSERT_TRUE(bridge_install::install(source, home, std::nullopt, std::nullopt));
  test_support::write_file(bridge_install::keys_dir(home) / "c-1.key", "k");
  // Two are counted with one bridge copy and one key file in place. The second call finds nothing
  // and returns 0, so removal can be repeated.
  EXPECT_EQ(bridge_install::remove(home), 2u);
  EXPECT_EQ(bridge_install::remove(home), 0u);
  EXPECT_EQ(bridge_install::message_key(bridge_install::ErrorKind::SyncFolder), "be.api.mcp.bridge.syncFolder");
}

}  // namespace
