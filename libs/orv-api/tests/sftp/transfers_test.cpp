// The transfer host over a real API core (prompts, event and audit sinks,
// settings) with a table of connections the test fills, and the normalising
// of conflict answers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "orv-sftp/tests/transfer_fakes.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/sftp/conflicts.hpp"
#include "orv_api/sftp/host.hpp"
#include "orv_api/sftp/scheduler.hpp"
#include "orv_api/text_events.hpp"
#include "orv_i18n/message.hpp"
#include "sftp/transfer_fixture.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::sftp::Host;
using orv_api::sftp::HostConns;
using orv_core::Json;
using orv_sftp::transfers::testing::FakeClock;
using orv_sftp::transfers::testing::ManualScheduler;
using orv_sftp::transfers::testing::MemoryFs;
using orv_sftp::transfers::testing::wait_until;

// Each lookup goes through find(), which copies the record out under the mutex, so an answer stays
// valid when a later put() replaces the record, and lookups may come from several threads.
class FakeConns final : public HostConns {
 public:
  // A null fs, empty ctx or empty owner stands for a connection that is known but lacks that part,
  // which is a different case from an id missing from the table.
  struct Rec {
    Json server;
    std::shared_ptr<orv_sftp::fs::RemoteFs> fs;
    std::optional<orv_sftp::remote::AuditCtx> ctx;
    std::optional<std::string> owner;
  };

  // Assigning through operator[] replaces an earlier record with the same id as a whole; nothing
  // of the old one is merged in.
  void put(std::string id, Rec rec) {
    std::lock_guard lock(mu_);
    recs_[std::move(id)] = std::move(rec);
  }
  // An unknown id and a known record without a file system both give null, so the caller can't
  // tell them apart here.
  std::shared_ptr<orv_sftp::fs::RemoteFs> fs_of(std::string_view id) override {
    auto r = find(id);
    return r ? r->fs : nullptr;
  }
  std::optional<Json> server_entry_of(std::string_view id) override {
    auto r = find(id);
    return r ? std::optional(r->server) : std::nullopt;
  }
  // ctx is itself optional, so the result folds two cases into one empty answer: no such record,
  // and a record without a context.
  std::optional<orv_sftp::remote::AuditCtx> audit_ctx_of(std::string_view id) override {
    auto r = find(id);
    return r ? r->ctx : std::nullopt;
  }
  std::optional<std::string> owner_of(std::string_view id) override {
    auto r = find(id);
    return r ? r->owner : std::nullopt;
  }

 private:
  // Returns a copy rather than a pointer into the map, because the lock ends with this call and a
  // pointer could then be read while put() writes.
  std::optional<Rec> find(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = recs_.find(id);
    return it == recs_.end() ? std::nullopt : std::optional(it->second);
  }
  std::mutex mu_;
  // std::less<> lets find() search with a string_view without building a std::string first.
  std::map<std::string, Rec, std::less<>> recs_;
};

// Wires a Host to a real API core, the fake connection table and a history store whose delayed
// writes run on a clock moved by hand. A test therefore decides when a history write becomes due
// by advancing the clock and then running the scheduler.
class SftpTransfers : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // The host goes first because it works on the core that api owns. Both are checked for null
  // since a failed assertion in open() returns before they are set, and TearDown still runs then.
  void TearDown() override {
    if (host) host->shutdown();
    host.reset();
    if (api) api->shutdown();
  }
  void open() {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(data.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    history = std::make_shared<orv_api::sftp::HistoryStore>(
        orv_sftp::history::TransferHistory::open_with_max(data.path() / "transfer-history.json", 1000), scheduler);
    host = std::make_shared<Host>(api->core(), conns, history);

    // The audit context deliberately differs from the server entry (no name, host or port, and its
    // own connection id "term-1"), so a test can see which of the two a value came from.
    conns->put("ready", {j(R"({"id":"s1","name":"box","host":"h.example","port":22,"username":"ann"})"),
                         std::make_shared<MemoryFs>(),
                         orv_sftp::remote::AuditCtx{"term-1", j(R"({"id":"s1"})"), j(R"({"username":"ann"})")},
                         "w2"});
    // Known but with nothing usable: no file system, context or owner, a number as its name and no
    // port. It exercises the fallbacks inside a record, where an unknown id exercises the missing
    // record.
    conns->put("connecting", {j(R"({"id":"s2","name":7,"host":"h2"})"), nullptr, std::nullopt, std::nullopt});
  }
  // The conflict events so far.
  std::vector<apitest::Event> questions() const { return sink->named(Host::kConflictEvent); }

  apitest::TempDir data{"sftp-host"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<FakeConns> conns = std::make_shared<FakeConns>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Shares the clock above and must stay declared after it, since members are initialised in
  // declaration order.
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<orv_api::sftp::HistoryStore> history;
  std::shared_ptr<Host> host;
};

TEST_F(SftpTransfers, ConnectionFactsFollowTheServerEntryAndAuditContext) {
  EXPECT_NE(host->get_fs("ready"), nullptr);
  EXPECT_EQ(host->get_fs("connecting"), nullptr);
  EXPECT_EQ(host->get_fs("unknown"), nullptr);

  EXPECT_EQ(host->server_name("ready"), "box");
  EXPECT_EQ(host->server_name("connecting"), "");  // a "name" that is not a text
  EXPECT_EQ(host->server_name("unknown"), "");

  // The reference is a selection from the entry: username is left out. Comparing the dumped text
  // also fixes the key order.
  EXPECT_EQ(host->server_ref("ready")->dump(), R"({"id":"s1","name":"box","host":"h.example","port":22})");
  // The reference passes the name on as the raw 7, although server_name() turns it into an empty
  // text, and the absent port is written as null instead of being dropped.
  EXPECT_EQ(host->server_ref("connecting")->dump(), R"({"id":"s2","name":7,"host":"h2","port":null})");
  EXPECT_FALSE(host->server_ref("unknown"));

  EXPECT_EQ(host->account_name("ready"), "ann");
  EXPECT_EQ(host->account_name("connecting"), "");
  EXPECT_EQ(host->account_name("unknown"), "");
}

TEST_F(SftpTransfers, AuditCarriesTheConnectionContextAndSkipsConnectionsWithout) {
  host->audit(orv_core::audit::Level::Error, "transfer.error", "ready", j(R"({"path":"/a"})"));
  host->audit(orv_core::audit::Level::Info, "transfer.done", "connecting", j("{}"));
  host->audit(orv_core::audit::Level::Info, "transfer.done", "unknown", j("{}"));
  // Polls so that the test doesn't depend on the record reaching the sink before audit() returns.
  ASSERT_TRUE(wait_until([&] { return !audit->named("transfer.error").empty(); }));
  const auto records = audit->named("transfer.error");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Error);
  // The id comes from the audit context, not from the "ready" that was passed in.
  EXPECT_EQ(records[0].fields.conn_id, "term-1");
  EXPECT_EQ(records[0].fields.server->dump(), R"({"id":"s1"})");
  EXPECT_EQ(records[0].fields.user->dump(), R"({"username":"ann"})");
  EXPECT_EQ(records[0].fields.detail->dump(), R"({"path":"/a"})");
  EXPECT_TRUE(audit->named("transfer.done").empty());
}

// on_update() gets the list as ready JSON text and the number of active jobs beside it. Here 2 of
// the 3 jobs count, the queued and the running one.
TEST_F(SftpTransfers, UpdatesCountActiveJobsForThePowerGuardAndGoToEveryWindow) {
  std::vector<std::size_t> counts;
  ASSERT_TRUE(host->set_transfers.set([&](std::size_t n) { counts.push_back(n); }));
  const char* list = R"([{"state":"queued","n":"\u00e9"},{"state":"running"},{"state":"done"}])";
  host->on_update(std::make_shared<const std::string>(list), 2);
  host->on_update(std::make_shared<const std::string>("[]"), 0);
  // The final 0 has to be reported too; without it the callback would still hold 2 after the last
  // job ended.
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 0}));

  const auto updates = sink->named(Host::kUpdateEvent);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_FALSE(updates[1].window);  // to every window
  ASSERT_EQ(updates[1].args.size(), 1u);
  EXPECT_EQ(updates[1].args[0], j("[]"));
  EXPECT_EQ(updates[0].args[0], j(list));  // passed unchanged
}

// set_transfers is left unset here, and the event has to be sent all the same.
TEST_F(SftpTransfers, UpdatesWithoutAPowerGuardStillGoOut) {
  host->on_update(std::make_shared<const std::string>(R"([{"state":"running"}])"), 1);
  EXPECT_EQ(sink->named(Host::kUpdateEvent).size(), 1u);
}

// A sink that takes argument texts as they are, as the window host's does.
class TextSink final : public orv_api::EventSink {
 public:
  // Events sent in the Json form are dropped, so whatever the test finds in texts came through
  // emit_texts().
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
  // Keeps just the update event, so other events of the API core can't disturb the count the test
  // checks.
  void emit_texts(std::string_view event, std::vector<orv_api::JsonText> args) override {
    std::lock_guard lock(mu);
    if (event == Host::kUpdateEvent) texts.push_back(std::move(args));
  }
  std::mutex mu;
  std::vector<std::vector<orv_api::JsonText>> texts;
};

TEST(SftpTransferUpdates, ASinkThatTakesTextsGetsTheListItselfUncopied) {
  apitest::TempDir data{"sftp-host-texts"};
  auto sink = std::make_shared<TextSink>();
  auto api = orv_api::Api::open_with(data.path(), sink, apitest::test_options(std::make_shared<apitest::MemoryAudit>()));
  ASSERT_TRUE(api) << api.error().message;
  auto scheduler = std::make_shared<ManualScheduler>(std::make_shared<FakeClock>());
  auto history = std::make_shared<orv_api::sftp::HistoryStore>(
      orv_sftp::history::TransferHistory::open_with_max(data.path() / "transfer-history.json", 10), scheduler);
  auto host = std::make_shared<Host>((*api)->core(), std::make_shared<FakeConns>(), history);
  const auto list = std::make_shared<const std::string>(R"([{"state":"done"}])");
  host->on_update(list, 0);
  {
    // The inner block gives the mutex back before the shutdown below; an event sent during it
    // would otherwise wait for a lock the test still holds.
    std::lock_guard lock(sink->mu);
    ASSERT_EQ(sink->texts.size(), 1u);
    ASSERT_EQ(sink->texts[0].size(), 1u);
    // Compares with the shared pointer that was given to on_update(), not with its characters.
    EXPECT_EQ(sink->texts[0][0], list);
  }
  host->shutdown();
  (*api)->shutdown();
}

TEST_F(SftpTransfers, BackupPatternComesFromTheSettingsOrTheDefault) {
  EXPECT_EQ(host->backup_pattern(), "{name}{ext}_{yyMMdd}");
  // Written straight to disk while the API is open, so the next call passes only if the pattern is
  // looked up again and not remembered from the call above.
  apitest::write_file(data.path() / "settings.json", R"({"transferBackupPattern":"{name}.bak{ext}"})");
  EXPECT_EQ(host->backup_pattern(), "{name}.bak{ext}");
  // A settings file that cannot be read at all.
  std::filesystem::remove(data.path() / "settings.json");
  // A directory in the file's place makes reading fail even for a user whom file permissions
  // wouldn't stop. The file had to be removed first, as both use the same path.
  std::filesystem::create_directory(data.path() / "settings.json");
  EXPECT_EQ(host->backup_pattern(), "{name}{ext}_{yyMMdd}");
}

// Before close() an entry waits for the scheduler; after it, the entry is in the file when
// history() returns. Entries arriving late in a shutdown depend on that second path.
TEST_F(SftpTransfers, HistoryEntriesAreWrittenLaterOrAtOnceAfterClosing) {
  const auto file = data.path() / "transfer-history.json";
  // Gives -1 for a file that doesn't parse or isn't a list, which keeps a missing or partly
  // written file apart from an empty list, counted as 0.
  auto count = [&] {
    auto parsed = orv_core::json::parse(apitest::read_file(file));
    return parsed && parsed->is_array() ? static_cast<int>(parsed->size()) : -1;
  };
  orv_sftp::history::HistoryEntry entry;
  entry.id = "job-1";
  entry.state = "done";
  entry.direction = "upload";
  host->history(entry);
  // The clock hasn't moved yet, so the write is still pending.
  EXPECT_FALSE(std::filesystem::exists(file));
  // Moving the clock only makes the task due; run_due() is what runs it, and its result of 1 shows
  // that one write was waiting.
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(scheduler->run_due(), 1);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file) && count() == 1; }));

  history->close();
  entry.id = "job-2";
  host->history(entry);
  // Read without polling or run_due(), because the write has to be complete already. The count is
  // 2, so the first entry was kept.
  EXPECT_EQ(count(), 2);
}

// ---- Conflict questions ------------------------------------------------------

Json question(std::string_view sftp_id) {
  // The id is added last, which lets a later test check that the host puts its own requestId ahead
  // of these fields.
  Json q = j(R"({"path":"/home/a.txt","existing":{"size":1},"source":{"size":2}})");
  q["sftpId"] = std::string(sftp_id);
  return q;
}

std::string request_id(const apitest::Event& event) { return event.args.at(0).at("requestId").get<std::string>(); }

TEST_F(SftpTransfers, QuestionGoesToTheOwningWindowAndTheAnswerReachesTheJob) {
  auto pending = host->ask_conflict(question("ready"));
  ASSERT_TRUE(pending);
  const auto asked = questions();
  ASSERT_EQ(asked.size(), 1u);
  // "w2" is the owner set for "ready" in the fixture; no window is focused in this test.
  EXPECT_EQ(asked[0].window, "w2");
  ASSERT_EQ(asked[0].args.size(), 1u);
  const Json& payload = asked[0].args[0];
  // Json keeps insertion order, so this checks that requestId was placed before the question's own
  // fields and not appended.
  EXPECT_EQ(payload.begin().key(), "requestId");
  EXPECT_EQ(request_id(asked[0]).size(), 36u);
  EXPECT_EQ(payload["path"], "/home/a.txt");
  EXPECT_EQ(payload["sftpId"], "ready");

  // The answer is given before anyone waits, so it has to be kept until wait() picks it up below.
  EXPECT_TRUE(api->core()->prompts.answer(request_id(asked[0]), "skip"));
  EXPECT_FALSE(api->core()->prompts.answer(request_id(asked[0]), "overwrite"));  // a second answer is dropped
  std::stop_source stop;
  EXPECT_EQ(pending->wait(stop.get_token()), Json("skip"));
}

// Four ways to have no owner: an unknown id, a known connection without one, no sftpId at all, and
// an sftpId that isn't a text. All of them fall back to "w9".
TEST_F(SftpTransfers, QuestionWithoutAnOwningWindowGoesToTheFocusedWindow) {
  api->core()->set_focused("w9");
  Json without = question("x");
  without.erase("sftpId");
  Json numeric = question("x");
  numeric["sftpId"] = 5;
  for (Json q : {question("unknown"), question("connecting"), without, numeric}) {
    auto pending = host->ask_conflict(q);
    EXPECT_EQ(questions().back().window, "w9") << q.dump();
  }
  // One event for each of the four questions, so none was dropped or sent twice.
  EXPECT_EQ(questions().size(), 4u);
}

// The end arrives as a JSON null, a real answer. A stopped wait gives an empty result instead, and
// callers must keep the two apart.
TEST_F(SftpTransfers, ClosingTheWindowEndsItsQuestionWithNull) {
  auto pending = host->ask_conflict(question("ready"));
  api->core()->prompts.cancel_window("w2");
  std::stop_source stop;
  EXPECT_EQ(pending->wait(stop.get_token()), Json(nullptr));
}

TEST_F(SftpTransfers, AJobThatStopsWaitingTakesItsQuestionAway) {
  auto pending = host->ask_conflict(question("ready"));
  const std::string id = request_id(questions().at(0));
  EXPECT_TRUE(api->core()->prompts.is_open(id));
  std::stop_source stop;
  // Stop is requested before the wait begins, so wait() has to return at once with an empty
  // result, not block for an answer that never comes.
  stop.request_stop();
  EXPECT_FALSE(pending->wait(stop.get_token()));
  pending.reset();
  // With the wait stopped and the pending question released, its id is closed, and a late answer
  // is refused instead of being stored for nobody.
  EXPECT_FALSE(api->core()->prompts.is_open(id));
  EXPECT_FALSE(api->core()->prompts.answer(id, "skip"));
  host->shutdown();  // returns only once the question's thread has ended
  EXPECT_EQ(questions().size(), 1u);  // nothing more was sent
}

TEST_F(SftpTransfers, ShutdownEndsOpenQuestionsAndRefusesNewOnes) {
  auto pending = host->ask_conflict(question("ready"));
  // TearDown calls shutdown() again, so a second call has to be harmless.
  host->shutdown();
  std::stop_source stop;
  EXPECT_EQ(pending->wait(stop.get_token()), Json(nullptr));

  auto late = host->ask_conflict(question("ready"));
  // A question asked after shutdown still yields an object to wait on. It ends with null at once
  // and sends no event, so the count below stays at 1.
  EXPECT_EQ(late->wait(stop.get_token()), Json(nullptr));
  EXPECT_EQ(questions().size(), 1u);
}

// There are no fields to add a requestId to, so the caller gets the same null as for a cancelled
// question and no window is asked.
TEST_F(SftpTransfers, QuestionThatIsNotAnObjectIsNotSent) {
  auto pending = host->ask_conflict(j(R"(["path"])"));
  std::stop_source stop;
  EXPECT_EQ(pending->wait(stop.get_token()), Json(nullptr));
  EXPECT_TRUE(questions().empty());
}

// ---- Conflict answers -----------------------------------------------------------

TEST_F(SftpTransfers, ConflictAnswersAreNormalised) {
  const std::string name1024(1024, 'n');
  // U+1F600 is two UTF-16 code units: 512 of them make 1024 units.
  std::string emoji1024;
  // The result is 2048 bytes, 1024 UTF-16 units and 512 code points. A byte limit of 1024 would
  // refuse it, and a code point limit would let it through with the extra "n" below, so the two
  // cases together pin the unit.
  for (int i = 0; i < 512; ++i) emoji1024 += "\xF0\x9F\x98\x80";
  // name is the separate second argument, which goes with a text answer; an object answer carries
  // its own newName.
  struct Case {
    Json answer;
    Json name;
    Json want;
  };
  // A name that is too long, or isn't a text, is dropped while the choice stays. The two forms
  // accept different words: "newer" works only inside an object and "skipAll" only as a text. In
  // objects, applyToRest holds only for a real true, so 1 becomes false, and unknown keys vanish.
  // Whatever isn't recognised becomes "cancel", so a malformed answer can't overwrite a file.
  const std::vector<Case> cases{
      {"renameAll", "x.txt", j(R"({"answer":"renameAll","newName":"x.txt"})")},
      {"rename", "x.txt", j(R"({"answer":"rename","newName":"x.txt"})")},
      {"skipAll", "x.txt", "skipAll"},
      {"rename", nullptr, "rename"},
      {"rename", 5, "rename"},
      {"rename", name1024, Json{{"answer", "rename"}, {"newName", name1024}}},
      {"rename", name1024 + "n", "rename"},
      {"rename", emoji1024, Json{{"answer", "rename"}, {"newName", emoji1024}}},
      {"rename", emoji1024 + "n", "rename"},
      {"overwriteAll", nullptr, "overwriteAll"},
      {"newer", nullptr, "cancel"},
      {"Skip", nullptr, "cancel"},
      {j(R"({"choice":"newer","applyToRest":1})"), nullptr, j(R"({"choice":"newer","applyToRest":false})")},
      {j(R"({"applyToRest":true,"choice":"rename","newName":"b","x":1})"), nullptr,
       j(R"({"choice":"rename","applyToRest":true,"newName":"b"})")},
      {j(R"({"choice":"backup","newName":7})"), nullptr, j(R"({"choice":"backup","applyToRest":false})")},
      {Json{{"choice", "rename"}, {"newName", name1024 + "n"}}, nullptr,
       j(R"({"choice":"rename","applyToRest":false})")},
      {j(R"({"choice":"skipAll"})"), nullptr, "cancel"},
      {j(R"({"choice":3})"), nullptr, "cancel"},
      {j("{}"), nullptr, "cancel"},
      {nullptr, nullptr, "cancel"},
      {42, nullptr, "cancel"},
      {j(R"(["skip"])"), nullptr, "cancel"},
  };
  for (const auto& c : cases) {
    const Json got = orv_api::sftp::normalize_answer(c.answer, c.name);
    // Comparing dumps makes the key order part of the check: choice, applyToRest, then newName.
    // The name is cut to 40 bytes to keep failure messages short.
    EXPECT_EQ(got.dump(), c.want.dump()) << c.answer.dump() << " / " << c.name.dump().substr(0, 40);
  }
}

}  // namespace

// ---- Threads of the service ----------------------------------------------------

TEST(SftpTransfersThreads, JoinWaitsForThreadsStartedWhileJoiningAndRunsDelayedTasksOnTheRuntime) {
  auto runtime = orv_api::Runtime::start(2, "sftp-test");
  ASSERT_TRUE(runtime);
  auto scheduler = std::make_shared<orv_api::sftp::RuntimeScheduler>(*runtime);
  std::atomic<int> finished{0};
  std::atomic<bool> release{false};
  // Holds the first job open until the delayed task runs, so that the second job is started late,
  // normally while join() is already waiting. If the delayed task never ran, join() would not
  // return.
  scheduler->spawn([&] {
    while (!release.load()) std::this_thread::yield();
    // A job that starts another one on its way out.
    scheduler->spawn([&] { ++finished; });
    ++finished;
  });
  std::atomic<bool> delayed{false};
  // delayed is set before release: the job can end only after seeing release, so delayed is
  // certain to be true once join() returns.
  scheduler->after(std::chrono::milliseconds(1), [&] {
    delayed = true;
    release = true;
  });
  // The tasks capture local variables by reference, so they must have ended before this scope is
  // left.
  scheduler->join();
  // One from the outer job and one from the job it started; 1 would mean join() missed the nested
  // one.
  EXPECT_EQ(finished.load(), 2);
  EXPECT_TRUE(delayed.load());
  (*runtime)->shutdown(std::chrono::milliseconds(100));
}

// ---- The channels over a real server ------------------------------------------

namespace {

class SftpTransfersLive : public sftptest::TransferLive {};

TEST_F(SftpTransfersLive, UploadOverAnExistingFileAsksTheOwningWindowAndFollowsTheAnswer) {
  start();
  const std::string id = connect("w1");
  // The remote folder already holds "a.txt" with "old", and the default conflict mode "ask" makes
  // the job stop and ask instead of choosing by itself.
  const Json request = upload_over_existing(id, "a.txt", "new content");
  // Enqueueing answers with the batch id straight away, without waiting for the transfer, so the
  // question and the result are polled for below.
  auto batch = call("transfers:enqueue", {request});
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_TRUE(batch->is_string());

  ASSERT_TRUE(sftptest::eventually([&] { return !questions().empty(); }));
  const auto asked = questions().front();
  EXPECT_EQ(asked.window, "w1");
  EXPECT_EQ(asked.args.at(0)["sftpId"], id);
  const Json request_id = asked.args.at(0)["requestId"];
  // An answer of the wrong form for another id changes nothing.
  EXPECT_EQ(*call("transfers:conflictAnswer", {"no-such-question", "skip"}), Json(nullptr));
  // Sent from "w2" although "w1" was asked, and the job follows it: the request id finds the
  // question. The reply is null for a known and an unknown id alike, so only the finished job
  // shows that the answer arrived.
  EXPECT_EQ(*call("transfers:conflictAnswer", {request_id, "overwrite"}, "w2"), Json(nullptr));

  const Json job = finished_job(batch->get<std::string>());
  // finished_job() gives null when its time runs out, which stops the test here with a clear
  // failure.
  ASSERT_TRUE(job.is_object());
  EXPECT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(apitest::read_file(remote.path() / "a.txt"), "new content");
  EXPECT_FALSE(sink->named("transfers:update").empty());

  // The ended job reaches the history file once the delayed write has run.
  const auto file = data.path() / "transfer-history.json";
  // A file that is missing or doesn't parse yet counts as not ready and is read again.
  ASSERT_TRUE(sftptest::eventually([&] {
    auto parsed = orv_core::json::parse(apitest::read_file(file));
    return parsed && parsed->is_array() && parsed->size() == 1 && (*parsed)[0]["id"] == job["id"];
  }));
}

TEST_F(SftpTransfersLive, RefusedRequestsAndBadListsFailWithoutChangingAnything) {
  start();
  // No connection "nope" is open, and the request has no targetDir either. The refusal comes back
  // as an error reply, not as a batch that fails later.
  auto refused = call("transfers:enqueue", {j(R"({"sftpId":"nope","direction":"upload","sources":["/a"]})")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "failed");
  EXPECT_FALSE(refused.error().message.empty());
  EXPECT_FALSE(refused.error().detail);

  for (const char* channel : {"transfers:cancelMany", "transfers:remove"}) {
    // Both channels take a list of ids. A bare id is refused, not treated as a list of one.
    auto bad = call(channel, {"job-1"});
    ASSERT_FALSE(bad) << channel;
    EXPECT_EQ(bad.error().message, "Invalid request.") << channel;
  }
  // Commands on ids that name no job answer null.
  for (const char* channel : {"transfers:cancel", "transfers:cancelBatch", "transfers:retry", "transfers:pause",
                              "transfers:resume"}) {
    // An unknown id is a success with null, so a window acting on a job that has just gone gets no
    // error.
    auto done = call(channel, {"nothing"});
    ASSERT_TRUE(done) << channel;
    EXPECT_EQ(*done, Json(nullptr)) << channel;
  }
  EXPECT_EQ(*call("transfers:clear", {}), Json(nullptr));
  // Also shows that the refused request above left no job behind.
  EXPECT_EQ(*call("transfers:list", {}), Json::array());
}

// Only the id, server name and state vary. The server id is "s" throughout, so a filter that tells
// these entries apart must be using the name.
orv_sftp::history::HistoryEntry past(std::string id, std::string server, std::string state) {
  orv_sftp::history::HistoryEntry e;
  e.id = std::move(id);
  // The same time for each entry, so the order in the listing comes from the order of adding.
  e.at = 1700000000000;
  e.state = std::move(state);
  e.direction = "upload";
  e.server_id = "s";
  e.server_name = std::move(server);
  e.local_path = "/tmp/x";
  e.remote_path = "/srv/x";
  return e;
}

TEST_F(SftpTransfersLive, HistoryIsListedFilteredClearedAndRemoved) {
  start();
  service().history->with([](orv_sftp::history::TransferHistory& h) {
    h.add(past("h1", "box", "done"));
    h.add(past("h2", "box", "error"));
    h.add(past("h3", "other", "done"));
    h.add(past("h4", "other", "cancelled"));
  });
  auto ids = [&](std::vector<Json> args) {
    std::vector<std::string> out;
    const Json list = call("transfers:history", std::move(args)).value();
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
  };
  // The entry added last is listed first.
  EXPECT_EQ(ids({}), (std::vector<std::string>{"h4", "h3", "h2", "h1"}));
  EXPECT_EQ(ids({"box"}), (std::vector<std::string>{"h2", "h1"}));
  EXPECT_EQ(ids({5}), (std::vector<std::string>{"h4", "h3", "h2", "h1"}));  // not a text: every entry

  // A null server means every server, and true limits the clearing to finished entries: h1 and h3
  // go, which gives 2.
  EXPECT_EQ(*call("transfers:historyClear", {nullptr, true}), Json(2));  // the done ones of every server
  EXPECT_EQ(ids({}), (std::vector<std::string>{"h4", "h2"}));
  // Without the limit the failed h2 goes as well. It is the last entry of "box", so the result is
  // 1 and h4 of "other" stays.
  EXPECT_EQ(*call("transfers:historyClear", {"box", false}), Json(1));  // whatever its state
  EXPECT_EQ(ids({}), (std::vector<std::string>{"h4"}));

  // Removal reaches past entries as well as jobs in the list. It answers null, not a count.
  EXPECT_EQ(*call("transfers:remove", {Json::array({"h4"})}), Json(nullptr));
  EXPECT_TRUE(ids({}).empty());
  const auto file = data.path() / "transfer-history.json";
  // The write is delayed, hence the polling. An emptied history leaves a file with an empty list;
  // the file isn't deleted.
  ASSERT_TRUE(sftptest::eventually([&] { return apitest::read_file(file) == "[]"; }));
}

}  // namespace
