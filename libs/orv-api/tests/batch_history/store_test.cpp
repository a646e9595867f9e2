/*
 * Runs a HistoryStore on a scratch folder and checks both what its calls answer and which files
 * stand on disk afterwards. A saved job is a pair of files, the job itself and a small meta file
 * beside it that the list order leans on. Tests build jobs from an id and a start time, save them,
 * then read them back through the store or as raw text. The store folder appears with the first
 * good save, so a test that plants files by hand saves a job or creates the folder first.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orv_api/batch_history/store.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_api::batch_history;
using orv_api::batch::Status;
using orv_policy::model::BatchHistory;
using test_support::read_file;
using test_support::write_file;
namespace fs = std::filesystem;

// A finished job with one server and one row. The truncated flag is set although the text is
// short, so that a test can follow the flag through storage. Tests vary the start time to steer
// the order of the list and of pruning.
JobData job(std::string id, std::string started, std::string command = "uptime") {
  JobData j;
  j.job_id = std::move(id);
  j.started_at = std::move(started);
  j.request.server_ids = {"s1"};
  j.request.command = std::move(command);
  Row r;
  r.server_id = "s1";
  r.name = "web";
  r.host = "h";
  r.status = Status::Ok;
  r.stdout_text = "out\n";
  r.stderr_text = "err";
  r.stdout_truncated = true;
  j.results.push_back(r);
  j.done = true;
  return j;
}

// Turns seconds into a start time of fixed width, so that text order is time order: 50 gives
// 00:00:50 and 75 would give 00:01:15. It holds for 0 up to 3599, as the hour never moves.
std::string stamp(int i) { return fmt::format("2026-01-01T00:{:02}:{:02}.000Z", i / 60, i % 60); }

class BatchHistoryStore : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  test_support::ScratchDir dir;
  // Built from dir, so it has to stay declared after it.
  HistoryStore store{dir / "batch-history"};

  // The ids in the order list() gives them, so comparing the result checks the sorting too.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : store.list()) out.push_back(e.job_id);
    return out;
  }
};

TEST_F(BatchHistoryStore, SavesCompactPrivateFilesAndReadsThemBack) {
  const JobData j = job("job-1", stamp(1));
  ASSERT_TRUE(store.save(j));
  EXPECT_EQ(store.get("job-1"), j);
  const std::string text = read_file(store.dir() / "job-1.json");
  EXPECT_TRUE(text.starts_with(R"({"version":1,"job":{"jobId":"job-1",)")) << text;
  // The job file is one line without a closing newline.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(test_support::file_mode(store.dir() / "job-1.json"), 0600u);
  EXPECT_EQ(test_support::file_mode(store.dir() / "job-1.meta.json"), 0600u);
  // The whole meta text is compared, so key order counts as well, and optional keys such as the
  // parent job and the summary mark must be absent here.
  EXPECT_EQ(read_file(store.dir() / "job-1.meta.json"),
            R"({"jobId":"job-1","startedAt":"2026-01-01T00:00:01.000Z","done":true,"count":1,"command":"uptime",)"
            R"("counts":{"ok":1}})");
  // A newer version number with a readable job still reads.
  write_file(store.dir() / "job-1.json", R"({"version":2,"job":)" + orv_core::json::to_ordered(j.to_json()) + "}");
  EXPECT_TRUE(store.get("job-1"));
}

TEST_F(BatchHistoryStore, BadIdsTouchNothing) {
  // One character too long, a dot, a space, a letter outside ASCII, and nothing at all. The 64
  // characters saved at the end are the longest id accepted.
  for (const std::string& id : {std::string(65, 'a'), std::string("a.b"), std::string("a b"), std::string("é"),
                                std::string("")}) {
    EXPECT_EQ(store.save(job(id, stamp(1))).error(), "The job ID is not valid.") << id;
    EXPECT_FALSE(store.get(id));
    EXPECT_TRUE(store.remove(std::string_view(id)).empty());
  }
  // Even the folder is missing, so the id is checked before anything is created.
  EXPECT_FALSE(fs::exists(store.dir()));
  EXPECT_TRUE(store.save(job(std::string(64, 'a'), stamp(1))));
}

TEST_F(BatchHistoryStore, SummaryKeepsHashesAndFlags) {
  const JobData j = job("j", stamp(1));
  const auto stored = for_storage(j, BatchHistory::Summary);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(store.save(*stored));
  const auto back = store.get("j");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->summary);
  EXPECT_EQ(back->results[0].stdout_text, "");
  // The hash comes from the texts of the full job, so outputs can still be compared after a
  // summary has dropped them.
  EXPECT_EQ(back->results[0].output_hash, output_hash(j.results[0]));
  EXPECT_TRUE(back->results[0].stdout_truncated);
  EXPECT_TRUE(store.list()[0].summary);

  const auto full = for_storage(j, BatchHistory::Full);
  EXPECT_EQ(full, j);
  // The key is written only for a summary, not as false for a full job.
  EXPECT_EQ(full->to_json().count("summary"), 0u);
  EXPECT_FALSE(for_storage(j, BatchHistory::Off));
}

TEST_F(BatchHistoryStore, ListEntryCutsTheCommandByCharacters) {
  std::string command;
  // Each round adds one character of three bytes: 81 characters make 243 bytes, and the cut to 80
  // characters leaves 240. A cut at 80 bytes would end inside a character.
  for (int i = 0; i < 81; ++i) command += "\xed\x95\x9c";
  const ListEntry e = list_entry(job("j", stamp(1), command));
  EXPECT_EQ(e.command, command.substr(0, 80 * 3));
  JobData p = job("k", stamp(2));
  p.request.parent_job_id = "j";
  EXPECT_EQ(list_entry(p).to_json()["parentJobId"], "j");
  EXPECT_EQ(ListEntry::from_json(list_entry(p).to_json()), list_entry(p));
}

TEST_F(BatchHistoryStore, SavingTheFiftyFirstPrunesTheOldestButNeverTheJustSaved) {
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(store.save(job(fmt::format("j{}", i), stamp(i))));
  // The newcomer starts before everyone else and still stays.
  ASSERT_TRUE(store.save(job("early", stamp(0))));
  auto listed = ids();
  ASSERT_EQ(listed.size(), 50u);
  // The list runs from newest to oldest. By start time "early" would be the one to go, but the job
  // being saved is spared, so j1 goes instead.
  EXPECT_EQ(listed.front(), "j50");
  EXPECT_EQ(listed.back(), "early");
  EXPECT_FALSE(fs::exists(store.dir() / "j1.json"));
  EXPECT_FALSE(fs::exists(store.dir() / "j1.meta.json"));
}

TEST_F(BatchHistoryStore, AJobOverTheSizeLimitSurvivesOnlyItsOwnSave) {
  ASSERT_TRUE(store.save(job("old", stamp(1))));
  JobData big = job("big", stamp(2));
  // The output alone is one byte over the limit, so the job is too large even as the only one
  // kept.
  big.results[0].stdout_text.assign(kMaxBytes + 1, 'x');
  ASSERT_TRUE(store.save(big));
  EXPECT_EQ(ids(), (std::vector<std::string>{"big"}));
  // "next" starts before "big" and still pushes it out, because "big" has lost the protection of
  // its own save.
  ASSERT_TRUE(store.save(job("next", stamp(0))));
  EXPECT_EQ(ids(), (std::vector<std::string>{"next"}));
}

TEST_F(BatchHistoryStore, MetaFilesAreRebuiltAndStrayFilesIgnored) {
  ASSERT_TRUE(store.save(job("a", stamp(1))));
  ASSERT_TRUE(store.save(job("b", stamp(3))));
  ASSERT_TRUE(store.save(job("c", stamp(2))));
  fs::remove(store.dir() / "b.meta.json");
  write_file(store.dir() / "notes.txt", "x");
  write_file(store.dir() / "x.y.json", "{}");
  // The copied text names job "a", so reading this file by mistake would list "a" twice.
  write_file(store.dir() / "orphan.meta.json", read_file(store.dir() / "a.meta.json"));
  write_file(store.dir() / "broken.json", "{");
  // Without its meta file "b" sorts last this once, and its meta file comes back.
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(fs::exists(store.dir() / "b.meta.json"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c", "a"}));

  // Without a job file there is no removed job to report, yet the leftover meta file is deleted.
  EXPECT_TRUE(store.remove(std::string_view("orphan")).empty());
  EXPECT_FALSE(fs::exists(store.dir() / "orphan.meta.json"));
  EXPECT_EQ(store.remove(std::string_view("a")), std::vector<std::string>{"a"});
  const auto all = store.remove(std::nullopt);
  EXPECT_EQ(all.size(), 3u);  // b, c and the unreadable one
  EXPECT_EQ(all.back(), "broken");
  EXPECT_TRUE(fs::exists(store.dir() / "notes.txt"));
  EXPECT_TRUE(fs::exists(store.dir() / "x.y.json"));
}

TEST_F(BatchHistoryStore, AnUnreadableJobCountsAndGoesFirst) {
  for (int i = 1; i <= 49; ++i) ASSERT_TRUE(store.save(job(fmt::format("j{}", i), stamp(i))));
  write_file(store.dir() / "broken.json", "{");
  // The broken file is not listed but takes a place: 49 readable jobs and it make 50, so the next
  // save has to drop one.
  EXPECT_EQ(ids().size(), 49u);
  ASSERT_TRUE(store.save(job("j50", stamp(50))));
  EXPECT_FALSE(fs::exists(store.dir() / "broken.json"));
  EXPECT_TRUE(fs::exists(store.dir() / "j1.json"));
}

TEST_F(BatchHistoryStore, AFailedWriteIsTheWritersText) {
  fs::create_directories(store.dir());
  fs::create_directories(store.dir() / "j.json");  // a folder where the job file goes
  const auto saved = store.save(job("j", stamp(1)));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("j.json"), std::string::npos) << saved.error();
  // A job that was not stored must not leave a meta file behind.
  EXPECT_FALSE(fs::exists(store.dir() / "j.meta.json"));
}

}  // namespace
