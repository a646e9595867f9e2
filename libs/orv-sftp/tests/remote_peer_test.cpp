// The remote operations against OpenSSH's sftp-server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/accounts.hpp"
#include "orv_sftp/client.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/tree.hpp"
#include "sftp_peer.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"

namespace orv_sftp::testing {
namespace {

namespace sfs = std::filesystem;
using orv_core::Json;
using orv_core::audit::Level;
using remote::ModeScope;
using remote::PathResult;
using test_support::ScratchDir;
using test_support::write_file;

// Uses lstat, so a link reports its own mode and not its target's. The failure value lies outside
// 07777 and can't equal an expected mode, so a missing file fails the comparison.
unsigned mode_of(const sfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// Gives each test a scratch folder, real servers started in it and one recording audit shared by
// the clients. client() may be called several times: each call starts another server and makes its
// session the current one, which tests pass to fs::over_session to reach the lower layer.
class RemotePeer : public ::testing::Test {
 protected:
  // Mode 0755 on the scratch folder lets a server that runs as another user enter and list it.
  void SetUp() override {
    orv_i18n::set_language("en");
    ::chmod(dir_.path().c_str(), 0755);
  }

  // A client on a fresh server started in `dir_` (-d) with `args`.
  remote::SftpClient client(std::vector<std::string> args = {}, const std::string& user = {}) {
    args.insert(args.begin(), {"-d", dir_.path().string()});
    servers_.push_back(std::make_unique<SftpServer>(args, user));
    auto s = servers_.back()->open();
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    // Replaced by every client() call, so a RemoteFs built from session_ talks to the server
    // started last.
    session_ = *s;
    return remote::SftpClient(test_ctx(), *s, audit_);
  }
  std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }
  // The chmod sets the exact mode whatever the umask of the test process, but on the last folder
  // of `rel` only; parents keep the mode they were created with.
  void mkdirs(const std::string& rel, unsigned mode = 0755) {
    sfs::create_directories(dir_.path() / rel);
    ::chmod(at(rel).c_str(), mode);
  }
  void file(const std::string& rel, std::string_view bytes = "x", unsigned mode = 0644) {
    write_file(dir_.path() / rel, bytes);
    ::chmod(at(rel).c_str(), mode);
  }
  // Copies the events into the fixture so that the returned reference has something to point at.
  // The reference is good until the next call, and at least one event must have been recorded.
  const AuditEvent& last_event() {
    events_ = audit_->events();
    return events_.back();
  }

  ScratchDir dir_{"orv-sftp"};
  // Servers are kept until the test ends, so a client made earlier still has its server after a
  // later client() call.
  std::vector<std::unique_ptr<SftpServer>> servers_;
  std::optional<orv_ssh::sftp::SftpClient> session_;
  std::shared_ptr<RecordingAudit> audit_ = std::make_shared<RecordingAudit>();
  std::vector<AuditEvent> events_;
};

TEST_F(RemotePeer, ResolveJoinsTheHomeFolderAndNormalises) {
  auto c = client();
  // The server reports its start folder with links resolved, so the expected value has to be
  // resolved too, in case the scratch folder lies behind a link.
  const std::string home = sfs::canonical(dir_.path()).string();
  struct Case {
    std::string in, out;
  };
  // Relative input is placed under the home folder and loses its trailing slash. A Windows path
  // has no special meaning on this server: without a leading slash it is a relative name,
  // backslash included.
  for (const auto& [in, out] : {Case{"docs/../logs/./x/", home + "/logs/x"}, Case{"/var/log/", "/var/log"},
                                Case{"///", "/"}, Case{"/", "/"}, Case{".", home}, Case{"C:\\Temp", home + "/C:\\Temp"}}) {
    auto r = c.resolve(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out) << in;
  }
  // The explicit length keeps the zero byte inside the second string; without it the text would
  // end after "/a" and be a valid path.
  for (std::string bad : {std::string(), std::string("/a\0b", 4)}) {
    auto r = c.resolve(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid path.");
  }
  // One bad entry rejects the whole list, so a caller never gets a partly resolved one.
  auto all = c.resolve_all({"/a", "", "/b"});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "Invalid path.");
  EXPECT_EQ(*c.home(), home);
}

TEST_F(RemotePeer, ListingSortsFoldersFirstAndTellsLinkTargets) {
  mkdirs("sub");
  file("b.txt", "hello");
  file("A.txt", "");
  file(".hidden");
  ::symlink("sub", at("to-sub").c_str());
  ::symlink("b.txt", at("to-file").c_str());
  ::symlink("missing", at("dangling").c_str());
  ::symlink("loop", at("loop").c_str());
  auto c = client();
  auto l = c.list(dir_.path().string() + "/");
  ASSERT_TRUE(l) << l.error().message;
  std::vector<std::string> names;
  for (const auto& e : l->entries) names.push_back(e.name);
  // Folders and links that lead to folders come first, then the rest, each group sorted by name.
  // Links that are broken or point to themselves are still listed, among the files.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "to-sub", ".hidden", "A.txt", "b.txt", "dangling", "loop", "to-file"}));
  const auto& sub = l->entries[0];
  EXPECT_EQ(sub.kind, FileKind::Dir);
  // Folders report size 0 whatever the server sends for them.
  EXPECT_EQ(sub.size, 0u);
  EXPECT_FALSE(sub.link_to_dir);
  EXPECT_EQ(l->entries[1].link_to_dir, true);
  // Entries 5 to 7 are the dangling link, the loop and the link to a file. A target that can't be
  // looked up counts as "not a folder" and does not fail the listing.
  EXPECT_EQ(l->entries[5].link_to_dir, false);
  EXPECT_EQ(l->entries[6].link_to_dir, false);
  EXPECT_EQ(l->entries[7].link_to_dir, false);
  EXPECT_EQ(l->entries[4].size, 5u);
  EXPECT_EQ(l->entries[4].mode, 0644u);
  // Times are in milliseconds, but the server sends whole seconds, so the value is a multiple of
  // 1000.
  EXPECT_EQ(std::fmod(l->entries[4].mtime, 1000.0), 0.0);
  // The listing was asked for with a trailing slash; the path in the answer has none.
  EXPECT_EQ(l->path, dir_.path().string());

  const auto& ev = last_event();
  EXPECT_EQ(ev.name, "sftp.list");
  EXPECT_EQ(ev.level, Level::Debug);
  EXPECT_EQ(orv_core::jsjson::to_js_compact(ev.detail),
            R"({"path":")" + dir_.path().string() + R"(","count":8,"ok":true})");

  auto missing = c.list("nope");
  ASSERT_FALSE(missing);
  // The relative name was resolved before the request, so the message carries the full path under
  // the home folder.
  EXPECT_EQ(missing.error().message, "Path not found: " + sfs::canonical(dir_.path()).string() + "/nope");
  EXPECT_EQ(last_event().level, Level::Error);
  EXPECT_EQ(last_event().detail["ok"], false);
}

TEST_F(RemotePeer, ManyLinksAreAllExamined) {
  mkdirs("d");
  for (int i = 0; i < 100; ++i) ::symlink(i % 2 ? "d" : "nowhere", at("l" + std::to_string(i)).c_str());
  auto c = client();
  auto l = c.list(dir_.path().string());
  ASSERT_TRUE(l);
  int dirs = 0;
  for (const auto& e : l->entries) dirs += e.folder_like();
  // The 50 odd-numbered links point to "d", and "d" itself makes 51. The 50 even-numbered ones
  // point nowhere and don't count.
  EXPECT_EQ(dirs, 51);
}

TEST_F(RemotePeer, MkdirTightensTheServersDefaultOnly) {
  // With umask 000 the server would leave a new folder writable for everyone; the client brings it
  // down to 0755.
  auto wide = client({"-u", "000"});
  ASSERT_TRUE(wide.mkdir(at("open")));
  EXPECT_EQ(mode_of(at("open")), 0755u);
  EXPECT_EQ(last_event().name, "sftp.mkdir");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(last_event().detail), R"({"path":")" + at("open") + R"(","ok":true})");

  auto narrow = client({"-u", "077"});
  // Umask 077 already gives 0700, which is tighter than 0755 and must not be widened.
  ASSERT_TRUE(narrow.mkdir(at("closed")));
  EXPECT_EQ(mode_of(at("closed")), 0700u);

  // Missing parents are not created; the call fails instead.
  auto r = narrow.mkdir(at("no/parent"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Path not found: " + at("no/parent"));
  EXPECT_EQ(last_event().level, Level::Error);

  // RemoteFs: a requested mode only removes bits.
  auto fs = fs::over_session(*session_);
  ASSERT_TRUE(fs->mkdir(at("m700"), 0700));
  EXPECT_EQ(mode_of(at("m700")), 0700u);
  // Called to switch session_ to a server with umask 022; wide2 itself is not used further. There
  // a request for 0777 ends as 0755, since the bits the umask took away are not put back.
  auto wide2 = client({"-u", "022"});
  auto fs2 = fs::over_session(*session_);
  ASSERT_TRUE(fs2->mkdir(at("m777"), 0777));
  EXPECT_EQ(mode_of(at("m777")), 0755u);
  auto again = fs2->mkdir(at("m777"), 0777);
  ASSERT_FALSE(again);
  // The server has no separate status for "already exists", so the failure can't be told from
  // other general ones.
  EXPECT_EQ(again.error().kind, fs::FsError::Kind::Other);
}

TEST_F(RemotePeer, RemoveCountsEverythingAndNeverFollowsLinks) {
  mkdirs("tree/empty");
  file("tree/a");
  file("tree/b");
  mkdirs("target");
  file("target/keep");
  ::symlink(at("target").c_str(), at("link").c_str());
  auto c = client();
  auto n = c.remove({at("tree"), at("link")});
  ASSERT_TRUE(n) << n.error().message;
  // tree, empty, a, b and the link itself make 5. The link is removed as an entry, so the folder
  // it points to and the file in it survive.
  EXPECT_EQ(*n, 5u);
  EXPECT_FALSE(sfs::exists(at("tree")));
  EXPECT_TRUE(sfs::exists(at("target/keep")));
  EXPECT_EQ(last_event().detail["removedEntries"], 5);

  // An empty list is a success that removes nothing, and it is still recorded.
  auto none = c.remove({});
  ASSERT_TRUE(none);
  EXPECT_EQ(orv_core::jsjson::to_js_compact(last_event().detail), R"({"paths":[],"removedEntries":0,"ok":true})");

  // The root is looked for in the whole list before the first deletion: "target" comes first in
  // the list and must still exist after the loop. "/tmp/.." shows that paths are normalised before
  // the check.
  for (auto root : {"/", "//", "/tmp/.."}) {
    auto r = c.remove({at("target"), root});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The root folder can't be deleted.");
  }
  EXPECT_TRUE(sfs::exists(at("target")));

  // The first path fails, so the second is not touched. A failed removal records no count.
  auto miss = c.remove({at("gone"), at("target")});
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message, "Path not found");
  EXPECT_TRUE(sfs::exists(at("target")));
  EXPECT_FALSE(last_event().detail.contains("removedEntries"));
}

TEST_F(RemotePeer, DeepTreesAreWalkedWithoutRecursion) {
  std::string rel = "deep";
  // 400 levels below "deep" make 401 folders, the count expected from both walks.
  for (int i = 0; i < 400; ++i) rel += "/d";
  mkdirs(rel);
  auto c = client();
  auto changed = c.chmod({at("deep")}, 0700, true);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 401u);
  EXPECT_EQ(mode_of(at(rel)), 0700u);
  auto removed = c.remove({at("deep")});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, 401u);
}

TEST_F(RemotePeer, ChmodAndChownWalkFoldersButNotLinks) {
  mkdirs("t/sub");
  file("t/sub/f");
  mkdirs("other");
  file("other/o", "x", 0600);
  ::symlink(at("other").c_str(), at("t/ln").c_str());
  auto c = client();
  auto n = c.chmod({at("t")}, 0750, true);
  ASSERT_TRUE(n);
  // t, t/sub and t/sub/f make 3. The link t/ln is neither changed nor followed, so "other" keeps
  // 0755.
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(mode_of(at("t/sub/f")), 0750u);
  EXPECT_EQ(mode_of(at("other")), 0755u);
  EXPECT_EQ(orv_core::jsjson::to_js_compact(last_event().detail),
            R"({"paths":[")" + at("t") + R"("],"mode":"0750","recursive":true,"changedEntries":3,"ok":true})");

  // The mode arrives as a double, so it has to be checked for being a whole number from 0 to 4095
  // (07777): 4096 is just past the end, and NaN fits no range.
  for (double bad : {4096.0, -1.0, 7.5, std::nan(""), 1e16}) {
    auto r = c.chmod({at("t")}, bad, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid permission value.");
  }
  // Both ends of the range are accepted. With no paths given, only the check of the value is
  // exercised.
  ASSERT_TRUE(c.chmod({}, 0, false));
  ASSERT_TRUE(c.chmod({}, 4095, false));

  // Only a group: the owner stays as it was.
  ::chown(at("t/sub/f").c_str(), 1234, 1234);
  // SFTP version 3 carries uid and gid as a pair, so a group-only change could easily overwrite
  // the owner; the file was given uid 1234 beforehand to make that visible.
  auto g = c.chown({at("t")}, std::nullopt, 4321, true);
  ASSERT_TRUE(g) << g.error().message;
  struct stat st{};
  ::stat(at("t/sub/f").c_str(), &st);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
  ::lstat(at("other/o").c_str(), &st);
  // other/o can be reached only through the link t/ln, so its group shows whether the walk
  // followed it.
  EXPECT_NE(st.st_gid, 4321u);
  EXPECT_TRUE(last_event().detail["uid"].is_null());

  // 4294967295 is -1 as a 32-bit id, which chown takes to mean "leave unchanged", so it is refused
  // as an id. Giving neither id is refused as well. The highest id accepted is 4294967294, tried
  // below.
  for (auto [u, gg] : {std::pair<std::optional<double>, std::optional<double>>{4294967295.0, std::nullopt},
                       {std::nullopt, std::nullopt}}) {
    auto r = c.chown({at("t")}, u, gg, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid owner or group value.");
    // A bad value is reported once per path, in the order given, so callers can match results to
    // paths by index.
    auto each = c.chown_each({"a", "b", "c"}, u, gg, false);
    ASSERT_EQ(each.size(), 3u);
    for (const auto& pr : each) EXPECT_EQ(*pr.error, "Invalid owner or group value.");
    EXPECT_EQ(each[1].path, "b");
  }
  ASSERT_TRUE(c.chown({at("t/sub/f")}, 4294967294.0, std::nullopt, false));
  // Unlike chown, chown_each goes on after a failure: the first path is changed, and the other two
  // carry errors of their own.
  auto each = c.chown_each({at("t/sub/f"), "", at("missing")}, 7, std::nullopt, false);
  ASSERT_EQ(each.size(), 3u);
  EXPECT_TRUE(each[0].ok);
  EXPECT_EQ(*each[1].error, "Invalid path.");
  EXPECT_EQ(*each[2].error, "Path not found");
  ::stat(at("t/sub/f").c_str(), &st);
  EXPECT_EQ(st.st_uid, 7u);

  // The first failing path stops the rest.
  auto two = c.chmod({at("missing"), at("t/sub")}, 0700, false);
  ASSERT_FALSE(two);
  // 0750 is left over from the recursive chmod above; 0700 would mean that the walk went on past
  // the missing path.
  EXPECT_EQ(mode_of(at("t/sub")), 0750u);
  EXPECT_EQ(last_event().detail["ok"], false);
}

TEST_F(RemotePeer, ChmodEachScopesAndStripFileExec) {
  mkdirs("p/inner");
  file("p/plain", "x", 0644);
  file("p/script", "x", 0744);
  mkdirs("linked");
  file("linked/f", "x", 0600);
  ::symlink(at("linked").c_str(), at("p/ln").c_str());
  ::symlink(at("linked").c_str(), at("top-link").c_str());
  auto c = client();
  // `set` wins where the same bit is in both masks, as the change of p/plain to 0744 further down
  // shows. strip_file_exec keeps the execute bit from being added to files that lack it.
  remote::ModeChange add_x{.set = 0100, .clear = 0100, .scope = ModeScope::All, .recursive = true,
                           .strip_file_exec = true};
  auto r = c.chmod_each({at("p")}, add_x);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok) << r[0].error.value_or("");
  EXPECT_EQ(mode_of(at("p/plain")), 0644u);
  EXPECT_EQ(mode_of(at("p/script")), 0744u);
  EXPECT_EQ(mode_of(at("linked/f")), 0600u);
  // p, inner, plain and script make 4. Entries count even if their mode ends up the same, and the
  // link p/ln is left out.
  EXPECT_EQ(last_event().detail["changedEntries"], 4);
  EXPECT_EQ(last_event().detail["set"], "0100");
  EXPECT_EQ(last_event().detail["scope"], "all");

  // Without the option the same change gives a plain file the bit: 0644 becomes 0744.
  add_x.strip_file_exec = false;
  c.chmod_each({at("p/plain")}, add_x);
  EXPECT_EQ(mode_of(at("p/plain")), 0744u);

  // Clearing 0055 turns 0755 into 0700 on both folders; the script, being a file, keeps 0744.
  remote::ModeChange dirs{.set = 0, .clear = 0055, .scope = ModeScope::Dirs, .recursive = true};
  ASSERT_TRUE(c.chmod_each({at("p")}, dirs)[0].ok);
  EXPECT_EQ(mode_of(at("p")), 0700u);
  EXPECT_EQ(mode_of(at("p/inner")), 0700u);
  EXPECT_EQ(mode_of(at("p/script")), 0744u);

  // The reverse scope: 0744 without 0044 is 0700 for the script, while the folder p keeps its
  // mode.
  remote::ModeChange files{.set = 0, .clear = 0044, .scope = ModeScope::Files, .recursive = true};
  ASSERT_TRUE(c.chmod_each({at("p")}, files)[0].ok);
  EXPECT_EQ(mode_of(at("p")), 0700u);
  EXPECT_EQ(mode_of(at("p/script")), 0700u);

  // A link given directly is followed and its target folder walked.
  remote::ModeChange g{.set = 0040, .clear = 0, .scope = ModeScope::All, .recursive = true};
  // The empty path gets its own error and is returned as given; the path after it is still
  // handled.
  auto results = c.chmod_each({"", at("top-link")}, g);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].path, "");
  EXPECT_EQ(*results[0].error, "Invalid path.");
  EXPECT_TRUE(results[1].ok);
  EXPECT_EQ(mode_of(at("linked/f")), 0640u);
  EXPECT_EQ(c.chmod_each({}, g).size(), 0u);
}

TEST_F(RemotePeer, BestEffortWalkCollectsFailuresAsTheTestUser) {
  // Root passes permission checks that these cases depend on, so the server has to run as an
  // ordinary user.
  const auto* user = test_support::test_user();
  if (!user) GTEST_SKIP() << "needs root to make the test user";
  mkdirs("w/locked");
  mkdirs("w/also");
  file("w/locked/hidden");
  file("w/ok");
  file("w/notmine");
  struct passwd* pw = ::getpwnam(user->name.c_str());
  ASSERT_TRUE(pw);
  // w/notmine is left out on purpose: it keeps its owner, and only the owner or root may change a
  // file's mode.
  for (auto rel : {"w", "w/locked", "w/also", "w/locked/hidden", "w/ok"}) ::chown(at(rel).c_str(), pw->pw_uid, pw->pw_gid);
  ::chmod(at("w/locked").c_str(), 0);
  ::chmod(at("w/also").c_str(), 0);
  auto c = client({}, user->name);
  // Both masks are 0, so no bit is meant to change, yet the request is still sent for each file.
  // That is what makes notmine refuse.
  remote::ModeChange change{.set = 0, .clear = 0, .scope = ModeScope::Files, .recursive = true};
  auto r = c.chmod_each({at("w")}, change);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_FALSE(r[0].ok);
  // locked and also cannot be read; notmine refuses the change.
  const std::string& e = *r[0].error;
  // Three failures are expected, one named and two counted. Which one comes first depends on the
  // order the server lists them in, so the path in the brackets is not compared.
  EXPECT_NE(e.find("Permission denied ("), std::string::npos) << e;
  EXPECT_TRUE(e.ends_with(" and 2 more errors")) << e;
  EXPECT_EQ(last_event().level, Level::Error);

  // The first failure ends a chmod; the permission code comes along.
  auto stop = c.chmod({at("w/notmine")}, 0600, false);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().code, "permission_denied");
  auto denied = c.remove({at("w/locked")});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "Permission denied");
  EXPECT_TRUE(sfs::exists(at("w/locked/hidden")));
}

TEST_F(RemotePeer, RenameMoveAndReplace) {
  file("a", "A");
  file("b", "B");
  auto c = client();
  ASSERT_TRUE(c.rename(at("a"), at("a2")));
  EXPECT_EQ(last_event().name, "sftp.rename");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(last_event().detail),
            R"({"from":")" + at("a") + R"(","to":")" + at("a2") + R"(","ok":true})");
  // rename and move_to act alike here but are recorded under different event names.
  ASSERT_TRUE(c.move_to(at("a2"), at("a3")));
  EXPECT_EQ(last_event().name, "sftp.move");
  auto clash = c.rename(at("a3"), at("b"));  // sftp-server's plain rename refuses overwrites
  ASSERT_FALSE(clash);
  // Only the tail with both paths is compared, since the words before it depend on the server's
  // answer.
  EXPECT_EQ(clash.error().message.substr(clash.error().message.find(": ")), ": " + at("a3") + " \u2192 " + at("b"));
  // A case-only change on a POSIX server is one plain rename.
  ASSERT_TRUE(c.rename(at("a3"), at("A3")));
  EXPECT_TRUE(sfs::exists(at("A3")));

  // replace with posix-rename, without it (through .varnhelm-old), and onto a missing target.
  for (bool posix : {true, false}) {
    file("tmp", posix ? "new1" : "new2");
    // -P makes the server refuse posix-rename, which forces the way through the .varnhelm-old
    // name. The client is made to point session_ at that server.
    auto cl = posix ? client() : client({"-P", "posix-rename"});
    auto fs = fs::over_session(*session_);
    ASSERT_TRUE(fs->replace(at("tmp"), at("b")));
    EXPECT_EQ(test_support::read_file(at("b")), posix ? "new1" : "new2");
    EXPECT_FALSE(sfs::exists(at("tmp")));
    EXPECT_FALSE(sfs::exists(at("b.varnhelm-old")));
  }
  file("tmp", "fresh");
  // session_ still belongs to the server without posix-rename, so the missing target and the
  // missing source below are both tried on the longer way.
  auto fs = fs::over_session(*session_);
  ASSERT_TRUE(fs->replace(at("tmp"), at("fresh")));
  EXPECT_EQ(test_support::read_file(at("fresh")), "fresh");
  auto gone = fs->replace(at("nothing"), at("fresh"));
  ASSERT_FALSE(gone);
  // With no source to move in, the target must be back under its own name with its old content,
  // and the set-aside name gone.
  EXPECT_EQ(test_support::read_file(at("fresh")), "fresh");
  EXPECT_FALSE(sfs::exists(at("fresh.varnhelm-old")));
}

TEST_F(RemotePeer, RemoteFsStatReaddirTimesAndModes) {
  mkdirs("r/empty");
  file("r/f", "12345");
  ::symlink("f", at("r/l").c_str());
  auto c = client();
  auto fs = fs::over_session(*session_);
  auto st = fs->stat(at("r/l"));
  ASSERT_TRUE(st);
  // stat follows the link: 5 is the size of r/f, and the mode includes the regular-file type bits.
  EXPECT_EQ(st->size, 5u);
  EXPECT_EQ(st->mode, 0100644u);
  auto empty = fs->readdir(at("r/empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // empty, f and l; the "." and ".." entries are filtered out.
  EXPECT_EQ(fs->readdir(at("r"))->size(), 3u);
  // The file type bits in a mode taken from stat do no harm here; the file ends with the
  // permission part, 0600.
  ASSERT_TRUE(fs->chmod(at("r/f"), 0100600));
  EXPECT_EQ(mode_of(at("r/f")), 0600u);
  // Times travel as 32-bit seconds. 2^40 must be held at the maximum of 4294967295; plain
  // truncation would turn it into 0.
  ASSERT_TRUE(fs->utimes(at("r/f"), 5, 1ull << 40));
  struct stat s{};
  ::stat(at("r/f").c_str(), &s);
  EXPECT_EQ(static_cast<std::uint64_t>(s.st_mtime), 4294967295ull);
  EXPECT_EQ(s.st_atime, 5);
  auto missing = fs->stat(at("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, fs::FsError::Kind::NotFound);
  EXPECT_EQ(missing.error().message, "No such file");

  auto w = fs->create_write(at("r/new"), 0100640);
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_TRUE((*w)->write("abc"));
  ASSERT_TRUE((*w)->close());
  EXPECT_EQ(mode_of(at("r/new")), 0640u);
  auto rd = fs->open_read(at("r/new"));
  ASSERT_TRUE(rd);
  EXPECT_EQ(*(*rd)->read(), "abc");
  // An empty string without an error marks the end of the file.
  EXPECT_EQ(*(*rd)->read(), "");
  ASSERT_TRUE(fs->unlink(at("r/new")));
  ASSERT_TRUE(fs->rename(at("r/f"), at("r/g")));
}

TEST_F(RemotePeer, FreeSpaceOpenReadAndAccountNames) {
  file("data", "0123456789");
  auto c = client();
  auto free = c.free_space(dir_.path().string());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0.0);
  EXPECT_FALSE(c.free_space(""));

  auto opened = c.open_read(at("data"));
  ASSERT_TRUE(opened);
  // The pair holds the size, known before the first read, and the reader itself.
  EXPECT_EQ(opened->first, 10u);
  EXPECT_EQ(*opened->second.read(), "0123456789");
  EXPECT_EQ(last_event().name, "sftp.compare.read");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(last_event().detail), R"({"path":")" + at("data") + R"(","size":10})");
  ::chmod(at("data").c_str(), 0);
  // The stat succeeds and is recorded; the open then fails.
  if (const auto* user = test_support::test_user()) {
    auto as_user = client({}, user->name);
    std::size_t before = audit_->events().size();
    EXPECT_FALSE(as_user.open_read(at("data")));
    EXPECT_EQ(audit_->events().size(), before + 1);
  }

  auto names = c.id_names();
  EXPECT_EQ(names["users"]["0"], "root");
  EXPECT_EQ(names["groups"]["0"], "root");
  EXPECT_TRUE(names["me"].is_null());  // "tester" has no account
  // The same session with another login name: "me" is looked up by the name in the context, not by
  // the account the server runs under.
  remote::SftpClient root_client(test_ctx("root"), *session_, audit_);
  Json me = root_client.id_names()["me"];
  // Only the first 29 characters are compared, because root's further groups differ between
  // systems.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(me).substr(0, 29), R"({"name":"root","uid":0,"gids")");
  EXPECT_EQ(me["gids"][0], 0);

  // The read stops at 1 MiB.
  std::string big(remote::kAccountFileLimit - 4, '#');
  big += "\nlate:x:77:77\n";
  file("big", big);
  std::string text = remote::read_limited(*session_, at("big"));
  EXPECT_EQ(text.size(), remote::kAccountFileLimit);
  EXPECT_FALSE(names::parse_id_file(text).contains("77"));
  // A file that can't be opened reads as empty text, the same as an empty file.
  EXPECT_EQ(remote::read_limited(*session_, at("absent")), "");
}

}  // namespace
}  // namespace orv_sftp::testing
