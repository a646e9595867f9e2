// Replies a real server does not give: a Windows server's drive paths,
// hostile names, statvfs figures and refusals, from a scripted peer.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "orv_i18n/message.hpp"
#include "orv_sftp/client.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "sftp_fake_server.hpp"
#include "sftp_peer.hpp"

namespace orv_sftp::testing {
namespace {

using orv_ssh::sftp::Attrs;
using orv_ssh::sftp::Status;
using orv_ssh::testing::FakeRequest;
using orv_ssh::testing::FakeServer;
namespace codec = orv_ssh::sftp::codec;

// The mode holds the file type bits as well as the permissions: 0100644 is a regular file, 040755
// a folder.
Attrs perms(std::uint32_t mode) {
  Attrs a;
  a.permissions = mode;
  return a;
}
// Goes out with every name of a folder listing, so each listed entry looks like a regular file of
// one byte, whatever `items` holds for its path.
Attrs sized_file() {
  Attrs a = perms(0100644);
  a.size = 1;
  return a;
}

struct Seen {
  std::uint8_t type;
  // At most two. For a rename they are the old and the new path; after a single path, the second
  // may be other bytes of the request that happened to read as a string.
  std::vector<std::string> strings;  // the leading string fields
};

// A small scripted file system: `items` maps paths to their attributes
// (lstat and stat alike); folders list `listing`.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string home, std::vector<std::pair<std::string, std::string>> ext = {})
      : home_(std::move(home)) {
    // The handshake and open() wait for each other's messages, so one of them needs its own
    // thread. The join comes before ok_ is read and before `ext`, captured by reference, goes
    // away.
    std::thread hs([&] { ok_ = server_.handshake(ext); });
    auto c = orv_ssh::sftp::SftpClient::open(server_.take_stream());
    hs.join();
    EXPECT_TRUE(c && ok_);
    session_.emplace(std::move(*c));
    // From here on answer() runs on the serving thread, while the test calls seen() and count()
    // from its own; mu_ stands between them.
    server_.serve([this](const FakeRequest& q) { return answer(q); });
  }
  // The serving thread uses the members: it ends first.
  ~ScriptedServer() {
    session_.reset();
    // server_ is declared before mu_, seen_ and listed_, so it is destroyed after them. Leaving
    // the end of serving to its destructor would let answer() use members that are already gone.
    server_.close_stream();
  }

  // Tests change the scripted members without taking mu_, so do that only while no client call is
  // under way.
  std::map<std::string, Attrs> items;
  // Independent of `items`: the names go out exactly as written, hostile ones too, and a folder
  // without an entry here cannot be opened even if `items` has it.
  std::map<std::string, std::vector<std::string>> listing;
  // Full paths. A refused remove or setstat gets PermissionDenied; a refused rename is matched by
  // its target and gets Failure with a text.
  std::set<std::string> refuse_remove, refuse_setstat, refuse_rename_to;
  std::string statvfs_reply;  // empty: a status OK
  bool rename_moves = true;

  orv_ssh::sftp::SftpClient& session() { return *session_; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Counts since the handshake, so a test that looks at one call takes the difference from an
  // earlier count.
  std::size_t count(std::uint8_t type) {
    std::size_t n = 0;
    for (const auto& s : seen()) n += s.type == type;
    return n;
  }

 private:
  std::vector<std::string> answer(const FakeRequest& q) {
    std::lock_guard lock(mu_);
    orv_ssh::wire::Reader r(std::string_view{q.body});
    Seen s{q.type, {}};
    // A failed read just leaves the list shorter; requests with no string at all are still
    // recorded.
    for (int i = 0; i < 2; ++i)
      if (auto str = r.string()) s.strings.emplace_back(*str);
    seen_.push_back(s);
    const std::string p = s.strings.empty() ? "" : s.strings[0];
    auto status = [&](Status code, std::string_view text = {}) {
      return std::vector<std::string>{FakeServer::status(q.id, code, text)};
    };
    switch (q.type) {
      case codec::kRealpath: return {FakeServer::name(q.id, {home_})};
      case codec::kStat:
      case codec::kLstat:
        if (auto it = items.find(p); it != items.end()) return {FakeServer::attrs(q.id, it->second)};
        return status(Status::NoSuchFile);
      case codec::kOpendir:
        if (!listing.contains(p)) return status(Status::NoSuchFile);
        listed_[p] = false;
        // The path itself serves as the handle, so in the later READDIR and CLOSE requests `p` is
        // the folder's path again.
        return {FakeServer::handle(q.id, p)};
      case codec::kReaddir:
        // The first read of an opened folder finds false and gets the names; the exchange leaves
        // true, so the next read gets Eof. Opening the folder again starts over.
        if (std::exchange(listed_[p], true)) return status(Status::Eof);
        return {FakeServer::name(q.id, listing[p], sized_file())};
      case codec::kClose: return status(Status::Ok);
      case codec::kMkdir:
        items[p] = perms(040777);
        return status(Status::Ok);
      case codec::kSetstat:
        if (refuse_setstat.contains(p)) return status(Status::PermissionDenied);
        return status(Status::Ok);
      case codec::kRemove:
        if (refuse_remove.contains(p)) return status(Status::PermissionDenied);
        items.erase(p);
        return status(Status::Ok);
      case codec::kRename:
        if (refuse_rename_to.contains(s.strings[1])) return status(Status::Failure, "refused");
        if (rename_moves && items.contains(p)) {
          items[s.strings[1]] = items[p];
          items.erase(p);
        }
        return status(Status::Ok);
      case codec::kExtended:
        // A status OK is no valid answer to a request for figures, which lets a test see how the
        // client takes a reply of the wrong kind.
        if (statvfs_reply.empty()) return status(Status::Ok);
        return {FakeServer::extended_reply(q.id, statvfs_reply)};
      default: return status(Status::OpUnsupported);
    }
  }

  std::string home_;
  bool ok_ = false;
  FakeServer server_;
  std::optional<orv_ssh::sftp::SftpClient> session_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::map<std::string, bool> listed_;
};

// The fields follow the order of the statvfs extension: after the two block sizes come 10 blocks
// in total, 9 free, and then `bavail`. The free count differs from the `bavail` values used, so a
// client reading the wrong field gives a wrong figure.
std::string statvfs_data(std::uint64_t bsize, std::uint64_t frsize, std::uint64_t bavail) {
  orv_ssh::wire::Writer w;
  for (std::uint64_t v : {bsize, frsize, std::uint64_t{10}, std::uint64_t{9}, bavail, std::uint64_t{1},
                          std::uint64_t{1}, std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{0}, std::uint64_t{255}})
    w.u64(v);
  return w.take();
}

class Scripted : public ::testing::Test {
 protected:
  // The tests compare whole message texts, so the language must be fixed first.
  void SetUp() override { orv_i18n::set_language("en"); }
  std::shared_ptr<RecordingAudit> audit_ = std::make_shared<RecordingAudit>();
};

TEST_F(Scripted, WindowsDrivePathsTakeTheServersForm) {
  ScriptedServer s("/C:/Users/u");
  remote::SftpClient c(test_ctx(), s.session(), audit_);
  struct Case {
    std::string in, out;
    // How many REALPATH requests one resolve may cost; a path already in the server's form needs
    // none.
    std::size_t home_requests;
  };
  for (const auto& [in, out, homes] : {Case{"C:\\Temp\\a.txt", "/C:/Temp/a.txt", 1}, Case{"d:", "/d:", 1},
                                       Case{"/C:\\Temp", "/C:/Temp", 1}, Case{"/C:/Temp", "/C:/Temp", 0},
                                       Case{"docs", "/C:/Users/u/docs", 1}}) {
    std::size_t before = s.count(codec::kRealpath);
    auto r = c.resolve(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out) << in;
    EXPECT_EQ(s.count(codec::kRealpath) - before, homes) << in;
  }
  ScriptedServer posix("/home/u");
  remote::SftpClient p(test_ctx(), posix.session(), audit_);
  // Without a drive in the home path, a backslash and a colon are ordinary characters, so the text
  // is a relative name below the home.
  EXPECT_EQ(*p.resolve("C:\\Temp"), "/home/u/C:\\Temp");
  EXPECT_EQ(posix.count(codec::kRealpath), 2u);
}

TEST_F(Scripted, CaseOnlyRenameOnWindowsGoesThroughAFreeName) {
  ScriptedServer s("/C:/Users/u");
  s.items["/C:/Data/report.txt"] = perms(0100644);
  // The first candidate for the free name is taken, so the client has to move on to the one ending
  // in 1.
  s.items["/C:/Data/Report.txt.varnhelm-case-0"] = perms(0100644);
  remote::SftpClient c(test_ctx(), s.session(), audit_);
  ASSERT_TRUE(c.rename("/C:/Data/report.txt", "/C:/Data/Report.txt"));
  std::vector<std::vector<std::string>> renames;
  for (const auto& seen : s.seen())
    if (seen.type == codec::kRename) renames.push_back(seen.strings);
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames[0], (std::vector<std::string>{"/C:/Data/report.txt", "/C:/Data/Report.txt.varnhelm-case-1"}));
  EXPECT_EQ(renames[1], (std::vector<std::string>{"/C:/Data/Report.txt.varnhelm-case-1", "/C:/Data/Report.txt"}));

  // The second step fails: the item goes back under its old name.
  s.refuse_rename_to.insert("/C:/Data/Report.txt");
  // The first rename moved the item to the new spelling. Both entries are put back as they were,
  // so that only the refusal differs in the second run.
  s.items.erase("/C:/Data/Report.txt");
  s.items["/C:/Data/report.txt"] = perms(0100644);
  auto failed = c.rename("/C:/Data/report.txt", "/C:/Data/Report.txt");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "The operation failed (refused): /C:/Data/report.txt \u2192 /C:/Data/Report.txt");
  EXPECT_TRUE(s.items.contains("/C:/Data/report.txt"));

  // The same path is an ordinary rename.
  std::size_t before = s.count(codec::kRename);
  ASSERT_TRUE(c.rename("/C:/Data/report.txt", "/C:/Data/report.txt"));
  EXPECT_EQ(s.count(codec::kRename) - before, 1u);
}

TEST_F(Scripted, WindowsNameProblemsAndDeleteRefusals) {
  ScriptedServer s("/C:/Users/u");
  remote::SftpClient c(test_ctx(), s.session(), audit_);
  auto bad = c.mkdir("/C:/Data/what?");
  ASSERT_FALSE(bad);
  // The name is turned down on the client's side, before a request goes out, yet the audit still
  // gets its event with ok false.
  EXPECT_EQ(s.count(codec::kMkdir), 0u);
  EXPECT_EQ(audit_->events().back().detail["ok"], false);

  s.items["/C:/ro.txt"] = perms(0100444);
  s.items["/C:/dir"] = perms(040755);
  // The refusal hits a file inside the folder, but the message names the folder that the caller
  // asked to delete, with the general hint instead of the read-only one.
  s.listing["/C:/dir"] = {"ro.txt"};
  s.items["/C:/dir/ro.txt"] = perms(0100444);
  s.refuse_remove = {"/C:/ro.txt", "/C:/dir/ro.txt"};
  auto ro = c.remove({"/C:/ro.txt"});
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().code, "permission_denied");
  EXPECT_TRUE(ro.error().message.starts_with("Windows blocked the delete because the file is read-only."));
  EXPECT_TRUE(ro.error().message.ends_with(": /C:/ro.txt"));
  auto dir = c.remove({"/C:/dir"});
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message.starts_with("Permission denied. On Windows servers"));
  EXPECT_TRUE(dir.error().message.ends_with(": /C:/dir"));
  // /C: is not the root.
  s.items["/C:"] = perms(0100644);
  EXPECT_TRUE(c.remove({"/C:"}));
}

TEST_F(Scripted, HostileNamesFailTheRead) {
  ScriptedServer s("/home/u");
  s.listing["/x"] = {"ok", "../../etc"};
  // The length is given because the literal would otherwise end at the zero byte.
  s.listing["/y"] = {"ok", std::string("a\0b", 3)};
  remote::SftpClient c(test_ctx(), s.session(), audit_);
  for (std::string dir : {"/x", "/y"}) {
    auto l = c.list(dir);
    ASSERT_FALSE(l) << dir;
    EXPECT_EQ(l.error().message, "The server sent a malformed reply: " + dir);
  }
  s.items["/x"] = perms(040755);
  std::uint64_t n = 0;
  EXPECT_FALSE(remote::rm(s.session(), "/x", n));
  // Not even the harmless "ok" was deleted: the whole listing is rejected before the first
  // removal.
  EXPECT_EQ(s.count(codec::kRemove), 0u);
  EXPECT_FALSE(fs::over_session(s.session())->readdir("/x"));
}

TEST_F(Scripted, UntrustedHomeAndEndlessTakenNames) {
  for (const std::string& home : std::vector<std::string>{"relative/home", std::string("/a\0b", 4), ""}) {
    ScriptedServer s(home);
    remote::SftpClient c(test_ctx(), s.session(), audit_);
    auto r = c.resolve("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The server sent a malformed reply");
  }
  ScriptedServer s("/C:/Users/u");
  // Numbers 0 to 999 are all taken. Number 1000 would be free, so the failure below shows that the
  // search stops before it.
  for (int n = 0; n < 1000; ++n) s.items["/C:/B.varnhelm-case-" + std::to_string(n)] = perms(0100644);
  remote::SftpClient c(test_ctx(), s.session(), audit_);
  auto r = c.rename("/C:/b", "/C:/B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The operation failed: /C:/b \u2192 /C:/B");
  EXPECT_EQ(s.count(codec::kRename), 0u);
}

TEST_F(Scripted, MkdirIgnoresARefusedTightening) {
  ScriptedServer s("/home/u");
  s.refuse_setstat.insert("/home/u/new");
  remote::SftpClient c(test_ctx(), s.session(), audit_);
  ASSERT_TRUE(c.mkdir("new"));
  // The request did go out and was refused; mkdir succeeds all the same.
  EXPECT_EQ(s.count(codec::kSetstat), 1u);
}

TEST_F(Scripted, FreeSpaceFromStatvfs) {
  struct Case {
    std::string reply;
    std::optional<double> figure;
  };
  // The figure is frsize × bavail: 4096 × 1000 = 4096000, with the large bsize ignored. A zero
  // frsize falls back to bsize, 512 × 8 = 4096; with both zero there is no figure. The largest
  // count must not wrap around. The last two replies are a bare status and data too short for the
  // fields.
  for (const auto& [reply, figure] : std::vector<Case>{{statvfs_data(1048576, 4096, 1000), 4096000.0},
                                                       {statvfs_data(512, 0, 8), 4096.0},
                                                       {statvfs_data(0, 0, 8), std::nullopt},
                                                       {statvfs_data(1, 1, ~0ull), 18446744073709551615.0},
                                                       {"", std::nullopt},
                                                       {"short", std::nullopt}}) {
    ScriptedServer s("/home/u", {{"statvfs@openssh.com", "2"}});
    s.statvfs_reply = reply;
    remote::SftpClient c(test_ctx(), s.session(), audit_);
    EXPECT_EQ(c.free_space("/"), figure);
  }
  ScriptedServer none("/home/u");
  remote::SftpClient c(test_ctx(), none.session(), audit_);
  EXPECT_FALSE(c.free_space("/"));
  // A server that does not announce the extension is never asked.
  EXPECT_EQ(none.count(codec::kExtended), 0u);
}

}  // namespace
}  // namespace orv_sftp::testing
