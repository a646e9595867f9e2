// The edit service over OpenSSH's sftp-server on a socket pair: the "remote"
// files are files of the scratch folder, so a test can change the server's
// side behind the service's back. Fake editors are shell scripts started the
// way real editors are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orv-sftp/tests/sftp_peer.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/edit/service.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using apitest::j;
using orv_api::Reply;
using orv_core::Json;

// Uses lstat, so a symbolic link gives its own mode and not that of its target. A file that isn't
// there gives 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Rewrites the file in place, as most editors save.
void overwrite(const fs::path& p, std::string_view bytes) {
  // The stream is closed when the function returns, so the whole content is in the file by then.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs an EditService of its own on top of a real Api, sharing the core and the SFTP part but
// keeping its copies under the scratch root. Events land in sink and audit records in audit, and
// the tests compare both with the files on either side.
class EditService : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(data.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    service = orv_api::edit::EditService::create(api->core(), api->sftp(), root);
  }
  // Sessions are closed while the core and the connections still exist, and the Api is shut down
  // last. The checks cover a SetUp that stopped halfway.
  void TearDown() override {
    if (service) service->close_all();
    service.reset();
    if (api) api->shutdown();
  }

  // A ready connection `id` to the catalogue server "s1" named "box".
  void add_remote(orv_sftp::testing::SftpServer& peer, const std::string& id = "c-1") {
    auto session = peer.open();
    ASSERT_TRUE(session) << session.error().display();
    auto conn = std::make_shared<orv_api::sftp::Conn>(std::nullopt, j(R"({"id":"s1","name":"box"})"), "main", false);
    {
      // The connection is filled in under its lock and put in the table only after this block has
      // released it. The service therefore can't find one that is half set up.
      auto in = conn->inner.lock();
      in->audit = orv_sftp::remote::AuditCtx{id, j(R"({"id":"s1"})"), j(R"({"username":"t"})")};
      in->session = *session;
      in->fs = orv_sftp::fs::over_session(*session);
      in->ready_at = orv_api::sftp::Clock::now();
      in->state = orv_api::sftp::ConnState::ready;
    }
    api->sftp()->inner()->conns->insert(id, conn);
  }
  // Takes the connection out of the table while its server keeps running, which the service sees
  // as a lost connection.
  void drop_remote(const std::string& id = "c-1") { api->sftp()->inner()->conns->remove(id); }

  // The outer result says whether the service knows the channel at all, the inner one whether the
  // call succeeded. An unknown channel is turned into a failed reply so that the callers below
  // have something to look at.
  Reply call(std::string_view channel, std::vector<Json> args) {
    orv_api::Args a(channel, args);
    auto r = service->call(channel, a);
    EXPECT_TRUE(r.has_value()) << channel << " not claimed";
    return r ? std::move(*r) : Reply(std::unexpected(orv_api::ApiError::failed("unclaimed")));
  }
  // For calls that must succeed. A failure is recorded with its message and an empty value is
  // returned, so the test goes on.
  Json ok(std::string_view channel, std::vector<Json> args) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r.has_value()) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // The counterpart of ok: the call must fail, and its message is the result. An unexpected
  // success gives an empty string.
  std::string error_of(std::string_view channel, std::vector<Json> args) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r.has_value()) << channel << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().message;
  }

  // Opened without starting anything: "@os" for a file that is not runnable.
  Json open(const fs::path& remote, const std::string& id = "c-1", Json program = "@os") {
    return ok("edit:open", {id, remote.string(), Json{{"program", program}}});
  }

  // Collects the reports so far in the order they were sent. Each must be addressed to no
  // particular window, so that all windows get it.
  std::vector<Json> changes() const {
    std::vector<Json> out;
    for (auto& e : sink->named("edit:changed")) {
      EXPECT_FALSE(e.window) << "sent to one window only";
      out.push_back(e.args.at(0));
    }
    return out;
  }
  // Waits for at least n reports. Tests that must rule out extra ones compare the exact number
  // afterwards.
  bool changes_reach(std::size_t n) const {
    return test_support::eventually([&] { return changes().size() >= n; }, std::chrono::seconds(20));
  }
  std::vector<apitest::Record> audits(std::string_view name) const { return audit->named(name); }

  // The script gets the path of the local copy as its first argument.
  fs::path script(std::string_view name, std::string_view body) {
    const fs::path p = files / "bin" / std::string(name);
    apitest::write_file(p, "#!/bin/sh\n" + std::string(body));
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // Three separate folders: the Api's own data, the files that play the server's side, and the
  // local copies.
  apitest::TempDir data{"edit-data"};
  apitest::TempDir files{"edit-files"};
  apitest::TempDir cache{"edit-cache"};
  // Needs cache to be declared before it. The Api and the service come after the folders, so they
  // are destroyed first.
  const fs::path root = cache / "varnhelm" / "edit";
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<orv_api::edit::EditService> service;
};

TEST_F(EditService, OpenWatchUploadAndClose) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const fs::path remote = files / "srv" / "app.conf";
  apitest::write_file(remote, "v1");
  ::chmod(remote.c_str(), 0600);

  Json opened = open(remote);
  ASSERT_TRUE(opened["editId"].is_string());
  const std::string id = opened["editId"];
  ASSERT_EQ(id.size(), 36u);
  // The folder is the server's name followed by the first eight characters of the edit id, so two
  // open files of the same name don't share a copy.
  const fs::path copy = root / "box" / id.substr(0, 8) / "app.conf";
  EXPECT_EQ(opened, (Json{{"editId", id}, {"localPath", copy.string()}, {"program", nullptr}, {"serverName", "box"}}));
  EXPECT_EQ(apitest::read_file(copy), "v1");
  // Only the owner can read the copy or enter its folder.
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
  ASSERT_EQ(audits("edit.open").size(), 1u);
  const auto rec = audits("edit.open")[0];
  EXPECT_EQ(rec.fields.conn_id, "c-1");
  EXPECT_EQ(*rec.fields.detail,
            (Json{{"remotePath", remote.string()}, {"localPath", copy.string()}, {"size", 2}, {"program", nullptr}}));
  EXPECT_EQ(ok("edit:list", {}), Json::array({Json{{"editId", id},
                                                   {"sftpId", "c-1"},
                                                   {"serverName", "box"},
                                                   {"remotePath", remote.string()},
                                                   {"localPath", copy.string()},
                                                   {"dirty", false}}}));

  // Goes from 2 bytes to 9, a change that shows in the size alone.
  overwrite(copy, "v2 longer");
  ASSERT_TRUE(changes_reach(1));
  Json change = changes()[0];
  // A report holds four states: the copy as downloaded, the copy as saved, the server's file when
  // opened and the server's file now. The last two are equal here, so serverChanged is false.
  const auto downloaded = change["downloaded"];
  EXPECT_EQ(downloaded["size"], 2);
  EXPECT_EQ(change["saved"]["size"], 9);
  EXPECT_EQ(change["opened"]["size"], 2);
  EXPECT_EQ(change["serverNow"], change["opened"]);
  EXPECT_EQ(change["serverChanged"], false);
  EXPECT_EQ(change["editId"], id);
  EXPECT_EQ(change["sftpId"], "c-1");
  EXPECT_EQ(change["localPath"], copy.string());
  ASSERT_EQ(audits("edit.saved").size(), 1u);
  EXPECT_EQ(*audits("edit.saved")[0].fields.detail,
            (Json{{"remotePath", remote.string()}, {"size", 9}, {"serverChanged", false}}));
  // The first argument limits the list to one connection. The save makes the session dirty until
  // it is uploaded.
  EXPECT_EQ(ok("edit:list", {"c-1"})[0]["dirty"], true);

  Json up = ok("edit:upload", {id});
  EXPECT_EQ(up["ok"], true);
  EXPECT_EQ(up["server"]["size"], 9);
  // The new content goes into a ".varnhelm-part" file beside the target, which is then put in its
  // place. The mode of the old file has to survive that, and the partial file must be gone.
  EXPECT_EQ(apitest::read_file(remote), "v2 longer");
  EXPECT_EQ(mode_of(remote), 0600u);
  EXPECT_FALSE(fs::exists(remote.string() + ".varnhelm-part"));
  ASSERT_EQ(audits("edit.upload").size(), 1u);
  EXPECT_EQ(audits("edit.upload")[0].level, orv_core::audit::Level::Info);
  EXPECT_EQ(*audits("edit.upload")[0].fields.detail, (Json{{"remotePath", remote.string()},
                                                           {"localPath", copy.string()},
                                                           {"size", 9},
                                                           {"serverChanged", false},
                                                           {"ok", true}}));
  EXPECT_EQ(ok("edit:list", {})[0]["dirty"], false);

  // A later save is reported against the uploaded state.
  overwrite(copy, "v3");
  ASSERT_TRUE(changes_reach(2));
  EXPECT_EQ(changes()[1]["downloaded"]["size"], 9);
  EXPECT_EQ(changes()[1]["opened"], up["server"]);
  // Uploaded once more so that the session is clean; closing it would otherwise answer pending.
  ok("edit:upload", {id});

  EXPECT_EQ(ok("edit:close", {id}), (Json{{"closed", true}, {"pending", false}}));
  // Only the folder of this session goes. The one for the server stays, since other sessions may
  // use it.
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_TRUE(fs::exists(root / "box"));
  EXPECT_EQ(*audits("edit.close")[0].fields.detail, (Json{{"remotePath", remote.string()}, {"discarded", false}}));
  EXPECT_EQ(ok("edit:list", {}), Json::array());
}

TEST_F(EditService, AnEditorsQuickSavesGiveOneReport) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  // Checks are 500 ms apart, so saves closer than that always differ between
  // two checks. The editor notes the time around each save; an attempt that a
  // busy machine spread wider proves nothing and is made again.
  for (int attempt = 0;; ++attempt) {
    // Gives up after ten tries without a failure, because the timing depends on the machine and
    // not on the service.
    if (attempt == 10) GTEST_SKIP() << "the machine never let three saves come within the check interval";
    const std::string n = std::to_string(attempt);
    const fs::path remote = files / ("notes" + n + ".txt");
    const fs::path times = files / ("save-times" + n);
    apitest::write_file(remote, "0");
    // Three saves 0.1 s apart, each a different length.
    const std::string stamp = "date +%s%N >> '" + times.string() + "'; ";
    // Appends one byte per save and notes the time before and after it, which makes six stamps in
    // all.
    const fs::path editor = script("quicksaves" + n, "for i in 1 2 3; do " + stamp + "printf x >> \"$1\"; " + stamp +
                                                         "sleep 0.1; done\n");
    Json opened = open(remote, "c-1", editor.string());
    EXPECT_EQ(opened["program"], editor.string());
    const std::string id = opened["editId"];
    std::vector<long long> at;  // before and after each save, in ns
    ASSERT_TRUE(test_support::eventually(
        [&] {
          // The check runs again and again over the whole file, so the stamps of the round before
          // are dropped first.
          at.clear();
          std::istringstream lines(apitest::read_file(times));
          for (long long t = 0; lines >> t;) at.push_back(t);
          return at.size() == 6;
        },
        std::chrono::seconds(20)));
    // From before one save to after the next.
    if (at[3] - at[0] >= 500'000'000 || at[5] - at[2] >= 500'000'000) {
      // Closed with force, because the editor's saves were never uploaded and a plain close would
      // be refused.
      ok("edit:close", {id, true});
      continue;
    }
    // Filters by edit id, since the sink still holds the reports of earlier attempts.
    const auto mine = [&] {
      std::vector<Json> out;
      for (auto& change : changes())
        if (change["editId"] == id) out.push_back(change);
      return out;
    };
    const auto reach = [&](std::size_t count) {
      return test_support::eventually([&] { return mine().size() >= count; }, std::chrono::seconds(20));
    };
    ASSERT_TRUE(reach(1));
    // The one byte downloaded plus three appended, so the report describes the state after the
    // last save.
    EXPECT_EQ(mine()[0]["saved"]["size"], 4);

    // A save of our own after the editor's: had the editor's saves given more
    // than one report, they would all come before this one.
    overwrite(opened["localPath"].get<std::string>(), "final!");
    ASSERT_TRUE(reach(2));
    // Exactly two: one for the editor's three saves and one for the save above.
    ASSERT_EQ(mine().size(), 2u);
    EXPECT_EQ(mine()[1]["saved"]["size"], 6);
    break;
  }
}

TEST_F(EditService, RestoredTimesAreQuietAndRenameSavesAreSeen) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const fs::path remote = files / "hosts";
  apitest::write_file(remote, "ab");
  const fs::path done = files / "tool-done";
  // Same length, then the old time stamp put back.
  const fs::path tool = script("restorer", "touch -r \"$1\" \"" + (files / "ref").string() + "\"\nprintf XY > \"$1\"\n" +
                                               "touch -r \"" + (files / "ref").string() + "\" \"$1\"\ntouch \"" +
                                               done.string() + "\"\n");
  Json opened = open(remote, "c-1", tool.string());
  const fs::path copy = opened["localPath"].get<std::string>();
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(done); }, std::chrono::seconds(20)));
  // Shows that the tool really changed the content, or the silence would prove nothing.
  EXPECT_EQ(apitest::read_file(copy), "XY");

  // A save by rename, as many editors do: a new file moved over the copy.
  const fs::path temp = copy.parent_path() / ".hosts.swp";
  apitest::write_file(temp, "renamed");
  // The path now leads to a different file, so watching has to go by the path and not by the file
  // first opened.
  fs::rename(temp, copy);
  ASSERT_TRUE(changes_reach(1));
  // A count of one also shows that the restored save was not reported; size 7 belongs to the
  // renamed file.
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0]["saved"]["size"], 7);
}

TEST_F(EditService, UploadOverAChangedOrRemovedServerFile) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const fs::path changed = files / "changed.txt";
  const fs::path removed = files / "removed.txt";
  apitest::write_file(changed, "one");
  apitest::write_file(removed, "one");
  ::chmod(removed.c_str(), 0600);
  Json a = open(changed);
  Json b = open(removed);

  // The server's file is changed before the local save, so the report for that save must already
  // tell of it. Its new length is 14.
  apitest::write_file(changed, "someone else's");
  overwrite(a["localPath"].get<std::string>(), "mine!");
  ASSERT_TRUE(changes_reach(1));
  Json event = changes()[0];
  EXPECT_EQ(event["serverChanged"], true);
  EXPECT_EQ(event["serverNow"]["size"], 14);
  // A changed server file doesn't stop the upload. The report is the warning, and the audit record
  // keeps the fact that the other change was overwritten.
  EXPECT_TRUE(ok("edit:upload", {a["editId"]})["ok"]);
  EXPECT_EQ(apitest::read_file(changed), "mine!");
  EXPECT_EQ(audits("edit.upload").back().fields.detail->at("serverChanged"), true);

  fs::remove(removed);
  overwrite(b["localPath"].get<std::string>(), "again");
  ASSERT_TRUE(changes_reach(2));
  // A file that is gone has no present state and is not counted as changed, so a client must look
  // at serverNow to notice it.
  EXPECT_EQ(changes()[1]["serverNow"], nullptr);
  EXPECT_EQ(changes()[1]["serverChanged"], false);
  EXPECT_TRUE(ok("edit:upload", {b["editId"]})["ok"]);
  EXPECT_EQ(apitest::read_file(removed), "again");
  // The old mode of 0600 went with the removed file, so the upload creates a new file that doesn't
  // take it over.
  EXPECT_EQ(mode_of(removed), 0644u);
}

TEST_F(EditService, UploadWithoutPosixRenameKeepsTheMode) {
  // This option makes the server refuse the rename that replaces an existing file in one step. A
  // plain SFTP rename fails on OpenSSH when the target exists, so the upload has to get there
  // another way.
  orv_sftp::testing::SftpServer peer({"-P", "posix-rename"});
  add_remote(peer);
  const fs::path dir = files / "srv";
  const fs::path remote = dir / "app.conf";
  apitest::write_file(remote, "old");
  ::chmod(remote.c_str(), 0640);
  Json opened = open(remote);
  overwrite(opened["localPath"].get<std::string>(), "new content");
  // No report is awaited: an upload sends the copy as it is at that moment, whether or not the
  // save was noticed yet.
  Json up = ok("edit:upload", {opened["editId"]});
  EXPECT_EQ(up["ok"], true);
  EXPECT_EQ(apitest::read_file(remote), "new content");
  EXPECT_EQ(mode_of(remote), 0640u);
  std::vector<std::string> left;
  // Lists the whole folder, so a leftover partial or set-aside file of whatever name would show.
  for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"app.conf"});
}

TEST_F(EditService, AFailedUploadChangesNothingAndCanBeRetried) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const fs::path dir = files / "gone";
  const fs::path remote = dir / "f.txt";
  apitest::write_file(remote, "1");
  Json opened = open(remote);
  const std::string id = opened["editId"];
  overwrite(opened["localPath"].get<std::string>(), "22");
  ASSERT_TRUE(changes_reach(1));

  // With the folder gone, there is nowhere on the server to create even the partial file.
  fs::remove_all(dir);
  const std::string error = error_of("edit:upload", {id});
  EXPECT_TRUE(error.starts_with("Couldn't upload to the server: ")) << error;
  ASSERT_EQ(audits("edit.upload").size(), 1u);
  const auto rec = audits("edit.upload")[0];
  EXPECT_EQ(rec.level, orv_core::audit::Level::Error);
  EXPECT_EQ(rec.fields.detail->at("ok"), false);
  EXPECT_FALSE(rec.fields.detail->at("error").get<std::string>().empty());
  // The session stays dirty after the failure, so a plain close can't throw the unsent content
  // away.
  EXPECT_EQ(ok("edit:list", {})[0]["dirty"], true);

  fs::create_directories(dir);
  // The same session works again once the folder is back, without opening the file anew.
  EXPECT_EQ(ok("edit:upload", {id})["ok"], true);
  EXPECT_EQ(apitest::read_file(remote), "22");
}

TEST_F(EditService, TwoUploadsOfOneSessionTakeTurns) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const fs::path remote = files / "big.dat";
  apitest::write_file(remote, "x");
  Json opened = open(remote);
  // At 8 MiB an upload takes long enough for the two to overlap if they didn't wait for each
  // other.
  std::string content(8 << 20, '\0');
  // The pattern repeats every 23 bytes, which doesn't fit power-of-two block sizes, so a block in
  // the wrong place shows up. Byte 32768 is "q", for example, as 32768 % 23 is 16, while byte 0 is
  // "a".
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  overwrite(opened["localPath"].get<std::string>(), content);

  // Sharing one partial file, two uploads at once would cut each other's
  // file or lose it to the other's rename.
  Reply first;
  Reply second;
  std::thread t1([&] { first = call("edit:upload", {opened["editId"]}); });
  std::thread t2([&] { second = call("edit:upload", {opened["editId"]}); });
  t1.join();
  t2.join();
  // Both must succeed: the second upload waits for its turn and is not refused.
  EXPECT_TRUE(first) << first.error().message;
  EXPECT_TRUE(second) << second.error().message;
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of text.
  EXPECT_TRUE(apitest::read_file(remote) == content);
  EXPECT_FALSE(fs::exists(remote.string() + ".varnhelm-part"));
}

TEST_F(EditService, DeletedCopiesAndLostConnections) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  const fs::path remote = files / "f.txt";
  apitest::write_file(remote, "1");
  Json opened = open(remote);
  const std::string id = opened["editId"];
  const fs::path copy = opened["localPath"].get<std::string>();

  fs::remove(copy);
  // The upload needs the copy itself, but the session outlives its absence and can go on when the
  // file returns.
  EXPECT_EQ(error_of("edit:upload", {id}), "The temporary file is missing.");
  overwrite(copy, "back");  // reported once it exists again
  ASSERT_TRUE(changes_reach(1));
  EXPECT_EQ(changes().size(), 1u);
  const auto saved_before = audits("edit.saved").size();

  drop_remote();
  // Watching is local, so the save is still reported. The server can't be asked, hence serverNow
  // is null and serverChanged false, the same answer as for a removed file.
  overwrite(copy, "offline");
  ASSERT_TRUE(changes_reach(2));
  EXPECT_EQ(changes()[1]["serverNow"], nullptr);
  EXPECT_EQ(changes()[1]["serverChanged"], false);
  EXPECT_EQ(audits("edit.saved").size(), saved_before);  // no connection: nothing to write through
  EXPECT_EQ(error_of("edit:upload", {id}),
            "The SFTP connection is not ready or was lost. Reconnect and try again.");
}

TEST_F(EditService, IgnoreCloseListAndExit) {
  // Two connections to the same server entry, so a session has to be told apart by its connection
  // id and not by the server's name.
  orv_sftp::testing::SftpServer peer1;
  orv_sftp::testing::SftpServer peer2;
  add_remote(peer1, "c-1");
  add_remote(peer2, "c-2");
  for (auto name : {"a", "b", "c"}) apitest::write_file(files / name, name);
  Json a = open(files / "a", "c-1");
  Json b = open(files / "b", "c-2");
  Json c = open(files / "c", "c-1");
  const fs::path folder_b = fs::path(b["localPath"].get<std::string>()).parent_path();
  const fs::path folder_c = fs::path(c["localPath"].get<std::string>()).parent_path();

  EXPECT_EQ(ok("edit:list", {"c-2"}).size(), 1u);
  EXPECT_EQ(ok("edit:list", {"c-9"}), Json::array());
  // A filter that is not a string is ignored and all three sessions are listed, whereas an unknown
  // id on the line above gives an empty list.
  EXPECT_EQ(ok("edit:list", {5}).size(), 3u);

  // Ignoring a session that never changed still makes it dirty, even
  // without its copy.
  fs::remove(a["localPath"].get<std::string>());
  EXPECT_EQ(ok("edit:ignore", {a["editId"]}), nullptr);
  EXPECT_EQ(*audits("edit.ignore")[0].fields.detail, (Json{{"remotePath", (files / "a").string()}}));
  // Only the boolean true discards changes. Values that merely look true, such as "true" or 1,
  // must not cost the user their edits.
  for (Json force : {Json(false), Json("true"), Json(1), Json(nullptr)}) {
    EXPECT_EQ(ok("edit:close", {a["editId"], force}), (Json{{"closed", false}, {"pending", true}})) << force;
  }
  // A close that was held back leaves no record, so an "edit.close" entry stands for a session
  // that really ended.
  EXPECT_TRUE(audits("edit.close").empty());
  EXPECT_EQ(ok("edit:close", {a["editId"], true}), (Json{{"closed", true}, {"pending", false}}));
  EXPECT_EQ(audits("edit.close")[0].fields.detail->at("discarded"), true);

  // The id of a session already closed is treated like one that never existed, and an empty or
  // null id gets the same answer.
  for (Json unknown : {Json(a["editId"]), Json(""), Json(nullptr)}) {
    for (auto channel : {"edit:upload", "edit:ignore", "edit:close"}) {
      EXPECT_EQ(error_of(channel, {unknown}), "The open file was not found. Open it again.") << channel;
    }
  }

  // At exit the folder of a session with changes not uploaded stays.
  ok("edit:ignore", {b["editId"]});
  service->close_all();
  EXPECT_EQ(ok("edit:list", {}), Json::array());
  EXPECT_TRUE(fs::exists(folder_b / "b"));
  EXPECT_FALSE(fs::exists(folder_c));
}

TEST_F(EditService, OpenRefusalsLeaveNothingBehind) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer);
  fs::create_directories(files / "dir");
  const fs::path big = files / "big";
  {
    std::ofstream out(big);
  }
  // One byte over the limit, as 100 * 1024 * 1024 is 104,857,600. Growing the file this way writes
  // no content, so the test stays quick.
  fs::resize_file(big, 104'857'601);

  const std::string not_ready = "The SFTP connection is not ready or was lost. Reconnect and try again.";
  // The connection is looked at first, so a call without arguments complains about it and not
  // about the path.
  EXPECT_EQ(error_of("edit:open", {}), not_ready);
  EXPECT_EQ(error_of("edit:open", {"c-9", "/etc/hosts"}), not_ready);
  // The path must be absolute, and its last part must do as a local file name, which rules out an
  // empty one, ".." and a colon. The last two cases are refused for what the server's file is: a
  // folder, or too large.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "The path is not valid."},
      {"etc/hosts", "The path is not valid."},
      {"/", "A file with this name can't be downloaded to the temporary folder."},
      {"/srv/", "A file with this name can't be downloaded to the temporary folder."},
      {"/srv/..", "A file with this name can't be downloaded to the temporary folder."},
      {"/srv/a:b", "A file with this name can't be downloaded to the temporary folder."},
      {(files / "dir").string(), "A folder can't be opened for editing."},
      {big.string(), "A file over 100 MB can't be opened for editing. Download it and edit it locally."},
  };
  for (auto& c : cases) EXPECT_EQ(error_of("edit:open", {"c-1", c.path, Json{{"program", "@os"}}}), c.message) << c.path;
  EXPECT_FALSE(error_of("edit:open", {"c-1", (files / "missing").string()}).empty());

  // The program choice asks first: nothing is made or written.
  apitest::write_file(files / "plain.txt", "x");
  // With no program given and no rule stored, the answer is a question instead of a session. The
  // service adds the server's name to it.
  Json question = ok("edit:open", {"c-1", (files / "plain.txt").string(), Json::object()});
  EXPECT_EQ(question["needProgram"], true);
  EXPECT_EQ(question["serverName"], "box");

  // An editor that cannot start: the open record stays, the session goes.
  const std::string missing_editor = (files / "no-such-editor").string();
  // The program is found missing only when it is started, after the copy was made. The failure
  // must therefore take back both the session and its folder.
  auto r = call("edit:open", {"c-1", (files / "plain.txt").string(), Json{{"program", missing_editor}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "editor_program");
  EXPECT_EQ(r.error().message, "Couldn't find the editor program: " + missing_editor);
  // The only open recorded in this test, as the refusals and the question before it stop too early
  // to leave one.
  EXPECT_EQ(audits("edit.open").size(), 1u);
  EXPECT_EQ(ok("edit:list", {}), Json::array());
  // Counts the folders one level below those of the servers. An empty server folder may remain, a
  // session folder may not.
  std::size_t session_folders = 0;
  if (fs::exists(root)) {
    for (auto& server : fs::directory_iterator(root)) {
      for ([[maybe_unused]] auto& s : fs::directory_iterator(server.path())) ++session_folders;
    }
  }
  EXPECT_EQ(session_folders, 0u);
  EXPECT_TRUE(changes().empty());
}

TEST_F(EditService, LocalFilesOpenInPlace) {
  const fs::path file = files / "local.txt";
  apitest::write_file(file, "x");
  // A relative path is refused, and so is a call with no path at all.
  EXPECT_EQ(error_of("edit:openLocal", {"rel/local.txt"}), "An absolute path is required.");
  EXPECT_EQ(error_of("edit:openLocal", {}), "An absolute path is required.");
  EXPECT_EQ(error_of("edit:openLocal", {files.path().string()}), "A folder can't be edited.");
  EXPECT_TRUE(error_of("edit:openLocal", {(files / "missing").string()}).starts_with("Couldn't open the file: "));

  // The answer names the file itself: no copy is made, and no SFTP connection is needed, as none
  // was added in this test.
  EXPECT_EQ(ok("edit:openLocal", {file.string(), Json{{"program", "@os"}}}),
            (Json{{"localPath", file.string()}, {"program", nullptr}}));
  ASSERT_EQ(audits("edit.openLocal").size(), 1u);
  EXPECT_EQ(*audits("edit.openLocal")[0].fields.detail, (Json{{"path", file.string()}, {"program", nullptr}}));
  EXPECT_FALSE(audits("edit.openLocal")[0].fields.conn_id);
  // A local file gets no session, because saving it already puts the content where it belongs.
  EXPECT_EQ(ok("edit:list", {}), Json::array());

  // The back end routes the channels to its own edit service.
  ASSERT_TRUE(api->edit());
  auto routed = api->call("edit:list", {});
  ASSERT_TRUE(routed) << routed.error().message;
  EXPECT_EQ(*routed, Json::array());
}

}  // namespace
