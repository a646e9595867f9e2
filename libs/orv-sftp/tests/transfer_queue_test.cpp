// The transfer queue on in-memory file systems: job records, request checks,
// batches, the pump's limit, pause, cancel, retry, closed connections, and
// throttled publication and speed on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_sftp/transfer_request.hpp"
#include "test_support/scratch.hpp"
#include "transfer_fakes.hpp"

namespace orv_sftp::transfers {
namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using orv_core::jsjson::to_js_compact;
using testing::FakeClock;
using testing::FakeHost;
using testing::ManualScheduler;
using testing::MemoryFs;
using testing::wait_until;
using testing::planned;

// Renders the message in whatever language is set at the time of the call, so an expected text has
// to be built after set_language. The fixture sets "en" before each test body runs.
std::string text(const char* key) { return orv_i18n::Msg(key).render(); }

TEST(TransferQueueRecords, JobJsonKeepsOrderAndLeavesOutAbsentKeys) {
  orv_i18n::set_language("en");
  TransferJob upload;
  upload.id = "j1";
  upload.batch_id = "b1";
  upload.requested_at = 1700000000000;
  upload.sftp_id = "s1";
  upload.server_name = "box";
  upload.local_path = "/home/u/a.txt";
  upload.remote_path = "/srv/a.txt";
  upload.size = 5;
  EXPECT_EQ(to_js_compact(to_json(upload)),
            R"({"id":"j1","batchId":"b1","requestedAt":1700000000000,"sftpId":"s1","direction":"upload",)"
            R"("serverName":"box","localPath":"/home/u/a.txt","remotePath":"/srv/a.txt","size":5,"transferred":0,)"
            R"("state":"queued"})");

  // The relay record checks which keys depend on being set and not on being empty. localPath is
  // still written after clear(), an empty sourceServerName appears as "" because the optional
  // holds a value, and a duration of 0 is written for the same reason. The upload above leaves
  // those optionals unset, so their keys are missing from its text.
  TransferJob relay = upload;
  relay.direction = Direction::relay;
  relay.local_path.clear();
  relay.source_sftp_id = "s2";
  relay.source_server_name = "";
  relay.source_path = "/x/a.txt";
  relay.state = JobState::running;
  relay.speed = 1234.5;
  relay.paused = true;
  relay.finished_at = 1700000000123.0;
  relay.duration_ms = 0;
  relay.error = "why";
  EXPECT_EQ(to_js_compact(to_json(relay)),
            R"({"id":"j1","batchId":"b1","requestedAt":1700000000000,"sftpId":"s1","direction":"relay",)"
            R"("serverName":"box","localPath":"","remotePath":"/srv/a.txt","sourceSftpId":"s2","sourceServerName":"",)"
            R"("sourcePath":"/x/a.txt","size":5,"transferred":0,"state":"running","error":"why","speed":1234.5,)"
            R"("paused":true,"finishedAt":1700000000123,"durationMs":0})");
  EXPECT_EQ(to_js_compact(to_json(std::vector<TransferJob>{})), "[]");

  // The list's text is written without the tree and must be the same text.
  TransferJob odd = relay;
  // These values sit at the edges of JSON and of JavaScript number text: a quote, a backslash,
  // control bytes, multi-byte text and a byte that is not valid UTF-8, then an infinity and an
  // integer above 2^53, which a double rounds to 9007199254740992. At 1e21 JavaScript changes to
  // exponent form. The test does not spell out the expected text; it requires both writers to
  // agree.
  odd.server_name = "b\"o\\x\n\x01 서버 \xff";
  odd.requested_at = -0.5;
  odd.speed = std::numeric_limits<double>::infinity();
  odd.finished_at = 9007199254740993.0;
  odd.duration_ms = 1e21;
  odd.size = std::numeric_limits<std::uint64_t>::max();
  TransferJob done = upload;
  done.state = JobState::done;
  for (const auto& jobs : {std::vector<TransferJob>{}, std::vector<TransferJob>{upload, relay, odd, done}}) {
    std::string written;
    // The return value counts pending jobs. In the longer list upload is queued, relay is running
    // and odd copied relay's running state, which makes 3; done is not counted.
    const std::size_t active = write_json(written, jobs);
    EXPECT_EQ(written, to_js_compact(to_json(jobs)));
    EXPECT_EQ(active, jobs.empty() ? 0u : 3u);
  }

  // Plain texts are copied a word at a time: a byte that needs care is seen
  // wherever it falls, in a whole word or in the tail. Worst-case escapes
  // fill the room a job may take.
  std::vector<TransferJob> names;
  // Seven byte sequences at each position of each length from 1 to 17 give 7 * 153 = 1071 jobs.
  // Length 17 covers two eight-byte words and one tail byte. The two-byte sequence replaces a
  // single 'a', so its path is one byte longer than `length`.
  for (const std::string care : {"\"", "\\", "\x1f", "\x7f", "\xc3\xa9", "\xff", "\n"}) {
    for (std::size_t length = 1; length <= 17; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        TransferJob j = upload;
        j.remote_path = std::string(length, 'a').replace(at, 1, care);
        names.push_back(std::move(j));
      }
    }
  }
  TransferJob controls = upload;
  controls.local_path = std::string(300, '\x01');
  controls.error = std::string(300, '\x02');
  names.push_back(controls);
  // The text already in the string must survive: write_json appends to its output and does not
  // clear it, so a caller that reuses a buffer has to empty it first.
  std::string written = "kept";
  (void)write_json(written, names);
  EXPECT_EQ(written, "kept" + to_js_compact(to_json(names)));
}

TEST(TransferQueueRecords, TargetKeys) {
  using localfs::Platform;
  // Local keys ignore case only where local names do.
  EXPECT_EQ(target_key(Direction::download, "a", "C:\\Dir\\Ä.TXT", "/r", Platform::windows),
            target_key(Direction::download, "b", "c:\\dir\\ä.txt", "/other", Platform::windows));
  EXPECT_NE(target_key(Direction::download, "a", "/home/A.txt", "/r", Platform::posix),
            target_key(Direction::download, "a", "/home/a.txt", "/r", Platform::posix));
  // The key is the letter L, a NUL byte and the path, 1 + 1 + 11 = 13 bytes. The length is passed
  // explicitly because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(target_key(Direction::download, "a", "/home/A.txt", "/r", Platform::posix), std::string("L\0/home/A.txt", 13));
  // Remote keys keep case and belong to their connection.
  EXPECT_NE(target_key(Direction::upload, "a", "", "/R.txt"), target_key(Direction::upload, "a", "", "/r.txt"));
  EXPECT_NE(target_key(Direction::upload, "a", "", "/r.txt"), target_key(Direction::relay, "b", "", "/r.txt"));
  // An upload and a relay that write the same remote path on the same connection must collide, so
  // neither the direction nor the local path may enter a remote key.
  EXPECT_EQ(target_key(Direction::upload, "a", "/l", "/r.txt"), target_key(Direction::relay, "a", "", "/r.txt"));
}

TEST(TransferQueueRecords, WaitsEndOnTheirSignalOrOnCancel) {
  StoppableLock lock;
  std::stop_source none;
  // The main thread keeps this lock while the waiter tries for it, so the waiter can come back
  // only through its stop token. The result is the same whether the stop is requested before or
  // after the waiter begins to wait.
  ASSERT_TRUE(lock.lock(none.get_token()));
  std::stop_source cancel;
  std::thread waiter([&] { EXPECT_FALSE(lock.lock(cancel.get_token())); });
  cancel.request_stop();
  waiter.join();
  lock.unlock();

  PauseGate gate;
  std::stop_source job;
  gate.set(true);
  // wait_change(true, ...) waits for as long as the gate is still paused. It compares the value it
  // was given with the current one, so a set(false) that comes before the thread has begun to wait
  // is not lost and also yields `changed`.
  std::thread resumed([&] { EXPECT_EQ(gate.wait_change(true, job.get_token()), PauseGate::Wait::changed); });
  gate.set(false);
  resumed.join();
  // The gate has to be paused again first; otherwise the wait would return `changed` at once and
  // the cancel would not be tested.
  gate.set(true);
  std::thread cancelled([&] { EXPECT_EQ(gate.wait_change(true, job.get_token()), PauseGate::Wait::cancelled); });
  job.request_stop();
  cancelled.join();
  gate.close();
  // The token of `job` is already stopped and would give `cancelled`, so a fresh one is used to
  // show that close() itself ends the wait, even though the gate was left paused.
  EXPECT_EQ(gate.wait_change(true, std::stop_source().get_token()), PauseGate::Wait::closed);

  PendingAnswer answer;
  std::stop_source asker;
  std::thread late([&] { EXPECT_FALSE(answer.wait(asker.get_token()).has_value()); });
  asker.request_stop();
  late.join();
  // The first answer stands and a later one does not replace it. The answer is also kept for a
  // wait that begins after give(), and the earlier cancelled wait has not spoiled the object for
  // this one.
  answer.give("skip");
  answer.give("overwrite");
  EXPECT_EQ(answer.wait(std::stop_source().get_token()), Json("skip"));
}

// Tests call make() before they touch `queue`, which is null until then. The usual pattern is to
// hold the target's writes, enqueue, wait for the expected number of held writers, act on the
// queue, release the writes and wait for settled(). Because a held writer keeps its job running, a
// test can look at states that would otherwise pass too quickly.
class TransferQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  void TearDown() override {
    // Writers have to be released before the join, since a test that ends early or on purpose with
    // writes held leaves job threads blocked in a write, and join_all() would then wait for them
    // without end. The join comes before the members are destroyed because those threads still use
    // them.
    dst->hold_writes(false);
    scheduler->join_all();
  }

  // With a limit of 0 no job starts, which keeps records as planning made them. The 100 ms is the
  // least time between throttled publications, measured on the fake clock. The target has a server
  // reference and the source has none, which decides whether references show up in audits. A
  // second call connects the current src and dst again and replaces the queue.
  void make(unsigned limit = 3) {
    host->connect("dst", dst, "Target", Json{{"id", "srv-dst"}});
    host->connect("src", src, "Source");
    dst->put_dir("/in");
    queue = std::make_unique<TransferQueue>(host, limit, 100ms, scheduler, clock);
  }

  // Files /s/f1 .. /s/fN of `bytes` bytes each.
  void sources(int count, std::size_t bytes = 10) {
    src->put_dir("/s");
    // The last argument is the modification time in seconds. Jobs carry it in milliseconds, so
    // 1000 here is seen as 1000000 in a job's source_mtime.
    for (int i = 1; i <= count; ++i) src->put_file("/s/f" + std::to_string(i), std::string(bytes, 'x'), 1000);
  }

  static Json relay(std::vector<std::string> from, std::string conflict = "overwrite") {
    return Json{{"sftpId", "dst"}, {"direction", "relay"}, {"sourceSftpId", "src"},
                {"conflict", conflict}, {"sources", from},  {"targetDir", "/in"}};
  }

  // The batch id once its planning has ended, its jobs published and the
  // first started: the planning thread has returned.
  std::string enqueue(const Json& request) {
    // The count of threads spawned so far serves as the number of the planning thread that
    // enqueue() is about to start, so it must be read before the call. If another thread enqueues
    // at the same moment, the number may belong to that one's planning; such a test must also wait
    // with planned().
    const int planning = scheduler->spawned();
    auto id = queue->enqueue(request);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a result that holds a value.
    EXPECT_TRUE(id.has_value()) << id.error();
    if (!id) return {};
    EXPECT_TRUE(wait_until([&] { return scheduler->returned(planning); }));
    return *id;
  }

  // Each call takes a new snapshot, so two calls in one test may see different states while jobs
  // run. Indexes follow the list's current order and shift when jobs in front are removed, which
  // is why tests that remove jobs keep the ids. job() throws on an index past the end.
  std::vector<TransferJob> jobs() { return queue->list(); }
  TransferJob job(std::size_t i) { return jobs().at(i); }
  JobState state(std::size_t i) { return job(i).state; }
  bool all_finished() {
    auto list = jobs();
    // An empty list counts as finished, so this is meaningful only after enqueue() has put the
    // batch's jobs in the list.
    return std::ranges::none_of(list, [](const TransferJob& j) { return is_pending(j.state); });
  }
  // Every job ended and every job thread returned (audits and history sent).
  bool settled() { return all_finished() && scheduler->active() == 0; }
  static int running_in(const Json& update) {
    return static_cast<int>(std::ranges::count_if(update, [](const Json& j) { return j["state"] == "running"; }));
  }
  // Returns a copy made under the queue's lock. The batch inside is reached through a pointer, so
  // a change made through the copy, such as set_all(), acts on the queue's own batch record. The
  // lookup gives null for an unknown id, so the job must still be registered.
  Rt rt(std::size_t i) {
    const std::string id = job(i).id;
    auto guard = queue->shared().lock();
    return *queue->shared().state().rt(id);
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<MemoryFs> src = std::make_shared<MemoryFs>();
  std::shared_ptr<MemoryFs> dst = std::make_shared<MemoryFs>();
  std::unique_ptr<TransferQueue> queue;
};

TEST_F(TransferQueueTest, RequestChecksInOrder) {
  make();
  host->connect("closed", nullptr);
  const Json good = relay({"/s"});
  // Builds a request from the valid one by replacing or removing single fields, so that a refusal
  // can be traced to the fields changed.
  auto with = [&](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json r = good;
    for (const auto& [key, value] : changes) {
      if (value.is_discarded())
        r.erase(key);
      else
        r[key] = value;
    }
    return r;
  };
  // A discarded value marks a key for removal. Null could not do that job, because null is a real
  // value for "items" and is tested as such at the end.
  const Json gone = Json(Json::value_t::discarded);
  struct Case {
    Json request;
    const char* key;
  };
  // A row with two faults shows which check comes first: an unknown sftpId together with the
  // misspelt direction reports notConnected, while the misspelt direction alone reports
  // badDirection. Direction and conflict names are case-sensitive, so "Upload" and "Ask" are
  // refused. A request that is not an object fails at the first check, the connection.
  const std::vector<Case> cases = {
      {Json::array(), "be.sftp.transfer.notConnected"},
      {with({{"sftpId", "nope"}, {"direction", "Upload"}}), "be.sftp.transfer.notConnected"},
      {with({{"direction", "Upload"}}), "be.sftp.transfer.badDirection"},
      {with({{"conflict", gone}}), "be.sftp.transfer.badConflict"},
      {with({{"conflict", "Ask"}}), "be.sftp.transfer.badConflict"},
      {with({{"sourceSftpId", gone}}), "be.sftp.transfer.noSource"},
      {with({{"sourceSftpId", "closed"}}), "be.sftp.transfer.sourceNotConnected"},
      {with({{"items", Json::array()}}), "be.sftp.transfer.noItems"},
      {with({{"items", Json::object()}}), "be.sftp.transfer.noItems"},
      {with({{"sources", Json::array()}}), "be.sftp.transfer.noItems"},
      {with({{"targetDir", "in"}}), "be.sftp.transfer.badTargetDir"},
      {with({{"targetDir", 5}}), "be.sftp.transfer.badTargetDir"},
      {with({{"direction", "download"}, {"targetDir", "C:"}}), "be.sftp.transfer.badTargetDir"},
      {with({{"direction", "download"}, {"targetDir", "rel/dir"}}), "be.sftp.transfer.badTargetDir"},
      {with({{"sources", Json::array({"/s", ""})}}), "be.sftp.badPath"},
  };
  src->put_dir("/s");
  for (const auto& c : cases) {
    auto result = queue->enqueue(c.request);
    ASSERT_FALSE(result.has_value()) << to_js_compact(c.request);
    EXPECT_EQ(result.error(), text(c.key)) << to_js_compact(c.request);
  }
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(host->audits_of("transfer.batch").empty());

  // Items win over sources, so a bad target folder does no harm; items null
  // is the source-list form.
  src->put_file("/s/a", "abc");
  EXPECT_TRUE(queue->enqueue(with({{"items", Json::array({{{"source", "/s/a"}, {"target", "/in/a"}}})},
                                   {"targetDir", 5}}))
                  .has_value());
  EXPECT_TRUE(queue->enqueue(with({{"items", nullptr}})).has_value());
}

TEST_F(TransferQueueTest, DownloadTargetFolderFollowsTheLocalRules) {
  make();
  using localfs::Platform;
  const Json base = {{"sftpId", "dst"}, {"direction", "download"}, {"conflict", "skip"}, {"sources", {"/a"}}};
  // The platform is passed to validate_request, so both sets of rules are tested on whichever
  // system runs the test. On Windows a drive without a folder ("C:") and a rooted path without a
  // drive ("\dir") both depend on a current drive or folder, and both are refused.
  struct Case {
    const char* dir;
    Platform platform;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"C:\\Users\\u", Platform::windows, true},
                                         {"\\\\srv\\share\\d", Platform::windows, true},
                                         {"C:", Platform::windows, false},
                                         {"\\dir", Platform::windows, false},
                                         {"/home/u", Platform::windows, false},
                                         {"/home/u", Platform::posix, true},
                                         {"C:\\Users", Platform::posix, false}}) {
    Json r = base;
    r["targetDir"] = c.dir;
    auto checked = validate_request(*host, r, c.platform);
    EXPECT_EQ(checked.has_value(), c.ok) << c.dir;
    // The second condition keeps error() from being read when a row unexpectedly passes; the
    // EXPECT_EQ above has already reported that failure.
    if (!c.ok && !checked) {
      EXPECT_EQ(checked.error(), text("be.sftp.transfer.badTargetDir"));
    }
  }
}

TEST_F(TransferQueueTest, BatchesMadeAtOnceStandTogether) {
  make(0);
  src->put_dir("/a");
  src->put_dir("/b");
  for (int i = 0; i < 40; ++i) {
    src->put_file("/a/f" + std::to_string(i), "1");
    src->put_file("/b/f" + std::to_string(i), "2");
  }
  std::string batch_a, batch_b;
  std::thread other([&] { batch_b = queue->enqueue(relay({"/b"})).value_or(""); });
  batch_a = enqueue(relay({"/a"}));
  other.join();
  ASSERT_TRUE(planned(*queue));
  auto list = jobs();
  ASSERT_EQ(list.size(), 80u);
  int changes = 0;
  // Counts the places where neighbouring jobs belong to different batches. Two unbroken blocks of
  // 40 jobs give exactly 1; any interleaving gives more. Which batch comes first is left open.
  for (std::size_t i = 1; i < list.size(); ++i) changes += list[i].batch_id != list[i - 1].batch_id;
  EXPECT_EQ(changes, 1);
  EXPECT_NE(batch_a, batch_b);
}

TEST_F(TransferQueueTest, RelayBatchMakesJobsAndAuditsTheRequest) {
  make(0);  // nothing starts, so the records stay as made
  // The source is connected again with a server reference so that the audit has a sourceRef to
  // report; make() connects it without one.
  host->connect("src", src, "Source", Json{{"id", "srv-src"}});
  sources(2, 7);
  src->put_dir("/s/empty");
  const std::string batch = enqueue(relay({"/s"}));

  auto list = jobs();
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& j : list) {
    EXPECT_EQ(j.batch_id, batch);
    EXPECT_EQ(j.requested_at, list[0].requested_at);
    EXPECT_EQ(j.state, JobState::queued);
    EXPECT_EQ(j.local_path, "");
    EXPECT_EQ(j.source_sftp_id, "src");
    EXPECT_EQ(j.source_server_name, "Source");
    EXPECT_EQ(j.server_name, "Target");
    EXPECT_EQ(j.size, 7u);
    ids.push_back(j.id);
    // The id has the shape of a version 4 UUID: 36 characters with hyphens, where the character at
    // index 14 is the version digit.
    EXPECT_EQ(j.id.size(), 36u);
    EXPECT_EQ(j.id[14], '4');
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(list[0].source_path, "/s/f1");
  EXPECT_EQ(list[0].remote_path, "/in/s/f1");
  EXPECT_EQ(rt(0).source_mtime, 1000000.0);
  // No job can run with a limit of 0, so this folder was made while the batch was planned. An
  // empty folder yields no job of its own, only the target folder and a count in the audit.
  EXPECT_TRUE(dst->node("/in/s/empty").has_value());

  auto audits = host->audits_of("transfer.batch");
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].sftp_id, "dst");
  // The counts come from the planned tree: two files of 7 bytes give totalBytes 14, and the two
  // directories are /s itself and /s/empty.
  EXPECT_EQ(to_js_compact(audits[0].fields),
            R"({"batchId":")" + batch +
                R"(","direction":"relay","sources":["/s"],"targetDir":"/in","sourceSftpId":"src","sourceServer":"Source",)"
                R"("sourceRef":{"id":"srv-src"},"files":2,"directories":2,"totalBytes":14,"conflict":"overwrite"})");
  ASSERT_FALSE(host->updates().empty());
  EXPECT_EQ(host->updates().back(), queue->list_json());
}

TEST_F(TransferQueueTest, ItemListFailsBadItemsAtOnceAndCountsThem) {
  make(0);
  src->put_file("/a", "12345");
  src->put_file("/b", "123");
  // The second target is another spelling of the first one, /in/x. The third item reads the same
  // source as the second and is accepted, so it is the target and not the source that makes the
  // second fail.
  const Json request = {{"sftpId", "dst"},
                        {"direction", "relay"},
                        {"sourceSftpId", "src"},
                        {"conflict", "ask"},
                        {"items", Json::array({{{"source", "/a"}, {"target", "/in/x"}},
                                               {{"source", "/b"}, {"target", "/in/./x"}},
                                               {{"source", "/b"}, {"target", "/in/y"}}})}};
  const std::string batch = enqueue(request);
  auto list = jobs();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].state, JobState::queued);
  EXPECT_EQ(list[1].state, JobState::error);
  EXPECT_EQ(list[1].duration_ms, 0.0);
  EXPECT_TRUE(list[1].error.has_value());
  EXPECT_EQ(list[2].state, JobState::queued);

  auto audits = host->audits();
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0].event, "transfer.batch");
  // The failed item counts in "items" and "files", which are both 3, but its size does not count:
  // totalBytes is 5 + 3 = 8, not 11. An item request has no target folder, so targetDir is left
  // out, and "sources" is gathered from the items, repeats included.
  EXPECT_EQ(to_js_compact(audits[0].fields),
            R"({"batchId":")" + batch +
                R"(","direction":"relay","sources":["/a","/b","/b"],"items":3,"sourceSftpId":"src",)"
                R"("sourceServer":"Source","files":3,"directories":0,"totalBytes":8,"conflict":"ask"})");
  EXPECT_EQ(audits[1].event, "transfer.error");
  ASSERT_EQ(host->history_entries().size(), 1u);
  EXPECT_EQ(host->history_entries()[0].id, list[1].id);

  // A job whose planning failed is not retried.
  const auto before = host->update_count();
  queue->retry(list[1].id);
  EXPECT_EQ(state(1), JobState::error);
  EXPECT_EQ(host->update_count(), before);
}

TEST_F(TransferQueueTest, UploadAndDownloadJobsPutTheLocalSideInLocalPath) {
  make();
  test_support::ScratchDir dir;
  test_support::write_file(dir / "up.txt", "upload");
  src->put_file("/down.txt", "download");
  host->connect("src", src, "Source");
  // enqueue() returns only after planning has ended, so the upload is in the list before the
  // download is requested, and the index checks below can rely on that order.
  const std::string up = enqueue({{"sftpId", "dst"}, {"direction", "upload"}, {"conflict", "overwrite"},
                                  {"sources", {(dir / "up.txt").string()}}, {"targetDir", "/in"}});
  const std::string down = enqueue({{"sftpId", "src"}, {"direction", "download"}, {"conflict", "overwrite"},
                                    {"sources", {"/down.txt"}}, {"targetDir", dir.path().string()}});
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  auto list = jobs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].local_path, (dir / "up.txt").string());
  EXPECT_EQ(list[0].remote_path, "/in/up.txt");
  EXPECT_EQ(list[1].local_path, (dir / "down.txt").string());
  // For a download the remote path is the file that is read, and sftp_id and server_name describe
  // the server it comes from. The source fields are for relays only, and their keys must be
  // missing here.
  EXPECT_EQ(list[1].remote_path, "/down.txt");
  EXPECT_EQ(list[1].sftp_id, "src");
  EXPECT_EQ(list[1].server_name, "Source");
  for (const auto& j : list) {
    EXPECT_EQ(j.state, JobState::done) << j.error.value_or("");
    EXPECT_FALSE(to_json(j).contains("sourceSftpId"));
    EXPECT_FALSE(to_json(j).contains("sourcePath"));
  }
  EXPECT_EQ(dst->node("/in/up.txt")->data, "upload");
  EXPECT_EQ(test_support::read_file(dir / "down.txt"), "download");

  auto batches = host->audits_of("transfer.batch");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].sftp_id, "src");
  for (const char* key : {"items", "sourceSftpId", "sourceServer", "sourceRef"})
    EXPECT_FALSE(batches[1].fields.contains(key)) << key;
  EXPECT_EQ(batches[1].fields["targetDir"], dir.path().string());
  EXPECT_NE(up, down);
}

TEST_F(TransferQueueTest, EmptyFolderMakesABatchWithoutJobs) {
  make();
  src->put_dir("/s");
  EXPECT_FALSE(enqueue(relay({"/s"})).empty());
  EXPECT_TRUE(jobs().empty());
  // The folder itself is still created on the target, and the batch is audited with 0 files and 1
  // directory although it has no job.
  EXPECT_TRUE(dst->node("/in/s").has_value());
  auto audit = host->audits_of("transfer.batch").at(0).fields;
  EXPECT_EQ(audit["files"], 0);
  EXPECT_EQ(audit["directories"], 1);
}

TEST_F(TransferQueueTest, AtMostThreeRunAndTheFourthWaitsForAnEnd) {
  make();
  sources(5);
  // Writes are held before the request is made so that the first three jobs block inside a write.
  // Without this, such small files could be finished before the limit could be seen.
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 3; }));
  EXPECT_EQ(state(0), JobState::running);
  EXPECT_EQ(state(2), JobState::running);
  EXPECT_EQ(state(3), JobState::queued);
  EXPECT_EQ(state(4), JobState::queued);
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  for (const auto& j : jobs()) {
    EXPECT_EQ(j.state, JobState::done) << j.remote_path << " " << j.error.value_or("");
    EXPECT_EQ(dst->node(j.remote_path)->data, std::string(10, 'x'));
  }
  // The published lists are checked as well as the final state, since a limit broken for a moment
  // would show only there. The size test skips publications made before the batch's five jobs were
  // in the list.
  for (const auto& update : host->updates()) {
    EXPECT_LE(running_in(update), 3);
    // The fourth runs only once one of the first three has ended.
    if (update.size() == 5 && update[3]["state"] != "queued") {
      EXPECT_TRUE(update[0]["state"] == "done" || update[1]["state"] == "done" || update[2]["state"] == "done");
    }
  }
  EXPECT_EQ(host->audits_of("transfer.done").size(), 5u);
}

TEST_F(TransferQueueTest, PausedQueuedJobIsPassedOverUntilResumed) {
  make(1);
  sources(3);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  const std::string second = job(1).id;
  // The limit is 1 and the first job holds the slot, so this pause meets a queued job. Once the
  // slot is free the pump must pass over it and start the third one; a pump that stopped at the
  // first paused job would leave the third queued and the wait below would fail.
  queue->pause(second);
  EXPECT_TRUE(job(1).paused);
  EXPECT_EQ(queue->list_json()[1]["paused"], true);
  const auto count = host->update_count();
  queue->pause(second);  // already paused: nothing
  EXPECT_EQ(host->update_count(), count);

  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return state(2) == JobState::done; }));
  EXPECT_EQ(state(0), JobState::done);
  EXPECT_EQ(state(1), JobState::queued);

  queue->resume(second);
  EXPECT_FALSE(queue->list_json()[1].contains("paused"));
  ASSERT_TRUE(wait_until([&] { return state(1) == JobState::done; }));
}

TEST_F(TransferQueueTest, PausedRunningJobsKeepTheirSlots) {
  make();
  sources(5, 6);
  // Reading one byte at a time makes a 6-byte file take several steps, so a job paused while it is
  // held in its first write still has data left when the writes are released.
  src->set_chunk(1);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 3; }));
  queue->pause(job(0).id);
  queue->pause(job(1).id);
  dst->hold_writes(false);
  // Two paused jobs keep two of the three slots, so the third, fourth and fifth jobs have to go
  // through the remaining one in turn. That is why no published list may show the fourth and the
  // fifth running together.
  ASSERT_TRUE(wait_until([&] { return state(4) == JobState::done; }));
  EXPECT_EQ(state(0), JobState::running);
  EXPECT_EQ(state(1), JobState::running);
  EXPECT_LT(job(0).transferred, 6u);
  for (const auto& update : host->updates()) {
    EXPECT_LE(running_in(update), 3);
    EXPECT_FALSE(update.size() == 5 && update[3]["state"] == "running" && update[4]["state"] == "running");
  }
  queue->resume(job(0).id);
  queue->resume(job(1).id);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(state(0), JobState::done);
  EXPECT_EQ(job(0).size, 6u);
}

TEST_F(TransferQueueTest, CancelQueuedAndRunningJobsThenRetry) {
  make(1);
  sources(2);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  const std::string first = job(0).id, second = job(1).id;

  // A queued job has no run to wait for, so it ends inside the call: duration 0, an end time equal
  // to the unmoved fake clock, and an audit without an average speed.
  queue->cancel(second);
  EXPECT_EQ(state(1), JobState::cancelled);
  EXPECT_EQ(job(1).duration_ms, 0.0);
  EXPECT_EQ(job(1).finished_at, 1700000000000.0);
  ASSERT_EQ(host->audits_of("transfer.cancel").size(), 1u);
  EXPECT_EQ(host->audits_of("transfer.cancel")[0].fields["durationMs"], 0);
  EXPECT_FALSE(host->audits_of("transfer.cancel")[0].fields.contains("avgBytesPerSec"));
  const auto count = host->update_count();
  queue->cancel(second);  // finished: nothing
  queue->cancel("no-such-job");
  EXPECT_EQ(host->update_count(), count);

  queue->cancel(first);
  // Cancelling a running job only asks its run to stop. The run is blocked in the held write, so
  // the state stays running until the write is released and the run has removed what it wrote.
  EXPECT_EQ(state(0), JobState::running);  // ends when its run stops
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return state(0) == JobState::cancelled; }));
  EXPECT_FALSE(job(0).error.has_value());
  EXPECT_FALSE(dst->node("/in/s/f1").has_value());  // what the run wrote is gone

  // A retry keeps the job's place, id and last end times, and runs it again.
  clock->advance(5000ms);
  queue->retry(second);
  ASSERT_TRUE(wait_until([&] { return state(1) == JobState::done; }));
  EXPECT_EQ(job(1).id, second);
  EXPECT_EQ(dst->node("/in/s/f2")->data, std::string(10, 'x'));
  EXPECT_EQ(job(1).finished_at, 1700000005000.0);
  queue->retry(first);
  // Waiting for the job threads to return, and not just for the states, keeps a late publication
  // from changing the count that the next check compares.
  ASSERT_TRUE(wait_until([&] { return state(0) == JobState::done && scheduler->active() == 0; }));

  const auto done = host->update_count();
  queue->retry(first);  // done: nothing
  EXPECT_EQ(host->update_count(), done);
}

TEST_F(TransferQueueTest, RetryKeepsPreviousEndUntilTheJobEndsAgain) {
  make(1);
  sources(2);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  queue->cancel(job(1).id);
  clock->advance(1000ms);
  // The first job still holds the only slot, so the retried job stays queued and can be examined
  // before it runs. Its end time is still that of the cancel, 1000 ms before the present clock. A
  // finished_at value alone therefore does not mean that a job has ended; the state decides.
  queue->retry(job(1).id);
  EXPECT_EQ(state(1), JobState::queued);
  EXPECT_EQ(job(1).finished_at, 1700000000000.0);
  EXPECT_EQ(job(1).duration_ms, 0.0);
  EXPECT_FALSE(job(1).error.has_value());
}

TEST_F(TransferQueueTest, CancelledBatchIsResetByARetry) {
  make(1);
  sources(3);
  dst->hold_writes(true);
  const std::string batch = enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  // Gives the batch a remembered skip-for-all choice, so that the retry has two things to reset:
  // this choice and the cancelled mark. Both belong to the batch, yet the other cancelled job must
  // not be started along with the retried one.
  rt(0).batch->set_all(All::skip);
  queue->cancel_batch(batch);
  EXPECT_TRUE(rt(0).batch->cancelled);
  EXPECT_EQ(state(1), JobState::cancelled);
  EXPECT_EQ(state(2), JobState::cancelled);
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return state(0) == JobState::cancelled; }));

  queue->retry(job(2).id);
  ASSERT_TRUE(wait_until([&] { return state(2) == JobState::done; }));
  EXPECT_FALSE(rt(0).batch->cancelled);
  EXPECT_FALSE(rt(0).batch->all().has_value());
  EXPECT_EQ(state(1), JobState::cancelled);
}

TEST_F(TransferQueueTest, ClosedConnectionEndsQueuedJobsFirstThenStopsRunningOnes) {
  make(1);
  sources(3);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  queue->on_sftp_closed("dst");
  const std::string lost = text("be.sftp.transfer.connectionLost");
  EXPECT_EQ(state(1), JobState::error);
  EXPECT_EQ(job(1).error, lost);
  EXPECT_EQ(job(1).duration_ms, 0.0);
  EXPECT_EQ(job(2).error, lost);
  EXPECT_EQ(state(0), JobState::running);
  // The run fails on its own account when its writes fail; the lost reason
  // still wins.
  dst->set_fault([](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
    if (op == "write") return fs::FsError{fs::FsError::Kind::Other, "Broken pipe"};
    return std::nullopt;
  });
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(state(0), JobState::error);
  EXPECT_EQ(job(0).error, lost);
  auto errors = host->audits_of("transfer.error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].level, orv_core::audit::Level::Error);
}

TEST_F(TransferQueueTest, ARunFailingOnItsSessionsEndIsLostBeforeTheHostNotices) {
  // The session under one side ends while the host still lists its
  // connection: the run's failure is that connection's loss, named by the
  // error that ended the session when it is known.
  const fs::FsError timeout{fs::FsError::Kind::Other, "Timeout"};
  for (const bool source : {false, true}) {
    for (const bool known : {false, true}) {
      SCOPED_TRACE(std::string(source ? "source" : "target") + (known ? ", cause known" : ""));
      // Each of the four rounds needs new file systems, since the earlier round ended a session on
      // one of them. make() then connects the new ones; replacing the queue is possible because
      // settled() saw the earlier round's threads return.
      src = std::make_shared<MemoryFs>();
      dst = std::make_shared<MemoryFs>();
      make(1);
      sources(1, 1000);
      // At 10 bytes a read, the 1000-byte file takes 100 reads. The job is held in its first
      // write, so most of the source is still unread when the session ends, and an ended source
      // session is bound to be noticed and not only an ended target.
      src->set_chunk(10);
      dst->hold_writes(true);
      enqueue(relay({"/s"}));
      ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
      (source ? src : dst)->end_session(known ? std::optional(timeout) : std::nullopt);
      dst->hold_writes(false);
      ASSERT_TRUE(wait_until([&] { return settled(); }));
      EXPECT_EQ(state(0), JobState::error);
      const char* key = source ? "be.sftp.transfer.sourceLost" : "be.sftp.transfer.connectionLost";
      const char* with = source ? "be.sftp.transfer.sourceLostWith" : "be.sftp.transfer.connectionLostWith";
      EXPECT_EQ(job(0).error, known ? orv_i18n::Msg(with).arg("reason", "Timeout").render() : text(key));
    }
  }
}

TEST_F(TransferQueueTest, AClosedConnectionsJobNamesWhatEndedItsSession) {
  // The session broke on its own before the host closed the connection:
  // the running job says why, the queued one (which never used it) does not.
  make(1);
  sources(2);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  dst->end_session(fs::FsError{fs::FsError::Kind::Other, "Timeout"});
  queue->on_sftp_closed("dst");
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(job(0).error, orv_i18n::Msg("be.sftp.transfer.connectionLostWith").arg("reason", "Timeout").render());
  EXPECT_EQ(job(1).error, text("be.sftp.transfer.connectionLost"));
}

TEST_F(TransferQueueTest, ClosedSourceConnectionGivesTheSourceText) {
  make(1);
  sources(2);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  const auto count = host->update_count();
  queue->on_sftp_closed("elsewhere");
  // The connection id matches no job, so no state changes, but a publication goes out all the
  // same.
  EXPECT_EQ(host->update_count(), count + 1);  // publishes in every case
  EXPECT_EQ(state(1), JobState::queued);
  queue->on_sftp_closed("src");
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(job(0).error, text("be.sftp.transfer.sourceLost"));
  // The running job and the queued one both get the source text. Neither gets the target's
  // connectionLost, because the side that was closed decides the message.
  EXPECT_EQ(job(1).error, text("be.sftp.transfer.sourceLost"));
}

TEST_F(TransferQueueTest, StateChangesOfALongListAreCoalesced) {
  make(1);
  // kCoalesceFrom is the list length from which state changes share a throttled publication and no
  // longer go out one by one; ten more jobs put the list clearly beyond it.
  sources(static_cast<int>(Shared::kCoalesceFrom) + 10);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  const auto count = host->update_count();
  for (std::size_t i = 1; i <= 5; ++i) queue->cancel(job(i).id);
  EXPECT_EQ(host->update_count(), count);  // the batch's publication was less than a period ago
  // Five cancels share one delayed publication. When it runs, it carries the list as it stands
  // then, so the single update shows all five cancelled jobs and leaves the next one queued.
  EXPECT_EQ(scheduler->delayed(), 1u);
  clock->advance(100ms);
  EXPECT_EQ(scheduler->run_due(), 1);
  ASSERT_EQ(host->update_count(), count + 1);
  const Json last = host->updates().back();
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(last[i]["state"], "cancelled");
  EXPECT_EQ(last[6]["state"], "queued");

  // Cancels what is left so that the many remaining files need not be copied before the test can
  // settle.
  queue->cancel_batch(job(0).batch_id);
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
}

TEST_F(TransferQueueTest, MissingTargetConnectionAtStartFailsTheJob) {
  make(1);
  sources(2);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  // The first job already has its file system and finishes without the host's entry. The second
  // looks its connection up when it starts, after the entry has gone, so it fails then and creates
  // nothing on the target.
  host->disconnect("dst");
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(state(0), JobState::done);
  EXPECT_EQ(state(1), JobState::error);
  EXPECT_EQ(job(1).error, text("be.sftp.transfer.notConnected"));
  EXPECT_FALSE(dst->node("/in/s/f2").has_value());
}

TEST_F(TransferQueueTest, ClearAndRemoveTakeOnlyFinishedJobs) {
  make(1);
  sources(3);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  const std::string running = job(0).id, queued = job(1).id, cancelled = job(2).id;
  queue->cancel(cancelled);
  const auto count = host->update_count();
  // Ids of running, queued or unknown jobs are ignored without an error, but the call still
  // publishes once. Other tests use that with an empty list to force a publication.
  queue->remove_finished({running, queued, "nope"});
  EXPECT_EQ(jobs().size(), 3u);
  EXPECT_EQ(host->update_count(), count + 1);
  queue->remove_finished({cancelled});
  EXPECT_EQ(jobs().size(), 2u);
  {
    // Removing a job must also drop its entry from the registry, or runtime data would pile up for
    // jobs that are no longer listed. The inner block gives the lock back before the writers are
    // released, so that the running jobs can go on.
    auto guard = queue->shared().lock();
    EXPECT_EQ(queue->shared().state().registry.size(), 2u);
    EXPECT_EQ(queue->shared().state().rt(cancelled), nullptr);
  }
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  queue->clear_finished();
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(queue->list_json(), Json::array());
}

TEST_F(TransferQueueTest, JobsBehindRemovedOnesAreStillFoundAndStarted) {
  make(2);
  sources(4);
  dst->hold_writes(true);
  enqueue(relay({"/s"}));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 2; }));
  const std::string cancelled = job(2).id, last = job(3).id;
  queue->cancel(cancelled);
  // A pump with no free slot walks past the running and the ended jobs.
  queue->pause(last);
  queue->resume(last);
  EXPECT_EQ(state(3), JobState::queued);
  // The ended job leaves from in front of the queued one.
  queue->remove_finished({cancelled});
  ASSERT_EQ(jobs().size(), 3u);
  // The removal moved this job from index 3 to index 2, so the lookup by id must not rely on a
  // position remembered from before.
  EXPECT_EQ(queue->shared().job(last)->remote_path, "/in/s/f4");
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(queue->shared().job(last)->state, JobState::done);
  EXPECT_EQ(dst->node("/in/s/f4")->data, std::string(10, 'x'));
}

TEST_F(TransferQueueTest, ListTextIsWrittenAgainOnlyOnceTheHostLetsGoAndALongOneIsNotPinned) {
  make();
  // Puts finished jobs straight into the queue's state under its lock, without a run or a
  // publication, so that the test alone decides when a text is written. Ids come from the list's
  // length, so they are unique as long as no job is removed between two calls.
  const auto add_done = [&](int count) {
    std::vector<std::string> ids;
    auto guard = queue->shared().lock();
    for (int i = 0; i < count; ++i) {
      TransferJob j;
      j.id = "done-" + std::to_string(queue->shared().state().jobs.size());
      j.remote_path = "/srv/some/longer/folder/name/file-" + j.id;
      j.state = JobState::done;
      ids.push_back(j.id);
      queue->shared().state().jobs.push_back(std::move(j));
    }
    return ids;
  };
  // While the host holds on to a text, the queue may not write into that buffer again. Each of the
  // three publications therefore needs its own, and each kept text must still match the update it
  // was sent with.
  host->keep_texts(true);
  for (int i = 0; i < 3; ++i) {
    add_done(1);
    queue->remove_finished({});  // publishes at once
  }
  // Weak pointers let the test recognise the buffers later without keeping them alive. The block
  // below ends the life of the local strong copies, which would otherwise count as owners and
  // prevent the buffers from being written again.
  std::vector<std::weak_ptr<const std::string>> made;
  {
    const auto kept = host->kept_texts();
    const auto updates = host->updates();
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(Json::parse(*kept[i]), updates[i]) << i;
      made.emplace_back(kept[i]);
    }
  }
  // Let go, the buffers the queue kept are written again; no new one is made.
  host->keep_texts(false);
  for (int i = 0; i < 3; ++i) {
    queue->remove_finished({});
    const auto text = host->last_text().lock();
    ASSERT_TRUE(text);  // the queue keeps it
    EXPECT_TRUE(std::ranges::any_of(made, [&](const auto& m) { return m.lock() == text; })) << i;
  }

  const auto ids = add_done(10000);
  clock->advance(1s);  // a long list publishes at once only a period after the last one
  queue->remove_finished({});
  const auto longest = host->last_text();
  // 3 << 19 is 1572864 bytes, or 1.5 MiB. The 10003 jobs must need more than that, so that the
  // following publication of only 3 jobs shows the large buffer being given up and not kept for
  // reuse.
  ASSERT_GT(longest.lock()->capacity(), std::size_t{3} << 19);
  queue->remove_finished(ids);
  EXPECT_TRUE(longest.expired());
  EXPECT_EQ(host->updates().back().size(), 3u);
}

// Publications write again only the jobs that changed since the last one and
// copy the others' texts from it; the text and the count of pending jobs must
// still be those of the whole list as it stands, whether the host lets the
// texts go (their buffers are written again) or holds them.
TEST_F(TransferQueueTest, EachListTextIsTheWholeListAfterAnyChange) {
  const auto job_named = [](std::string id) {
    TransferJob j;
    j.id = std::move(id);
    j.batch_id = "b";
    j.remote_path = "/srv/" + j.id;
    return j;
  };
  // Jobs change in place through State::find, as the queue changes them.
  using Change = std::function<void(State&)>;
  // The changes run in this order on one list, and each starts from what the one before it left.
  // Moving or adding an entry therefore changes the meaning of the later ones, which look jobs up
  // by id or by position.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"first jobs", [&](State& s) { for (const char* id : {"a", "b", "c", "d"}) s.jobs.push_back(job_named(id)); }},
      {"nothing", [](State&) {}},
      {"a number", [](State& s) { s.find("b")->transferred = 4096; }},
      {"optionals set", [](State& s) {
         TransferJob& j = *s.find("c");
         j.state = JobState::error;
         j.error = "why \"not\"";
         j.speed = 12.5;
         j.paused = true;
       }},
      {"optionals cleared", [](State& s) {
         TransferJob& j = *s.find("c");
         j.error.reset();
         j.speed.reset();
         j.paused = false;
       }},
      {"a longer path", [](State& s) { s.find("d")->remote_path += "/with/a/much/longer/name/than/before"; }},
      {"a shorter path", [](State& s) { s.find("d")->remote_path = "/x"; }},
      {"the first job removed", [](State& s) { s.jobs.erase(s.jobs.begin()); }},
      {"two swapped", [](State& s) { std::swap(s.jobs[0], s.jobs[2]); }},
      {"one changed after the move", [](State& s) { s.find("b")->transferred = 1; }},
      {"jobs added", [&](State& s) { for (const char* id : {"e", "f"}) s.jobs.push_back(job_named(id)); }},
      // Runs of unchanged jobs between changed ones that grow and shrink;
      // then only the last, so that every run's place must have followed.
      {"first, middle and last changed", [](State& s) {
         // The list is now d, c, b, e, f, so the changed jobs are at positions 0, 2 and 4 with an
         // unchanged one in each gap. The texts of d and b grow and that of f shrinks, which moves
         // c and e to new offsets in the text.
         s.find("d")->remote_path += "/longer";
         s.find("b")->state = JobState::running;
         s.find("f")->remote_path = "/f";
       }},
      {"only the last changed", [](State& s) { s.find("f")->transferred = 7; }},
      {"one in place of a removed one", [&](State& s) {
         // Removing c and adding g keeps the length at five, so a comparison of list lengths alone
         // would not notice that the list has changed.
         s.jobs.erase(s.jobs.begin() + 1);
         s.jobs.push_back(job_named("g"));
       }},
      {"the last ones removed", [](State& s) { s.jobs.resize(1); }},
      {"all removed", [](State& s) { s.jobs.clear(); }},
      {"one again", [&](State& s) { s.jobs.push_back(job_named("h")); }},
  };
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "let go");
    make();
    host->keep_texts(held);
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(name);
      std::string expected;
      std::size_t active = 0;
      {
        // The change, the expected text and the expected count are made under one lock, so they
        // describe the same list. The lock is released before the publication, which needs the
        // queue's state itself.
        auto guard = queue->shared().lock();
        change(queue->shared().state());
        active = write_json(expected, queue->shared().state().jobs);
      }
      queue->remove_finished({});  // publishes at once
      const auto text = host->last_text().lock();
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, expected);
      EXPECT_EQ(host->last_active(), active);
    }
  }
}

// Publication, speed and the end audit, driven by hand on a queue that
// starts nothing.
class TransferQueueProgress : public TransferQueueTest {
 protected:
  // With a limit of 0 the job stays queued and no thread touches it, so the tests call the shared
  // state's methods themselves. The clock has not moved since the batch was published, which makes
  // that moment time 0 for the periods counted below.
  void SetUp() override {
    TransferQueueTest::SetUp();
    make(0);
    sources(1, 1000);
    enqueue(relay({"/s"}));
    id = job(0).id;
  }
  void start() {
    auto guard = queue->shared().lock();
    // Sets the start time that a real run would set. The end audit takes the duration from it.
    queue->shared().state().rt(id)->started = clock->monotonic();
  }
  std::string id;
};

TEST_F(TransferQueueProgress, ProgressIsThrottledToOneUpdatePerPeriod) {
  Shared& shared = queue->shared();
  const auto base = host->update_count();  // the batch's own publication just went out
  // With the last publication at 0 ms and a period of 100 ms, the reports at 0, 0 and 50 ms all
  // fall within the period. The first one schedules a delayed publication and the others join it.
  // Nothing is due at 99 ms; at 100 ms one update goes out with 10 + 10 + 10 = 30 bytes.
  shared.add_transferred(id, 10);
  shared.add_transferred(id, 10);
  clock->advance(50ms);
  shared.add_transferred(id, 10);
  EXPECT_EQ(host->update_count(), base);
  EXPECT_EQ(scheduler->delayed(), 1u);
  clock->advance(49ms);
  EXPECT_EQ(scheduler->run_due(), 0);
  clock->advance(1ms);
  EXPECT_EQ(scheduler->run_due(), 1);
  ASSERT_EQ(host->update_count(), base + 1);
  EXPECT_EQ(host->updates().back()[0]["transferred"], 30);

  // A publication in between makes the delayed one unnecessary.
  shared.add_transferred(id, 1);
  shared.emit_now();
  clock->advance(100ms);
  // The delayed task still runs, so run_due() reports 1, but it finds that emit_now() has already
  // published and sends nothing. That leaves the count at base + 2 and not base + 3.
  EXPECT_EQ(scheduler->run_due(), 1);
  EXPECT_EQ(host->update_count(), base + 2);

  // Once the period has passed, progress goes out at once.
  clock->advance(100ms);
  shared.add_transferred(id, 1);
  EXPECT_EQ(host->update_count(), base + 3);
  EXPECT_EQ(scheduler->delayed(), 0u);
}

TEST_F(TransferQueueProgress, SpeedIsSampledEvery250MsAndSmoothed) {
  Shared& shared = queue->shared();
  clock->advance(100ms);
  shared.add_transferred(id, 100);
  // Only 100 ms have passed, which is less than one sampling interval, so the bytes are counted
  // but no speed is set yet.
  EXPECT_FALSE(job(0).speed.has_value());
  clock->advance(150ms);
  shared.add_transferred(id, 400);  // 500 bytes in 250 ms
  EXPECT_EQ(job(0).speed, 2000.0);
  clock->advance(250ms);
  shared.add_transferred(id, 1000);  // 4000 B/s now
  // The new sample is 1000 bytes in 0.25 s, or 4000 B/s. It weighs 0.3 against 0.7 for the
  // previous value: 1200 + 1400 = 2600.
  EXPECT_DOUBLE_EQ(*job(0).speed, 0.3 * 4000 + 0.7 * 2000);
  EXPECT_EQ(queue->list_json()[0]["speed"], Json(2600.0));

  // A pause removes the speed altogether, so the last figure does not stay in the list while no
  // data moves.
  queue->pause(id);
  EXPECT_FALSE(job(0).speed.has_value());
  EXPECT_FALSE(queue->list_json()[0].contains("speed"));
}

TEST_F(TransferQueueProgress, EndAuditAndHistoryEntry) {
  start();
  Shared& shared = queue->shared();
  shared.add_transferred(id, 1000);
  clock->advance(500ms);
  shared.finish_job(id, JobState::done, std::nullopt);
  auto done = host->audits_of("transfer.done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].sftp_id, "dst");
  // 1000 bytes in 500 ms give avgBytesPerSec 2000. The source was connected without a reference,
  // so there is no sourceRef, and the empty localPath is still written.
  EXPECT_EQ(to_js_compact(done[0].fields),
            R"({"batchId":")" + job(0).batch_id +
                R"(","direction":"relay","localPath":"","remotePath":"/in/s/f1","bytes":1000,"size":1000,)"
                R"("durationMs":500,"avgBytesPerSec":2000,"sourceSftpId":"src","sourceServer":"Source",)"
                R"("sourcePath":"/s/f1"})");
  auto entries = host->history_entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  EXPECT_EQ(e.id, id);
  EXPECT_EQ(e.at, 1700000000500.0);
  EXPECT_EQ(e.state, "done");
  EXPECT_EQ(e.direction, "relay");
  EXPECT_EQ(e.server_id, "srv-dst");
  EXPECT_EQ(e.server_name, "Target");
  EXPECT_EQ(e.source_server_name, "Source");
  EXPECT_EQ(e.source_path, "/s/f1");
  EXPECT_EQ(e.bytes, 1000.0);
  EXPECT_EQ(e.duration_ms, 500.0);
  EXPECT_EQ(e.batch_id, job(0).batch_id);
  EXPECT_EQ(e.requested_at, job(0).requested_at);
  EXPECT_FALSE(e.error.has_value());
  EXPECT_FALSE(e.retried_by.has_value());
  EXPECT_EQ(job(0).finished_at, 1700000000500.0);
  EXPECT_EQ(job(0).duration_ms, 500.0);
}

TEST_F(TransferQueueProgress, EndAuditReportsRenameAndOmitsWhatIsMissing) {
  // Replaces the connection's reference after the batch was made, so that the check on server_id
  // below can tell the value taken at the request from the present one.
  host->connect("dst", dst, "Target", Json{{"id", 7}});
  start();
  {
    auto guard = queue->shared().lock();
    queue->shared().state().rt(id)->renamed_from = "/in/s/f0";
  }
  clock->advance(std::chrono::milliseconds(3));
  queue->shared().finish_job(id, JobState::skipped, "reason");
  auto skip = host->audits_of("transfer.skip");
  ASSERT_EQ(skip.size(), 1u);
  const Json& f = skip[0].fields;
  // The job ran for 3 ms without moving a byte, so the average is present and 0. A job cancelled
  // before it started has a duration of 0 and no average at all.
  EXPECT_EQ(f["avgBytesPerSec"], 0);
  EXPECT_EQ(f["error"], "reason");
  EXPECT_FALSE(f.contains("sourceRef"));
  EXPECT_EQ(f["renamedFrom"], "/in/s/f0");
  EXPECT_EQ(f["renameMode"], "policy");
  // The server is the one the request was made on, whatever the connection says since.
  EXPECT_EQ(host->history_entries().at(0).server_id.value_or(""), "srv-dst");
  EXPECT_EQ(host->history_entries().at(0).error, "reason");

  // An unknown job is not audited.
  queue->shared().finish_job("nope", JobState::done, std::nullopt);
  // The two audits are the batch's own from SetUp and the skip above.
  EXPECT_EQ(host->audits().size(), 2u);
}

TEST_F(TransferQueueProgress, ReservedKeysAndPendingJobsOfABatch) {
  Shared& shared = queue->shared();
  src->put_file("/s/f2", "y");
  enqueue(relay({"/s/f2"}));
  const auto second = job(1);
  // The keys are those of the other pending jobs: the job asked about is left out, so it does not
  // collide with itself. The second batch names the file directly, which puts it at /in/f2 and not
  // under /in/s.
  auto keys = shared.reserved_keys(id);
  EXPECT_EQ(keys, (std::unordered_set<std::string>{target_key(Direction::relay, "dst", "", "/in/f2")}));
  EXPECT_EQ(shared.pending_in_batch(second.batch_id).size(), 1u);
  queue->cancel(second.id);
  // A job that has ended gives up its target, so the key disappears as soon as the other job is
  // cancelled.
  EXPECT_TRUE(shared.reserved_keys(id).empty());
  EXPECT_TRUE(shared.pending_in_batch(second.batch_id).empty());
}


// A server whose every folder lists one folder inside itself, whose listings
// can be held still.
class MirrorFs final : public fs::RemoteFs {
 public:
  explicit MirrorFs(std::string name) : name_(std::move(name)) {}

  // The flag is changed under the mutex so that a listing about to wait cannot miss it. The
  // notification follows once the mutex is free, so a woken thread can take it at once.
  void hold(bool held) {
    {
      std::lock_guard guard(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  int listings() const {
    std::lock_guard guard(mutex_);
    return listings_;
  }

  // 040755 is the octal mode of a directory with rwxr-xr-x permissions. As stat and the listing
  // both report one whatever the path, a walk always finds another level to enter.
  fs::FsResult<fs::RStat> stat(std::string_view) override { return fs::RStat{0, 0, 040755}; }
  fs::FsResult<std::vector<fs::RDirent>> readdir(std::string_view) override {
    std::unique_lock guard(mutex_);
    // The call is counted before it waits, so a test that sees listings() reach 1 knows that the
    // walk has entered its first listing and, if held, is stopped there.
    ++listings_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !held_; });
    return std::vector<fs::RDirent>{{name_, 0, 0, 040755}};
  }
  // Planning a download has only to read the remote side, so every operation that would change the
  // server, or open a file on it, is refused.
  fs::FsResult<void> mkdir(std::string_view, std::uint32_t) override { return refused(); }
  fs::FsResult<void> unlink(std::string_view) override { return refused(); }
  fs::FsResult<void> rename(std::string_view, std::string_view) override { return refused(); }
  fs::FsResult<void> replace(std::string_view, std::string_view) override { return refused(); }
  fs::FsResult<void> utimes(std::string_view, std::uint64_t, std::uint64_t) override { return refused(); }
  fs::FsResult<void> chmod(std::string_view, std::uint32_t) override { return refused(); }
  fs::FsResult<std::unique_ptr<fs::Reader>> open_read(std::string_view) override { return refused(); }
  fs::FsResult<std::unique_ptr<fs::Writer>> create_write(std::string_view, std::uint32_t) override {
    return refused();
  }
  fs::FsResult<std::unique_ptr<fs::Writer>> create_new(std::string_view, std::uint32_t) override {
    return refused();
  }
  bool ended() const override { return false; }

 private:
  static std::unexpected<fs::FsError> refused() {
    return std::unexpected(fs::FsError{fs::FsError::Kind::PermissionDenied, "no"});
  }

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int listings_ = 0;
};

class TransferPlanning : public TransferQueueTest {
 protected:
  Json download_loop(const std::string& sftp_id = "loop") {
    // The folder "dl" does not exist beforehand, so its absence afterwards shows that a failed or
    // cancelled plan created nothing locally.
    return Json{{"sftpId", sftp_id}, {"direction", "download"}, {"conflict", "overwrite"},
                {"sources", {"/loop"}}, {"targetDir", (local_.path() / "dl").string()}};
  }
  test_support::ScratchDir local_;
};

TEST_F(TransferPlanning, AFolderListingItselfEndsAtTheWalksLimits) {
  make();
  struct Case {
    std::string name;
    std::string error;
  };
  // 256 levels of "/d" after "/loop" make a path of only 517 characters, so this case meets the
  // depth limit long before the length limit.
  const std::string deep = "/loop" + [] {
    std::string p;
    for (int i = 0; i < 256; ++i) p += "/d";
    return p;
  }();
  const std::string wide(200, 'w');
  const std::string long_path = "/loop" + [&] {
    std::string p;
    // Each level adds 201 characters. Twenty levels make 5 + 4020 = 4025 and twenty-one make 4226,
    // the first path to be refused. At 21 levels the depth limit is still far off.
    for (int i = 0; i < 21; ++i) p += "/" + wide;
    return p;
  }();
  for (const auto& c : {Case{"d", orv_i18n::Msg("be.sftp.transfer.tooDeep").arg("path", deep).render()},
                        Case{wide, orv_i18n::Msg("be.sftp.transfer.pathTooLong").arg("path", long_path).render()}}) {
    host->connect("loop", std::make_shared<MirrorFs>(c.name));
    const std::string batch = enqueue(download_loop());
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(job(0).batch_id, batch);
    EXPECT_EQ(job(0).state, JobState::error);
    EXPECT_EQ(job(0).error, c.error);
    EXPECT_TRUE(job(0).planning);
    EXPECT_FALSE(std::filesystem::exists(local_.path() / "dl"));
    queue->retry(job(0).id);  // a request plans again, not its stand-in
    EXPECT_EQ(state(0), JobState::error);
    queue->clear_finished();
  }
  // The failure is audited; the history keeps transfers, not requests.
  EXPECT_EQ(host->audits_of("transfer.error").size(), 2u);
  EXPECT_TRUE(host->audits_of("transfer.batch").empty());
  EXPECT_TRUE(host->history_entries().empty());
}

TEST_F(TransferPlanning, AStandInShowsThePlanningAndStopsIt) {
  make();
  const std::string lost = text("be.sftp.transfer.connectionLost");
  for (const std::string how : {"cancel", "cancelBatch", "closed"}) {
    auto mirror = std::make_shared<MirrorFs>("d");
    host->connect("loop", mirror);
    // The hold has to be in place before the request, or the walk could run to its limits before
    // the test looks at it.
    mirror->hold(true);
    // The caller has its batch while the walk is held.
    auto batch = queue->enqueue(download_loop());
    // The fixture's own enqueue() would not do here: it waits for the planning thread to return,
    // which cannot happen while the listing is held.
    ASSERT_TRUE(batch) << how;
    ASSERT_TRUE(wait_until([&] { return mirror->listings() == 1; })) << how;
    const TransferJob stand_in = job(0);
    EXPECT_EQ(stand_in.batch_id, *batch);
    EXPECT_EQ(stand_in.state, JobState::running);
    EXPECT_EQ(stand_in.remote_path, "/loop");
    EXPECT_EQ(stand_in.local_path, (local_.path() / "dl").string());
    EXPECT_EQ(to_json(stand_in)["planning"], true) << how;
    EXPECT_EQ(host->updates().back()[0]["planning"], true) << how;
    queue->pause(stand_in.id);  // nothing to pause
    EXPECT_FALSE(job(0).paused) << how;

    if (how == "cancel") queue->cancel(stand_in.id);
    if (how == "cancelBatch") queue->cancel_batch(*batch);
    if (how == "closed") queue->on_sftp_closed("loop");
    // The walk is inside a held listing when it is stopped, so it can notice this only after the
    // release. Releasing before the cancel would let it run on for an unknown number of levels.
    mirror->hold(false);
    ASSERT_TRUE(planned(*queue)) << how;
    ASSERT_EQ(jobs().size(), 1u) << how;
    EXPECT_EQ(state(0), how == "closed" ? JobState::error : JobState::cancelled) << how;
    EXPECT_EQ(job(0).error, how == "closed" ? std::optional(lost) : std::nullopt) << how;
    // The walk stopped where it was, far short of its limits.
    EXPECT_LT(mirror->listings(), 10) << how;
    EXPECT_FALSE(std::filesystem::exists(local_.path() / "dl")) << how;
    queue->clear_finished();
  }
  EXPECT_TRUE(host->audits_of("transfer.batch").empty());
}

TEST_F(TransferPlanning, TheJobsTakeTheStandInsPlaceAndTheFirstItsId) {
  make(0);
  sources(3);
  src->put_file("/early", "e");
  enqueue(relay({"/early"}));
  // The first request's planning holds still at its target folder.
  std::atomic<bool> held{true};
  // Making /in/s needs a mkdir, so the second request waits here during its planning. "/early"
  // goes straight into the existing /in and makes no folder, which lets the third request finish
  // planning in the meantime.
  dst->set_fault([&](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
    if (op == "mkdir") wait_until([&] { return !held.load(); });
    return std::nullopt;
  });
  auto batch = queue->enqueue(relay({"/s"}));
  ASSERT_TRUE(batch);
  // A batch made while the first still plans comes after its stand-in.
  ASSERT_TRUE(queue->enqueue(relay({"/early"})));
  ASSERT_TRUE(wait_until([&] { return jobs().size() == 3 && !job(2).planning; }));
  const std::string stand_in = job(1).id;
  EXPECT_TRUE(job(1).planning);
  held = false;
  ASSERT_TRUE(planned(*queue));
  auto list = jobs();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1].id, stand_in);
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(list[i].batch_id, *batch);
    EXPECT_FALSE(list[i].planning);
    EXPECT_EQ(list[i].state, JobState::queued);
  }
  EXPECT_EQ(list[4].source_path, "/early");
  // A batch's audit is written once its jobs are in place, after the lock.
  EXPECT_TRUE(wait_until([&] { return host->audits_of("transfer.batch").size() == 3; }));
}

}  // namespace
}  // namespace orv_sftp::transfers
