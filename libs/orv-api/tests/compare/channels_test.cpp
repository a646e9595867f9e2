// The compare channels through the whole back end: local trees in scratch
// folders, a remote side over OpenSSH's sftp-server on a socket pair, and
// long runs made of large sparse files whose digests take far longer than
// any test waits, so that a run stays registered until it is cancelled.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "orv-sftp/tests/sftp_peer.hpp"
#include "orv_api/api.hpp"
#include "orv_api/compare.hpp"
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

// The English text, which matches because SetUp fixes the language.
constexpr const char* kCancelled = "The comparison was canceled.";

// A file of `size` bytes that takes no space: reading it takes long.
void sparse(const fs::path& p, std::uint64_t size) {
  // ftruncate stretches the empty file with a hole that reads as zeros. The asserts leave only
  // this helper, not the calling test, and need it to return void.
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// One side of a comparison in the form compare:run takes it.
Json local(const fs::path& p) { return Json{{"kind", "local"}, {"path", p.string()}}; }

// A whole back end per test, with events and audit records kept in memory where the tests can read
// them. Short comparisons are called directly. Long ones run on a thread of their own through
// start_long and have to be ended before their future goes away.
class CompareChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(data.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override {
    // The check is needed because a test may have shut the back end down and dropped it already.
    if (api) api->shutdown();
  }

  Reply call(std::string_view channel, std::vector<Json> args) { return api->call(channel, std::move(args)); }
  // For calls that should succeed. A refusal is recorded as a failure with its message and null is
  // returned, so the test itself runs on.
  Json ok(std::string_view channel, std::vector<Json> args) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r.has_value()) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // For comparisons that should be turned down. The error must carry finished text and no message
  // key. An unexpected answer gives an empty string, which then fails the caller's comparison as
  // well.
  std::string refusal(std::vector<Json> args) {
    auto r = call("compare:run", std::move(args));
    EXPECT_FALSE(r.has_value()) << "answered " << (r ? r->dump() : "");
    if (r) return {};
    EXPECT_EQ(r.error().code, "failed");
    EXPECT_FALSE(r.error().message_key);
    return r.error().message;
  }

  // A comparison that hashes two 64 GiB files of zeros on a worker; it is
  // registered and hashing once its first hash progress arrives.
  std::future<Reply> start_long(const std::string& id) {
    // The id is part of the path, so several long runs can exist side by side.
    const fs::path l = files / id / "l";
    const fs::path r = files / id / "r";
    sparse(l / "big", kBig);
    sparse(r / "big", kBig);
    // The call returns only when the comparison ends, so it needs its own thread. The id and paths
    // are captured by value because the lambda outlives this function. A future from std::async
    // waits in its destructor, so a run nobody cancels would hold the test until the hashing is
    // done.
    auto run = std::async(std::launch::async, [this, id, l, r] {
      // The hash limit equals the file size, which still counts as within the limit.
      return call("compare:run", {id, local(l), local(r), Json{{"verifyContent", true}, {"hashMaxBytes", kBig}}});
    });
    // An EXPECT, since a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(test_support::eventually([&] { return hashing(id); }, std::chrono::seconds(30)));
    return run;
  }
  // Several runs share one sink, so the first argument, the run id, tells them apart. The sink
  // keeps old events, so each long run in a test needs an id of its own; a reused one would look
  // as if it were hashing at once.
  bool hashing(const std::string& id) const {
    for (const auto& e : sink->named("compare:hashProgress"))
      if (e.args.at(0) == id) return true;
    return false;
  }
  // Waits for the run to end and takes its answer. The wait is bounded so that a cancel without
  // effect fails here first, and get() empties the future, so this works once per run.
  static void expect_cancelled(std::future<Reply>& run) {
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Reply r = run.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "failed");
    EXPECT_EQ(r.error().message, kCancelled);
  }

  // A ready connection `id` without an SSH connection (so no remote
  // checksum), for the catalogue entry `server`.
  void add_remote(orv_sftp::testing::SftpServer& peer, const std::string& id, Json server) {
    // The session talks to the peer's server process directly. The connection's fields are filled
    // under its lock, and the inner block releases that lock before the connection is registered
    // under the id that compare:run looks up.
    auto session = peer.open();
    ASSERT_TRUE(session) << session.error().display();
    auto conn = std::make_shared<orv_api::sftp::Conn>(std::nullopt, std::move(server), "main", false);
    {
      auto in = conn->inner.lock();
      in->session = *session;
      in->fs = orv_sftp::fs::over_session(*session);
      in->ready_at = orv_api::sftp::Clock::now();
      in->state = orv_api::sftp::ConnState::ready;
    }
    api->sftp()->inner()->conns->insert(id, conn);
  }

  // 64 shifted by 30 bits is 68719476736 bytes. The ULL suffix keeps the shift in 64 bits.
  static constexpr std::uint64_t kBig = 64ULL << 30;

  apitest::TempDir data{"compare-data"};
  apitest::TempDir files{"compare-files"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  // Declared last so that it is destroyed first, while the folders, sink and audit still exist.
  std::shared_ptr<orv_api::Api> api;
};

// Each item as "path:status" in the order of the answer, so the comparisons below also check the
// sorting.
std::vector<std::string> rows(const Json& result) {
  std::vector<std::string> out;
  for (const auto& item : result.at("items"))
    out.push_back(item.at("relPath").get<std::string>() + ":" + item.at("status").get<std::string>());
  return out;
}

TEST_F(CompareChannels, RunComparesTwoLocalTreesAndReportsProgress) {
  const fs::path l = files / "left";
  const fs::path r = files / "right";
  apitest::write_file(l / "only-left.txt", "1");
  apitest::write_file(l / "same.txt", "abc");
  apitest::write_file(r / "same.txt", "abc");
  // Equal length and different text, so only the hash can tell these two apart.
  apitest::write_file(l / "changed.txt", "abc");
  apitest::write_file(r / "changed.txt", "abd");
  // One byte against two: the size already settles this pair.
  apitest::write_file(l / "sub" / "deep.txt", "x");
  apitest::write_file(r / "sub" / "deep.txt", "xy");
  apitest::write_file(r / "only-right.txt", "2");

  Json left = local(l);
  left["label"] = "mine";  // echoed unchanged
  const Json result = ok("compare:run", {"run-1", left, local(r / "."),
                                         Json{{"recursive", true}, {"verifyContent", true}, {"ignore", {" *.bak "}}}});
  EXPECT_EQ(result.at("left"), left);
  // The path comes back as it was given, with the "." still at its end.
  EXPECT_EQ(result.at("right"), local(r / "."));
  // Missing options are filled with defaults and the ignore pattern loses its outer spaces. The
  // request to verify content is not repeated in the answer.
  EXPECT_EQ(result.at("options"),
            j(R"({"recursive":true,"compareMtime":false,"mtimeToleranceSec":2,"ignore":["*.bak"],"maxEntries":50000})"));
  // A folder present on both sides is "same" even when a file below it differs; the difference
  // shows only in that file's own row.
  EXPECT_EQ(rows(result), (std::vector<std::string>{"changed.txt:contentDiffers", "only-left.txt:leftOnly",
                                                    "only-right.txt:rightOnly", "same.txt:same", "sub:same",
                                                    "sub/deep.txt:different"}));
  EXPECT_EQ(result.at("truncated"), false);
  EXPECT_EQ(result.at("errors"), Json::array());
  EXPECT_TRUE(result.at("durationMs").is_number_integer());

  const auto progress = sink->named("compare:progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& e : progress) {
    EXPECT_FALSE(e.window) << "sent to every window";
    EXPECT_EQ(e.args.at(0), "run-1");
    EXPECT_TRUE(e.args.at(1).is_number_unsigned());
  }
  const auto hashes = sink->named("compare:hashProgress");
  ASSERT_FALSE(hashes.empty());
  // Only same.txt and changed.txt are hashed, hence the total of 2. The sizes of deep.txt differ,
  // and the one-sided files have no partner.
  EXPECT_EQ(hashes.front().args, (std::vector<Json>{"run-1", 0, 2}));
  EXPECT_EQ(hashes.back().args.at(2), 2);

  const auto records = audit->named("compare.run");
  ASSERT_EQ(records.size(), 1u);
}

TEST_F(CompareChannels, RefusalsAreFailedErrorsWithRenderedTexts) {
  const fs::path l = files / "l";
  fs::create_directories(l);
  EXPECT_EQ(refusal({}), "Invalid request.");
  EXPECT_EQ(refusal({5, local(l), local(l)}), "Invalid request.");
  EXPECT_EQ(refusal({"r", local(l)}), "Invalid comparison path.");
  // An unknown connection id gives the same text as a connection that was lost.
  EXPECT_EQ(refusal({"r", local(l), Json{{"kind", "remote"}, {"sftpId", "nope"}, {"path", "/x"}}}),
            "The SFTP connection is not ready or was lost.");
  EXPECT_EQ(refusal({"r", Json{{"kind", "local"}, {"path", "rel/x"}}, local(l)}),
            "A local path must be an absolute path.");
  // A refused run registers nothing: the id is free at once.
  EXPECT_TRUE(call("compare:run", {"r", local(l), local(l)}).has_value());
  // Three arguments: the options read as null, i.e. defaults.
  const Json three = ok("compare:run", {"r3", local(l), local(l)});
  EXPECT_EQ(three.at("options").at("maxEntries"), 50000);
}

TEST_F(CompareChannels, CancelAnswersNullForAnything) {
  // No argument, a wrong type, an id that is not running, and null with an extra argument. A
  // caller may thus cancel a run that has already ended without handling an error.
  for (const std::vector<Json>& args : {std::vector<Json>{}, std::vector<Json>{5}, std::vector<Json>{"not-running"},
                                        std::vector<Json>{nullptr, "x"}}) {
    const Reply r = call("compare:cancel", args);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
  }
}

TEST_F(CompareChannels, RunIdIsHeldWhileRunningAndFreeAfterCancel) {
  // start_long returns once hashing has begun, so the id is surely taken when the second request
  // comes.
  auto run = start_long("r1");
  const fs::path small = files / "small";
  fs::create_directories(small);
  EXPECT_EQ(refusal({"r1", local(small), local(small)}), "This comparison is already running.");

  // Closing a window for another reason than the exit leaves comparisons alone.
  api->on_window_gone("main", "user");
  EXPECT_EQ(refusal({"r1", local(small), local(small)}), "This comparison is already running.");

  ok("compare:cancel", {"r1"});
  expect_cancelled(run);
  const auto records = audit->named("compare.run");
  // The two refused attempts and the cancelled run leave one record between them.
  ASSERT_EQ(records.size(), 1u);

  // Tried only after the first run has answered, since the id is held until then.
  EXPECT_TRUE(call("compare:run", {"r1", local(small), local(small)}).has_value());
}

TEST_F(CompareChannels, ExitAndCloseEverythingCancelEveryComparison) {
  // Two at once, to show that leaving the program ends more than one run.
  auto a = start_long("a");
  auto b = start_long("b");
  api->on_window_gone("main", "app-exit");
  expect_cancelled(a);
  expect_cancelled(b);

  auto c = start_long("c");
  // The reason "user" spares comparisons when one window closes, but not when everything is
  // closed.
  api->close_all("user");
  expect_cancelled(c);

  auto d = start_long("d");
  api->shutdown();
  expect_cancelled(d);
  // Keeps TearDown from shutting down a second time.
  api.reset();
}

TEST_F(CompareChannels, RemoteSideOverAnSftpConnection) {
  orv_sftp::testing::SftpServer peer;
  add_remote(peer, "c-1", j(R"({"id":"s1","name":"box","host":"h.example","extra":1})"));
  const fs::path l = files / "l";
  const fs::path r = files / "srv";
  apitest::write_file(l / "a.txt", "same");
  apitest::write_file(r / "a.txt", "same");
  // The two texts have the same length, so the remote file has to be read to see the difference.
  apitest::write_file(l / "b.txt", "left");
  apitest::write_file(r / "b.txt", "rght");

  // The slash at the end must not find its way into the relative paths of the rows.
  const Json remote{{"kind", "remote"}, {"sftpId", "c-1"}, {"path", r.string() + "/"}};
  const Json result = ok("compare:run", {"rr", local(l), remote, Json{{"verifyContent", true}}});
  // Without an SSH connection the remote files are streamed and hashed here.
  EXPECT_EQ(rows(result), (std::vector<std::string>{"a.txt:same", "b.txt:contentDiffers"}));

  const auto records = audit->named("compare.run");
  ASSERT_EQ(records.size(), 1u);
  const std::string detail = records.front().fields.detail ? records.front().fields.detail->dump() : "";
  // The audit keeps four fields of the server: "extra" is dropped, and the port missing from the
  // entry is written as null.
  EXPECT_NE(detail.find(R"("server":{"id":"s1","name":"box","host":"h.example","port":null})"), std::string::npos)
      << detail;

  // Removing the connection frees the id "c-1" for the last check. It also takes it out of the
  // registry before the local peer is destroyed, which happens ahead of TearDown.
  api->sftp()->inner()->conns->remove("c-1");
  EXPECT_EQ(refusal({"rr", local(l), remote}), "The SFTP connection is not ready or was lost.");
}

}  // namespace
