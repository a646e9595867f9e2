// The history store's delayed and closed writes, driven by a scheduler and a
// clock the test moves (the write itself runs on a real thread), and the
// retry of history entries through the service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "orv-sftp/tests/transfer_fakes.hpp"
#include "orv_api/sftp/history_store.hpp"
#include "orv_core/json.hpp"
#include "sftp/transfer_fixture.hpp"
#include "support.hpp"

namespace {

using orv_api::sftp::HistoryStore;
using orv_core::Json;
using orv_sftp::history::HistoryEntry;
using orv_sftp::history::TransferHistory;
using orv_sftp::transfers::testing::FakeClock;
using orv_sftp::transfers::testing::ManualScheduler;
using orv_sftp::transfers::testing::wait_until;

// The defaults describe a failed upload on server "s1". Live tests change the server to "s" where
// the entry has to match the fixture's catalogue.
HistoryEntry past_entry(std::string id, std::string state = "error") {
  HistoryEntry e;
  e.id = std::move(id);
  e.at = 1700000000000;
  e.state = std::move(state);
  e.direction = "upload";
  e.server_id = "s1";
  e.server_name = "box";
  e.local_path = "/tmp/a";
  e.remote_path = "/home/a";
  return e;
}

// Entries in the file, or -1 while it is missing or unreadable.
int entries_in(const std::filesystem::path& file) {
  // A missing file has to differ from an empty history: -1 means that nothing was written, while 0
  // means that an empty array was.
  if (!std::filesystem::exists(file)) return -1;
  auto parsed = orv_core::json::parse(apitest::read_file(file));
  return parsed && parsed->is_array() ? static_cast<int>(parsed->size()) : -1;
}

// The members build on one another in declaration order: the file needs the folder, the scheduler
// needs the clock, and the store needs the file and the scheduler. Reordering them would use a
// member before it is initialised.
class SftpHistory : public ::testing::Test {
 protected:
  // Changing the history and asking for its write are two steps; the tests observe when the second
  // one reaches the file.
  void add(std::string id) {
    store->with([&](TransferHistory& h) { h.add(past_entry(std::move(id))); });
    store->schedule();
  }

  apitest::TempDir data{"sftp-history"};
  std::filesystem::path file = data.path() / "transfer-history.json";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<HistoryStore> store =
      std::make_shared<HistoryStore>(TransferHistory::open_with_max(file, 1000), scheduler);
};

// The changes come at 0, 40 and 80 ms. The delay runs from the first one and is not restarted by
// the others, so the write is due at 500 ms and not at 580.
TEST_F(SftpHistory, BurstOfChangesIsOneWriteHalfASecondAfterTheFirst) {
  add("a");
  clock->advance(std::chrono::milliseconds(40));
  add("b");
  clock->advance(std::chrono::milliseconds(40));
  add("c");
  EXPECT_EQ(scheduler->delayed(), 1u);

  clock->advance(std::chrono::milliseconds(419));  // 499 ms after the first change
  // At 80 + 419 = 499 ms nothing is due yet, and the file does not exist.
  EXPECT_EQ(scheduler->run_due(), 0);
  EXPECT_EQ(entries_in(file), -1);

  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(scheduler->run_due(), 1);
  // run_due starts the task, but the write happens on a real thread, so the file is polled before
  // the thread is joined.
  ASSERT_TRUE(wait_until([&] { return entries_in(file) == 3; }));
  scheduler->join_all();

  // The flag was cleared, so the next change waits for a write of its own.
  add("d");
  // A fresh task is queued while the file still holds the three earlier entries. Had the pending
  // flag stayed set, "d" would have had no write scheduled.
  EXPECT_EQ(scheduler->delayed(), 1u);
  EXPECT_EQ(entries_in(file), 3);
}

TEST_F(SftpHistory, AfterClosingEveryChangeIsWrittenBeforeTheCallReturns) {
  store->close();
  EXPECT_TRUE(store->closed());
  EXPECT_EQ(entries_in(file), 0);  // closing writes even an empty history

  add("a");
  // Neither the clock is moved nor a thread joined between the change and this check, so the write
  // has to happen inside the call, with nothing left in the scheduler.
  EXPECT_EQ(entries_in(file), 1);
  EXPECT_EQ(scheduler->delayed(), 0u);
}

// The task queued for "a" outlives close(). Both entries are on disk before it runs, and running
// it late must leave those two in place rather than bring back an older state.
TEST_F(SftpHistory, DelayedWriteStartedBeforeClosingStillWrites) {
  add("a");
  store->close();
  add("b");
  EXPECT_EQ(entries_in(file), 2);
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(scheduler->run_due(), 1);
  scheduler->join_all();
  EXPECT_EQ(entries_in(file), 2);
}

TEST_F(SftpHistory, DelayedWriteOfAGoneStoreDoesNothing) {
  add("a");
  // This drops the test's reference while a task is still queued. The task still comes due and
  // runs, but it must not keep the store alive; the missing file shows that neither it nor the
  // store's destruction wrote anything.
  store.reset();
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(scheduler->run_due(), 1);
  scheduler->join_all();
  EXPECT_EQ(entries_in(file), -1);
}

}  // namespace

// ---- Retrying history entries over a real server ------------------------------

namespace {

class SftpHistoryLive : public sftptest::TransferLive {
 protected:
  // Seeding goes straight into the service's history, which allows entries that no transfer in the
  // test has produced.
  void seed(HistoryEntry e) {
    service().history->with([&](TransferHistory& h) { h.add(std::move(e)); });
  }
  Json history_entry(const std::string& id) {
    // The list is copied out of the temporary reply so that it outlives the loop. An unknown id
    // gives null, which is why callers wait for is_object().
    const Json list = call("transfers:history", {}).value();
    for (const auto& e : list) {
      if (e["id"] == id) return e;
    }
    return nullptr;
  }
};

// Each entry breaks one condition: "done" and "skipped" have the wrong state, "relay" the wrong
// direction, "elsewhere" an unconnected server and "no-server" an empty one. "missing" is not
// seeded at all.
TEST_F(SftpHistoryLive, OnlyFailedOrCancelledTransfersOfAConnectedServerAreRetried) {
  start();
  const std::string id = connect();
  HistoryEntry done = past_entry("done");
  done.state = "done";
  done.server_id = "s";
  HistoryEntry skipped = past_entry("skipped");
  skipped.state = "skipped";
  skipped.server_id = "s";
  HistoryEntry relay = past_entry("relay");
  relay.direction = "relay";
  relay.server_id = "s";
  HistoryEntry elsewhere = past_entry("elsewhere");  // server "s1" has no connection
  HistoryEntry no_server = past_entry("no-server");
  no_server.server_id = "";
  for (auto* e : {&done, &skipped, &relay, &elsewhere, &no_server}) seed(*e);
  for (const char* entry_id : {"done", "skipped", "relay", "elsewhere", "no-server", "missing"}) {
    auto retried = call("transfers:historyRetry", {entry_id, id, "overwrite"});
    // A refused retry is a successful reply holding false, not an error, so both the reply and its
    // value are checked.
    ASSERT_TRUE(retried) << entry_id;
    EXPECT_EQ(*retried, Json(false)) << entry_id;
  }
  // The refusals must not have queued a job on the way.
  EXPECT_EQ(*call("transfers:list", {}), Json::array());
}

TEST_F(SftpHistoryLive, CancelledUploadIsRetriedWithAskForAnUnknownPolicyAndMarked) {
  start();
  const std::string id = connect();
  const Json request = upload_over_existing(id, "a.txt", "new");
  auto batch = call("transfers:enqueue", {request});
  ASSERT_TRUE(batch) << batch.error().message;
  // The remote file already exists, so the upload stops at a conflict question, and answering it
  // with "cancel" gives the cancelled entry this test needs.
  ASSERT_TRUE(sftptest::eventually([&] { return questions().size() == 1; }));
  call("transfers:conflictAnswer", {questions()[0].args[0]["requestId"], "cancel"});
  const Json first = finished_job(batch->get<std::string>());
  ASSERT_EQ(first["state"], "cancelled") << first.dump();
  const std::string entry_id = first["id"];
  // The history entry carries the job's own id. It may appear after the job has finished, hence
  // the wait.
  ASSERT_TRUE(sftptest::eventually([&] { return history_entry(entry_id).is_object(); }));

  // Not a connection id: any ready connection of the entry's server serves.
  auto retried = call("transfers:historyRetry", {entry_id, "not-a-connection", "Overwrite"});
  // "Overwrite" with a capital is not a known policy. Had it been taken as "overwrite", the remote
  // file would have been replaced without a question.
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(*retried, Json(true));
  // The policy fell back to "ask": the existing target raises a question.
  ASSERT_TRUE(sftptest::eventually([&] { return questions().size() == 2; }));
  Json jobs = *call("transfers:list", {});
  ASSERT_EQ(jobs.size(), 2u);
  // The order of the list is not assumed: the retry is whichever job does not have the old entry's
  // id.
  const Json& again = jobs[1]["id"] == entry_id ? jobs[0] : jobs[1];
  // A retry is a new job in a new batch with the same paths. The old entry stays and is linked to
  // it through "retriedBy".
  EXPECT_NE(again["batchId"], first["batchId"]);
  EXPECT_EQ(history_entry(entry_id)["retriedBy"], again["id"]);
  EXPECT_EQ(again["localPath"], first["localPath"]);
  EXPECT_EQ(again["remotePath"], first["remotePath"]);

  // Skipping leaves the remote file with its old text, which shows that the retry wrote nothing
  // before it was answered.
  call("transfers:conflictAnswer", {questions()[1].args[0]["requestId"], "skip"});
  EXPECT_EQ(finished_job(again["batchId"])["state"], "skipped");
  EXPECT_EQ(apitest::read_file(remote.path() / "a.txt"), "old");
  const auto file = data.path() / "transfer-history.json";
  // The mark has to reach the disk as well, and history writes are delayed, so the file is read
  // again until it shows up.
  ASSERT_TRUE(sftptest::eventually([&] {
    auto parsed = orv_core::json::parse(apitest::read_file(file));
    if (!parsed || !parsed->is_array()) return false;
    for (const auto& e : *parsed) {
      if (e["id"] == entry_id) return e.contains("retriedBy") && e["retriedBy"] == again["id"];
    }
    return false;
  }));
}

// What an earlier run left unfinished is found when the service starts: a
// download's kept part counts its bytes and a retry from the history goes
// on from it to the source's bytes; a part that is gone is forgotten; and
// removing an entry removes its part.
TEST_F(SftpHistoryLive, AnInterruptedDownloadIsFoundAtStartAndGoesOnOrGoesWithItsEntry) {
  std::string bytes(1'000'000, '\0');
  // The pattern repeats every 251 bytes, and 300,000 leaves a remainder of 55 when divided by 251.
  // Appending from the wrong place, such as the start of the source, would therefore shift the
  // pattern and fail the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  const auto source = remote.path() / "big.bin";
  apitest::write_file(source, bytes);
  const auto target = local.path() / "big.bin";
  const std::string part = target.string() + ".varnhelm-part";
  apitest::write_file(part, bytes.substr(0, 300'000));
  const std::string dropped = (local.path() / "dropped.bin").string() + ".varnhelm-part";
  apitest::write_file(dropped, "abc");
  struct stat st{};
  ASSERT_EQ(::stat(source.c_str(), &st), 0);

  TransferHistory h = TransferHistory::open(data.path() / "transfer-history.json");
  HistoryEntry cut = past_entry("cut");
  cut.direction = "download";
  cut.server_id = "s";
  cut.local_path = target.string();
  cut.remote_path = source.string();
  cut.size = static_cast<double>(bytes.size());
  cut.batch_id = "b1";
  cut.partial_path = part;
  // Whole seconds are turned into milliseconds, so the entry carries the source's present
  // modification time beside its size.
  cut.source_mtime = static_cast<double>(st.st_mtim.tv_sec) * 1000.0;
  HistoryEntry gone = cut;
  gone.id = "gone";
  gone.local_path = (local.path() / "gone.bin").string();
  // No file is created at this path, which makes it the part that has disappeared since the
  // earlier run.
  gone.partial_path = gone.local_path + ".varnhelm-part";
  HistoryEntry removed = cut;
  removed.id = "removed";
  removed.local_path = (local.path() / "dropped.bin").string();
  removed.partial_path = dropped;
  for (auto* e : {&removed, &gone, &cut}) h.add(*e);
  // The entries must be on disk before start(), since the service reads them when it comes up.
  h.flush();

  start();
  const std::string id = connect();
  // The seeded entry set no byte count; the 300,000 comes from the size of the part found on disk.
  EXPECT_EQ(history_entry("cut")["bytes"], 300'000);
  EXPECT_EQ(history_entry("cut")["partialPath"], part);
  EXPECT_FALSE(history_entry("gone").contains("partialPath"));

  ASSERT_TRUE(call("transfers:remove", {Json::array({"removed"})}));
  EXPECT_FALSE(std::filesystem::exists(dropped));

  // The target itself does not exist yet, only its part, so "ask" finds no conflict and the job
  // finishes without an answer.
  auto retried = call("transfers:historyRetry", {"cut", id, "ask"});
  ASSERT_TRUE(retried) << retried.error().message;
  ASSERT_EQ(*retried, Json(true));
  Json jobs = *call("transfers:list", {});
  ASSERT_EQ(jobs.size(), 1u);
  const Json done = finished_job(jobs[0]["batchId"]);
  EXPECT_EQ(done["state"], "done") << done.dump();
  // Comparing inside EXPECT_TRUE keeps a failure from printing a million bytes.
  EXPECT_TRUE(apitest::read_file(target) == bytes) << "not byte-identical";
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
