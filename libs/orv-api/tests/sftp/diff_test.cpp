// The diff channels through the SFTP service: local sides on the scratch
// folder, remote sides over OpenSSH's sftp-server on a socket pair, kept
// copies in the data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orv-sftp/tests/sftp_peer.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/diff_backup.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/diff.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using apitest::j;
using orv_api::Reply;
using orv_core::Json;
using orv_sftp::diff::sha256_hex;

// Follows links, so a link shows the mode of the file it names. A path that can't be read gives 0,
// which no test expects.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Caps the size of files this process and its children write while it
// lives; a write past it fails with EFBIG instead of a signal.
class FileSizeCap {
 public:
  // The signal is ignored before the cap is set, since the other order would leave a moment in
  // which a large write kills the process. Only the soft limit is lowered: a process may raise
  // that again up to the hard limit without privileges, which the destructor relies on.
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  // Lifts the cap before the signal gets its handler back, for the same reason in reverse. A child
  // started in between keeps both the cap and the ignored signal, because they are inherited and
  // not shared.
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the saved limit at its own end, while the first object still counts on
  // the cap.
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// Each test gets an `Api` on its own data folder and a service on top of that API's core, and
// calls the channels on the service directly. `data` holds the kept copies and `files` the files
// being compared, so a test can count what lies in `files` without meeting the store. Sent events
// and audit records are collected in memory.
class SftpDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole messages, so the language has to be fixed.
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(data.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    service = std::make_unique<orv_api::sftp::SftpService>(api->core(), api->ssh());
  }
  // The service is built on parts of the API, so it goes first. After a failed open `api` is still
  // empty, and gtest runs TearDown even when SetUp failed.
  void TearDown() override {
    service.reset();
    if (api) api->shutdown();
  }

  // Two results lie inside each other: the outer one says whether the service knows the channel at
  // all, the inner `Reply` whether the request succeeded. An unknown channel fails the test and
  // becomes an error reply, so the helpers below can treat it like any other failure.
  Reply call(std::string_view channel, std::vector<Json> args) {
    orv_api::Args a(channel, args);
    auto r = service->call("main", channel, a);
    EXPECT_TRUE(r.has_value()) << channel;
    return r ? std::move(*r) : Reply(std::unexpected(orv_api::ApiError::failed("unclaimed")));
  }
  // For calls that must fail. Success is reported with the reply's text and gives an empty string,
  // so the caller's comparison with a message fails as well.
  std::string error_of(std::string_view channel, std::vector<Json> args) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r.has_value()) << (r ? r->dump() : "");
    return r ? std::string() : r.error().message;
  }
  // For calls that must succeed. On an error it gives null, so a caller that goes on to index the
  // result works on an empty value instead of a missing one.
  Json ok(std::string_view channel, std::vector<Json> args) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : Json();
  }

  // A ready connection "c-1" to the catalogue server "s1" named "box",
  // served by `peer`.
  void add_remote(orv_sftp::testing::SftpServer& peer, std::string id = "c-1") {
    auto session = peer.open();
    ASSERT_TRUE(session) << session.error().display();
    auto conn = std::make_shared<orv_api::sftp::Conn>(std::nullopt, j(R"({"id":"s1","name":"box"})"), "main", false);
    {
      // Everything is filled in under the lock, and the connection enters the table only
      // afterwards, so a channel never finds it half set up. The "s1" given here comes back in the
      // keys of kept copies, as in "remote:s1:/path".
      auto in = conn->inner.lock();
      in->audit = orv_sftp::remote::AuditCtx{id, j(R"({"id":"s1"})"), j(R"({"username":"t"})")};
      in->session = *session;
      in->fs = orv_sftp::fs::over_session(*session);
      in->ready_at = orv_api::sftp::Clock::now();
      in->state = orv_api::sftp::ConnState::ready;
    }
    service->inner()->conns->insert(id, conn);
  }
  Json local(const fs::path& p) { return Json{{"kind", "local"}, {"path", p.string()}}; }
  // A null id leaves "sftpId" out of the spec altogether, which is a different case from sending a
  // wrong one.
  Json remote(const fs::path& p, Json id = "c-1") {
    Json o{{"kind", "remote"}, {"path", p.string()}};
    if (!id.is_null()) o["sftpId"] = std::move(id);
    return o;
  }
  std::vector<apitest::Record> audits(std::string_view name) const { return audit->named(name); }

  apitest::TempDir data{"sftp-diff"};
  apitest::TempDir files{"sftp-diff-files"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::unique_ptr<orv_api::sftp::SftpService> service;
};

TEST_F(SftpDiff, ReadRefusesBadSpecsWithTheirMessages) {
  for (const char* kind : {"local", "backup", "remote"}) {
    // Null stands for leaving the path out. No connection "c-1" and no copy "x" exist here, yet
    // the message is about the path, so the path is checked before either is looked up.
    for (Json path : {Json(nullptr), Json(""), Json(7)}) {
      Json spec{{"kind", kind}, {"sftpId", "c-1"}, {"id", "x"}};
      if (!path.is_null()) spec["path"] = path;
      EXPECT_EQ(error_of("diff:read", {spec}), "Invalid file path.") << spec.dump();
    }
  }
  EXPECT_EQ(error_of("diff:read", {}), "Invalid file path.");
  EXPECT_EQ(error_of("diff:read", {local(files.path())}), "Only files can be compared.");
  const auto missing = files / "missing.txt";
  EXPECT_EQ(error_of("diff:read", {local(missing)}),
            "ENOENT: no such file or directory, stat '" + missing.string() + "'");
  // A well-formed id that names nothing, an empty one, a path and a number all get the same
  // answer: the caller can't tell a bad id from an unknown one.
  for (Json id : {Json("0123456789abcdef0123456789abcdef"), Json(""), Json("../index"), Json(5)}) {
    EXPECT_EQ(error_of("diff:read", {Json{{"kind", "backup"}, {"path", "/x"}, {"id", id}}}),
              "The kept copy was not found.");
  }
  // Without "sftpId" the id "undefined" names no connection.
  EXPECT_EQ(error_of("diff:read", {remote("/x", nullptr)}), "The SFTP connection is not ready or was lost.");
  EXPECT_EQ(error_of("diff:read", {remote("/x", 12)}), "The SFTP connection is not ready or was lost.");
}

TEST_F(SftpDiff, LocalWritesCheckTheDigestKeepCopiesAndRestore) {
  const auto path = files / "notes.txt";
  Json spec = local(path);

  // A new file: nothing to keep; with an expected digest it must exist.
  EXPECT_EQ(error_of("diff:write", {spec, "v1", Json{{"expectSha256", sha256_hex("")}}}),
            "ENOENT: no such file or directory, open '" + path.string() + "'");
  EXPECT_FALSE(fs::exists(path));
  // Nothing was there to replace, so `backupId` is null although copies are kept by default.
  EXPECT_EQ(ok("diff:write", {spec, "v1", nullptr}),
            (Json{{"written", true}, {"size", 2}, {"sha256", sha256_hex("v1")}, {"backupId", nullptr}}));
  EXPECT_EQ(apitest::read_file(path), "v1");
  ::chmod(path.c_str(), 0640);

  // Read back; a stale digest answers "changed" and writes nothing.
  Json side = ok("diff:read", {spec});
  EXPECT_EQ(side, (Json{{"label", path.string()}, {"size", 2}, {"sha256", sha256_hex("v1")}, {"text", "v1"}}));
  // A mismatch is an ordinary answer and not an error, which is why it goes through `ok`. It
  // carries the current digest, so the caller can see what the file holds now.
  EXPECT_EQ(ok("diff:write", {spec, "v2", Json{{"expectSha256", sha256_hex("old")}}}),
            (Json{{"changed", true}, {"currentSha256", sha256_hex("v1")}}));
  EXPECT_EQ(apitest::read_file(path), "v1");
  // An upper-case digest never matches.
  std::string upper = sha256_hex("v1");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(ok("diff:write", {spec, "v2", Json{{"expectSha256", upper}}}).contains("changed"));

  // Forced: written, with a copy of what it replaced, mode kept.
  Json forced = ok("diff:write", {spec, "v2", Json{{"expectSha256", sha256_hex("old")}, {"force", true}}});
  ASSERT_TRUE(forced["backupId"].is_string());
  EXPECT_EQ(apitest::read_file(path), "v2");
  EXPECT_EQ(mode_of(path), 0640u);
  Json copies = ok("diff:backups", {spec});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]["id"], forced["backupId"]);
  EXPECT_EQ(copies[0]["key"], "local:" + path.string());
  EXPECT_EQ(copies[0]["label"], "Local: " + path.string());
  EXPECT_EQ(copies[0]["sha256"], sha256_hex("v1"));

  // The kept copy reads with the same digest as the file once held.
  Json kept = ok("diff:read", {Json{{"kind", "backup"}, {"path", "/any"}, {"id", forced["backupId"]}}});
  EXPECT_EQ(kept["sha256"], side["sha256"]);
  EXPECT_EQ(kept["label"], "Local: " + path.string());

  // Same content again: no copy, but written and audited.
  const auto writes_before = audits("local.compare.write").size();
  // The file already holds "v2", so a copy would only repeat what is being written.
  EXPECT_EQ(ok("diff:write", {spec, "v2", nullptr})["backupId"], nullptr);
  EXPECT_EQ(audits("local.compare.write").size(), writes_before + 1);
  auto last = audits("local.compare.write").back();
  EXPECT_EQ(*last.fields.detail, (Json{{"path", path.string()}, {"size", 2}, {"backup", false}, {"ok", true}}));
  EXPECT_FALSE(last.fields.conn_id);
  EXPECT_FALSE(last.fields.server);

  // Restore undoes the write and keeps what it undoes.
  Json undone = ok("diff:restore", {spec, forced["backupId"], Json{{"expectSha256", sha256_hex("v2")}}});
  EXPECT_EQ(apitest::read_file(path), "v1");
  EXPECT_EQ(undone["sha256"], sha256_hex("v1"));
  ASSERT_TRUE(undone["backupId"].is_string());
  EXPECT_EQ(ok("diff:read", {Json{{"kind", "backup"}, {"path", "/x"}, {"id", undone["backupId"]}}})["text"], "v2");
  // A restore is recorded under its own name, apart from the compare writes counted above.
  EXPECT_EQ(audits("local.compare.restore").size(), 1u);
  // Restoring the content the file holds keeps nothing.
  EXPECT_EQ(ok("diff:restore", {spec, forced["backupId"], nullptr})["backupId"], nullptr);

  // Another file's copy, an unknown copy.
  EXPECT_EQ(error_of("diff:restore", {local(files / "other.txt"), forced["backupId"], nullptr}),
            "This is not a kept copy of this file.");
  EXPECT_EQ(error_of("diff:restore", {spec, "ffffffffffffffffffffffffffffffff", nullptr}),
            "The kept copy was not found.");
  EXPECT_EQ(error_of("diff:write", {spec, 5, nullptr}), "Invalid request.");
}

TEST_F(SftpDiff, WritesAddMarksOnRequestAndKeepLinks) {
  const auto target = files / "real.txt";
  const auto link = files / "link.txt";
  apitest::write_file(target,
                      "\xEF\xBB\xBF"
                      "old");
  fs::create_symlink("real.txt", link);
  Json side = ok("diff:read", {local(link)});
  // The three mark bytes are taken off the text and reported as `bom` instead, so the caller must
  // ask for them again when writing.
  EXPECT_EQ(side["text"], "old");
  EXPECT_EQ(side["bom"], true);

  Json w = ok("diff:write", {local(link), "new", Json{{"bom", true}, {"backup", false}}});
  // Three mark bytes and three letters: size and digest are those of the bytes on disk, not of the
  // text that was sent.
  EXPECT_EQ(w["size"], 6);
  EXPECT_EQ(w["sha256"], sha256_hex("\xEF\xBB\xBF"
                                    "new"));
  EXPECT_EQ(w["backupId"], nullptr);
  // Replacing the path itself would have put a plain file where the link was, leaving the target
  // with its old content.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(apitest::read_file(target),
            "\xEF\xBB\xBF"
            "new");
  // No sibling is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()), 2);
}

TEST_F(SftpDiff, ALocalWriteThatFailsHalfWayLeavesTheOldContent) {
  const auto path = files / "big.txt";
  const std::string old_content(4096, 'o');
  apitest::write_file(path, old_content);
  // Four times the cap below, so the write starts normally and breaks off part of the way through.
  std::string text(256 * 1024, 'n');
  {
    // The block ends the cap before the checks that follow, so it covers nothing but the one call.
    FileSizeCap cap(64 * 1024);
    auto r = call("diff:write", {local(path), text, Json{{"backup", false}}});
    ASSERT_FALSE(r);
    // Matches the system's words for EFBIG, which shows that the cap stopped the write and not
    // some earlier check.
    EXPECT_NE(r.error().message.find("too large"), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(apitest::read_file(path), old_content);
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()), 1);
  auto failed = audits("local.compare.write");
  ASSERT_EQ(failed.size(), 1u);
  // A failed local write still leaves a record, with `ok` false; the remote test further down
  // expects none.
  EXPECT_EQ((*failed[0].fields.detail)["ok"], false);
}

TEST_F(SftpDiff, RemoteSidesReadWholeAndWriteThroughAReplacedSibling) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const auto path = files / "remote.bin";
  // Too large to be shown: the answer has a reason in place of the text, but the digest still
  // covers all ten million bytes, so the whole file was read.
  std::string big(10'000'000, 'r');
  apitest::write_file(path, big);

  Json side = ok("diff:read", {remote(path)});
  EXPECT_EQ(
      side,
      (Json{
          {"label", "box:" + path.string()}, {"size", 10'000'000}, {"sha256", sha256_hex(big)}, {"reason", "large"}}));
  ASSERT_EQ(audits("sftp.compare.read").size(), 1u);

  apitest::write_file(path, "one");
  ::chmod(path.c_str(), 0604);
  EXPECT_EQ(ok("diff:write", {remote(path), "two", Json{{"expectSha256", sha256_hex("zzz")}}}),
            (Json{{"changed", true}, {"currentSha256", sha256_hex("one")}}));
  // The call above was turned away for its stale digest, so it doesn't count as a write. That
  // makes the single record expected below the one of the real write.
  EXPECT_TRUE(audits("sftp.compare.write").empty());

  Json w = ok("diff:write", {remote(path), "two", Json{{"expectSha256", sha256_hex("one")}}});
  EXPECT_EQ(apitest::read_file(path), "two");
  EXPECT_EQ(mode_of(path), 0604u);
  ASSERT_TRUE(w["backupId"].is_string());
  Json copies = ok("diff:backups", {remote(path)});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]["key"], "remote:s1:" + path.string());
  EXPECT_EQ(copies[0]["label"], "box: " + path.string());
  auto writes = audits("sftp.compare.write");
  ASSERT_EQ(writes.size(), 1u);
  // Unlike the local record, this one has no `ok` field, and it names the connection.
  EXPECT_EQ(*writes[0].fields.detail, (Json{{"path", path.string()}, {"size", 3}, {"backup", true}}));
  EXPECT_EQ(writes[0].fields.conn_id, "c-1");

  // Forced without a copy: the file is not even read.
  const auto reads = audits("sftp.compare.read").size();
  ok("diff:write", {remote(path), "three", Json{{"force", true}, {"backup", false}}});
  // With neither a digest to compare nor a copy to keep, the old content isn't needed, which saves
  // fetching it over the connection.
  EXPECT_EQ(audits("sftp.compare.read").size(), reads);
  EXPECT_EQ(apitest::read_file(path), "three");

  // A new remote file and a restore of the copy.
  const auto fresh = files / "fresh.txt";
  EXPECT_EQ(ok("diff:write", {remote(fresh), "hi", nullptr})["backupId"], nullptr);
  EXPECT_EQ(apitest::read_file(fresh), "hi");
  // `w` is the first write, which replaced "one". The file has since become "three", so this goes
  // back two steps.
  ok("diff:restore", {remote(path), w["backupId"], nullptr});
  EXPECT_EQ(apitest::read_file(path), "one");
  EXPECT_EQ(audits("sftp.compare.restore").size(), 1u);
  EXPECT_FALSE(fs::exists(path.string() + ".varnhelm-part"));

  // Through a link: the link stays and the file it names changes.
  const auto link = files / "link";
  fs::create_symlink(path, link);
  ok("diff:write", {remote(link), "linked", Json{{"backup", false}}});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(apitest::read_file(path), "linked");

  // Closed: nothing is read or written any more.
  service->inner()->close_with("c-1", "user");
  EXPECT_EQ(error_of("diff:write", {remote(path), "x", nullptr}), "The SFTP connection is not ready or was lost.");
  // Refused even though the copies lie in the local data folder: listing them for a remote file
  // still takes a ready connection.
  EXPECT_EQ(error_of("diff:backups", {remote(path)}), "The SFTP connection is not ready or was lost.");
  EXPECT_EQ(apitest::read_file(path), "linked");
}

TEST_F(SftpDiff, ARemoteWriteThatFailsHalfWayLeavesTheOldContent) {
  const auto path = files / "remote.txt";
  apitest::write_file(path, "old");
  std::unique_ptr<orv_sftp::testing::SftpServer> peer;
  {
    // Only the server process keeps the cap.
    FileSizeCap cap(64 * 1024);
    // The server has to start inside the block to inherit the cap, and the pointer lets it outlive
    // the block. By the time of the write this process is free of the cap, so the failure arises
    // on the server's side.
    peer = std::make_unique<orv_sftp::testing::SftpServer>();
  }
  add_remote(*peer);
  // Eight times the server's cap, so the first part is accepted before the rest fails.
  auto r = call("diff:write", {remote(path), std::string(512 * 1024, 'n'), Json{{"backup", false}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Couldn't save: io: ")) << r.error().message;
  EXPECT_EQ(apitest::read_file(path), "old");
  EXPECT_FALSE(fs::exists(path.string() + ".varnhelm-part"));
  EXPECT_TRUE(audits("sftp.compare.write").empty());
}

TEST_F(SftpDiff, KeptCopyChannels) {
  // A kept copy has no copies of its own, so only local and remote sides are accepted here.
  EXPECT_EQ(error_of("diff:backups", {Json{{"kind", "backup"}, {"path", "/x"}, {"id", "ab"}}}), "Invalid file path.");
  EXPECT_EQ(error_of("diff:backups", {remote("/x", "nope")}), "The SFTP connection is not ready or was lost.");
  // A number gets a different answer here than from `diff:read`, which reports it as a connection
  // that isn't ready.
  EXPECT_EQ(error_of("diff:backups", {remote("/x", 3)}), "Invalid file path.");

  const fs::path dir = data / "diff-backups";
  EXPECT_EQ(ok("diff:backupsUsage", {}), (Json{{"count", 0}, {"bytes", 0}, {"dir", dir.string()}}));
  // Asking for the usage is enough to create the folder, so the path in the answer can be opened
  // even before the first copy.
  EXPECT_TRUE(fs::is_directory(dir));

  const auto path = files / "f.txt";
  apitest::write_file(path, "12345");
  ok("diff:write", {local(path), "x", nullptr});
  // Five bytes for the replaced "12345"; the new content "x" isn't counted.
  EXPECT_EQ(ok("diff:backupsUsage", {})["bytes"], 5);
  EXPECT_EQ(ok("diff:backupsClear", {}), 1);
  auto cleared = audits("compare.backups.clear");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(*cleared[0].fields.detail, (Json{{"count", 1}}));
  EXPECT_TRUE(ok("diff:backups", {local(path)}).empty());
}

}  // namespace
