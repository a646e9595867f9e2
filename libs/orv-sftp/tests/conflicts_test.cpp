/*
 * Checks what happens when a transfer's target already exists, on three levels. Tables drive the
 * pure steps, from an answer's JSON to a choice and from a choice to a decision; then decide() is
 * called on jobs placed by hand; last, relays run through a TransferQueue. The batch ties its jobs
 * together: an answer meant for the rest is remembered on it for later jobs, and a cancel marks it
 * for them too. Tests with two threads wait for the first question to open, since that fixes which
 * job asks.
 */
#include "orv_sftp/conflicts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conflict_fixture.hpp"

namespace {

using orv_core::Json;
using namespace orv_sftp::transfers;
using orv_sftp::transfers::testing::QueueFixture;
using orv_sftp::transfers::testing::wait_until;
using Kind = ConflictDecision::Kind;

// Matched word for word against a decision's reason, so the language must be English before a test
// uses them.
constexpr const char* kNotNewer = "Skipped because the source is not newer.";
constexpr const char* kSame = "Skipped because the size and modified time are the same.";

TEST(Conflicts, ParseAnswer) {
  struct Case {
    Json value;
    std::optional<AnswerChoice> choice;  // none: not an answer
    bool rest = false;
    std::optional<std::string> name = std::nullopt;
  };
  // An object's "choice" comes before its "answer" even when unusable: {choice: 1, answer: "skip"}
  // is no answer at all. "skipAll" sets the rest flag even beside applyToRest false, while
  // applyToRest must be a real boolean, not "true". An empty newName is kept as "", but a number
  // is dropped. Words are case-sensitive, and newer has no All form.
  const Case cases[] = {
      {"overwrite", AnswerChoice::overwrite},
      {"overwriteAll", AnswerChoice::overwrite, true},
      {"skipAll", AnswerChoice::skip, true},
      {"renameAll", AnswerChoice::rename, true},
      {"newer", AnswerChoice::newer},
      {"different", AnswerChoice::different},
      {"backup", AnswerChoice::backup},
      {"cancel", AnswerChoice::cancel},
      {Json{{"answer", "overwrite"}}, AnswerChoice::overwrite},
      {Json{{"choice", "rename"}, {"newName", ""}, {"applyToRest", true}}, AnswerChoice::rename, true, ""},
      {Json{{"choice", "skip"}, {"applyToRest", "true"}, {"newName", 3}}, AnswerChoice::skip},
      {Json{{"choice", "skip"}, {"answer", "overwrite"}}, AnswerChoice::skip},
      {Json{{"choice", "skipAll"}, {"applyToRest", false}}, AnswerChoice::skip, true},
      {Json{{"choice", 1}}, std::nullopt},
      {Json{{"choice", 1}, {"answer", "skip"}}, std::nullopt},
      {Json{{"newName", "x"}}, std::nullopt},
      {"Overwrite", std::nullopt},
      {"newerAll", std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json(5), std::nullopt},
      {Json::array({"skip"}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = parse_answer(c.value);
    ASSERT_EQ(answer.has_value(), c.choice.has_value()) << c.value.dump();
    if (!answer) continue;
    EXPECT_EQ(answer->choice, *c.choice) << c.value.dump();
    EXPECT_EQ(answer->apply_to_rest, c.rest) << c.value.dump();
    EXPECT_EQ(answer->new_name, c.name) << c.value.dump();
  }
}

TEST(Conflicts, FixedDecisions) {
  orv_i18n::set_language("en");
  TransferJob job;
  // Equal to the size of file_at_100, so those rows of `different` turn on time alone; the row
  // with size 11 has equal times and turns on size.
  job.size = 10;
  const double ten = 36000000;  // 10:00:00.000 of day one, in ms
  const TargetInfo file_at_100{TargetInfo::Kind::file, 10, ten + 100, 0644};
  const TargetInfo folder{TargetInfo::Kind::folder, 0, ten + 5000, 0755};
  struct Case {
    All choice;
    double source;
    TargetInfo target;
    Kind kind;
    std::optional<std::string> reason = std::nullopt;
  };
  // Times are cut to seconds, not rounded: ten + 999 is 36000999 ms, second 36000 like the
  // target's 36000100, so it is a skip, while ten + 1000 falls in second 36001 and overwrites. A
  // folder is overwritten under `newer` even with a source time of 0, so its own time is not
  // weighed.
  const Case cases[] = {
      {All::overwrite, 0, file_at_100, Kind::overwrite},
      {All::skip, 0, file_at_100, Kind::skip},
      {All::backup, 0, folder, Kind::backup},
      // Whole seconds only: .900 is not newer than .100 of the same second.
      {All::newer, ten + 900, file_at_100, Kind::skip, kNotNewer},
      {All::newer, ten - 1, file_at_100, Kind::skip, kNotNewer},
      {All::newer, ten + 1000, file_at_100, Kind::overwrite},
      {All::newer, 0, folder, Kind::overwrite},
      {All::different, ten + 999, file_at_100, Kind::skip, kSame},
      {All::different, ten + 1000, file_at_100, Kind::overwrite},
      {All::different, ten, TargetInfo{TargetInfo::Kind::file, 11, ten, 0644}, Kind::overwrite},
      {All::different, ten + 5000, folder, Kind::overwrite},
  };
  for (const auto& c : cases) {
    const auto d = fixed_decision(c.choice, job, c.source, c.target);
    EXPECT_EQ(d.kind, c.kind) << static_cast<int>(c.choice) << " " << c.source;
    EXPECT_EQ(d.reason, c.reason) << static_cast<int>(c.choice) << " " << c.source;
  }
  // Checked apart from the table because a rename also carries a name and its origin. By policy
  // there is no name yet.
  const auto rename = fixed_decision(All::rename, job, 0, file_at_100);
  EXPECT_EQ(rename.kind, Kind::rename);
  EXPECT_TRUE(rename.by_policy);
  EXPECT_EQ(rename.new_name, std::nullopt);
}

class ConflictQuestions : public QueueFixture {
 protected:
  // A running upload whose target exists (size 5, mtime 2000 s).
  TransferJob conflicting(const std::shared_ptr<Batch>& b, const std::string& path, double source_mtime = 0) {
    mem->put_file(path, "12345", 2000);
    return add(b, Direction::upload, path, 7, source_mtime);
  }
  // The target is described by hand and must agree with the file from conflicting(): 2000 s there
  // is 2000000 ms here. The token comes from the job's registered stop source, which is why
  // stop_of(job).request_stop() can end a wait inside decide().
  ConflictDecision decide_for(const TransferJob& job, const std::shared_ptr<Batch>& b, double source_mtime = 0) {
    const TargetInfo target{TargetInfo::Kind::file, 5, 2000000, 0644};
    return decide(*shared, job, target, source_mtime, stop_of(job).get_token(), b, mem);
  }
};

TEST_F(ConflictQuestions, PolicyDecidesWithoutAsking) {
  auto b = batch(ConflictPolicy::newer);
  auto job = conflicting(b, "/up/a.txt");
  // 1000 ms is second 1, before the target's second 2000, so the file is skipped; 3000000 ms is
  // second 3000 and overwrites.
  EXPECT_EQ(decide_for(job, b, 1000).reason, kNotNewer);
  EXPECT_EQ(decide_for(job, b, 3000000).kind, Kind::overwrite);
  // A remembered choice wins over the policy.
  b->set_all(All::skip);
  EXPECT_EQ(decide_for(job, b, 3000000).kind, Kind::skip);
  EXPECT_TRUE(host->questions().empty());
}

TEST_F(ConflictQuestions, QuestionAndApplyToRest) {
  host->set_backup_pattern("{name}.old{ext}");
  auto b = batch(ConflictPolicy::ask);
  // This file takes (1) and the queued job of the other batch below takes (2), which leaves "a
  // (3).txt" to suggest.
  mem->put_file("/up/a (1).txt", "");
  auto first = conflicting(b, "/up/a.txt", 1234567.5);
  auto second = conflicting(b, "/up/b.txt");
  auto third = conflicting(b, "/up/c.txt");
  add(b, Direction::upload, "/up/new.txt");  // its target does not exist
  add(batch(ConflictPolicy::ask, "other"), Direction::upload, "/up/a (2).txt", 0, 0, JobState::queued);
  host->set_answerer([](const Json&) { return Json("skipAll"); });

  const auto d = decide_for(first, b, 1234567.5);
  EXPECT_EQ(d.kind, Kind::skip);
  EXPECT_EQ(d.reason, std::nullopt);
  ASSERT_EQ(host->questions().size(), 1u);
  // Another job's target counts as taken, so the suggestion skips (2) too.
  EXPECT_EQ(host->questions()[0].question.dump(),
            Json::parse(R"({"path":"/up/a.txt","existing":{"size":5,"mtime":2000000},)"
                        R"("source":{"size":7,"mtime":1234567.5},"suggestedName":"a (3).txt","direction":"upload",)"
                        R"("localPath":")" + first.local_path +
                        R"(","remotePath":"/up/a.txt","sourcePath":null,"serverName":"web","sftpId":"c1",)"
                        R"("index":1,"total":3,"backupName":"a.old.txt"})")
                .dump());
  // The All form is stored on the batch, so the next two jobs take it from there without asking.
  EXPECT_EQ(b->all(), All::skip);

  EXPECT_EQ(decide_for(second, b).kind, Kind::skip);
  EXPECT_EQ(decide_for(third, b).kind, Kind::skip);
  EXPECT_EQ(host->questions().size(), 1u);
}

// A plain answer is not kept for the batch, so each of the three jobs asks. The total is fixed at
// 2 by the first question, when just a.txt and b.txt are placed, and the index is capped to it:
// the late job gets min(3, 2), so 2 of 2.
TEST_F(ConflictQuestions, IndexStopsAtTheFirstTotal) {
  auto b = batch(ConflictPolicy::ask);
  auto first = conflicting(b, "/up/a.txt");
  auto second = conflicting(b, "/up/b.txt");
  host->set_answerer([](const Json&) { return Json("overwrite"); });
  EXPECT_EQ(decide_for(first, b).kind, Kind::overwrite);
  auto late = conflicting(b, "/up/c.txt");  // the total is not counted again
  EXPECT_EQ(decide_for(second, b).kind, Kind::overwrite);
  EXPECT_EQ(decide_for(late, b).kind, Kind::overwrite);
  const auto qs = host->questions();
  ASSERT_EQ(qs.size(), 3u);
  for (std::size_t i = 0; i < qs.size(); ++i) {
    EXPECT_EQ(qs[i].question["total"], 2) << i;
    EXPECT_EQ(qs[i].question["index"], std::min<std::size_t>(i + 1, 2)) << i;
  }
  EXPECT_EQ(b->all(), std::nullopt);
}

// A typed name can serve one file alone: the first job gets "mine.txt", while the choice kept for
// the rest is a bare rename by policy. Handing the name on would send b.txt to the same target.
TEST_F(ConflictQuestions, RenameAnswers) {
  auto b = batch(ConflictPolicy::ask);
  auto first = conflicting(b, "/up/a.txt");
  auto second = conflicting(b, "/up/b.txt");
  host->set_answerer([](const Json&) {
    return Json{{"choice", "rename"}, {"newName", "mine.txt"}, {"applyToRest", true}};
  });
  const auto d = decide_for(first, b);
  EXPECT_EQ(d.kind, Kind::rename);
  EXPECT_EQ(d.new_name, "mine.txt");
  EXPECT_FALSE(d.by_policy);
  const auto rest = decide_for(second, b);
  EXPECT_EQ(rest.kind, Kind::rename);
  EXPECT_EQ(rest.new_name, std::nullopt);
  EXPECT_TRUE(rest.by_policy);
  EXPECT_EQ(host->questions().size(), 1u);
}

// The answer picks a rule, not an outcome: against the target's 2000000 ms, a source at 1999000 is
// skipped and one at 2001000 overwrites.
TEST_F(ConflictQuestions, NewerAnswerIsTestedLikeThePolicy) {
  auto b = batch(ConflictPolicy::ask);
  auto job = conflicting(b, "/up/a.txt");
  host->set_answerer([](const Json&) { return Json("newer"); });
  EXPECT_EQ(decide_for(job, b, 1999000).reason, kNotNewer);
  EXPECT_EQ(decide_for(job, b, 2001000).kind, Kind::overwrite);
}

// A reply that parse_answer rejects ends like "cancel", and the whole batch goes: the running job
// has its stop requested, and the queued one becomes cancelled.
TEST_F(ConflictQuestions, UnusableAnswerCancelsTheBatch) {
  for (const Json& answer : {Json(nullptr), Json{{"choice", 1}}, Json("cancel"), Json("Overwrite")}) {
    // A fresh batch per answer, since the cancelled mark of the last one would end the next before
    // it asked.
    auto b = batch(ConflictPolicy::ask, "b-" + answer.dump());
    auto job = conflicting(b, "/up/a.txt");
    auto waiting = add(b, Direction::upload, "/up/w.txt", 0, 0, JobState::queued);
    host->set_answerer([answer](const Json&) { return answer; });
    EXPECT_EQ(decide_for(job, b).kind, Kind::cancel) << answer.dump();
    EXPECT_TRUE(b->cancelled) << answer.dump();
    EXPECT_TRUE(stop_of(job).stop_requested()) << answer.dump();
    EXPECT_EQ(shared->job(waiting.id)->state, JobState::cancelled) << answer.dump();
  }
}

TEST_F(ConflictQuestions, CancelledJobStopsWaiting) {
  auto b = batch(ConflictPolicy::ask);
  auto asking = conflicting(b, "/up/a.txt");
  auto behind = conflicting(b, "/up/b.txt");
  // No answerer is set, so decide() blocks on the open question and needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return decide_for(asking, b); });
  ASSERT_TRUE(wait_until([&] { return host->questions().size() == 1; }));
  // The second job waits for the question lock; cancelling it ends that wait.
  auto second = std::async(std::launch::async, [&] { return decide_for(behind, b); });
  // The stop may come before the second thread has reached the lock; cancel is the result in
  // either order.
  stop_of(behind).request_stop();
  EXPECT_EQ(second.get().kind, Kind::cancel);
  // Cancelling the asking job drops its question; the batch stays.
  stop_of(asking).request_stop();
  EXPECT_EQ(first.get().kind, Kind::cancel);
  EXPECT_FALSE(b->cancelled);
  EXPECT_EQ(host->questions().size(), 1u);
}

// The second job may be waiting at the lock or not yet there when the answer is given. Both ways
// it must find the stored choice before asking, or a second question would open with nobody to
// answer it.
TEST_F(ConflictQuestions, AnswerReachesTheJobsWaitingBehindIt) {
  auto b = batch(ConflictPolicy::ask);
  auto asking = conflicting(b, "/up/a.txt");
  auto behind = conflicting(b, "/up/b.txt");
  auto first = std::async(std::launch::async, [&] { return decide_for(asking, b); });
  ASSERT_TRUE(wait_until([&] { return host->questions().size() == 1; }));
  auto second = std::async(std::launch::async, [&] { return decide_for(behind, b); });
  host->questions()[0].answer->give(Json("overwriteAll"));
  EXPECT_EQ(first.get().kind, Kind::overwrite);
  EXPECT_EQ(second.get().kind, Kind::overwrite);
  EXPECT_EQ(host->questions().size(), 1u);
}

TEST_F(ConflictQuestions, CancelledBatchAsksNothing) {
  auto b = batch(ConflictPolicy::ask);
  auto job = conflicting(b, "/up/a.txt");
  // Set by hand without a stop request, so the batch's mark alone has to be enough to cancel.
  b->cancelled = true;
  EXPECT_EQ(decide_for(job, b).kind, Kind::cancel);
  EXPECT_TRUE(host->questions().empty());
}

// ---- Through the queue: decisions as the runs of a batch meet them ------------

class ConflictRuns : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    host->connect("c0", src, "db");
    src->put_dir("/s");
  }
  // Held writes are let go before the base joins the scheduler, as a run stuck in a write would
  // keep that join from ending. This matters when a test leaves early at a failed ASSERT.
  void TearDown() override {
    mem->hold_writes(false);
    QueueFixture::TearDown();
  }
  // A relay of /s/<name> to /up/<name> for each name, the targets existing.
  std::string relay(const std::string& conflict, const std::vector<std::string>& names) {
    Json items = Json::array();
    for (const auto& name : names) {
      src->put_file("/s/" + name, "new " + name, 5000);
      mem->put_file("/up/" + name, "old", 4000);
      items.push_back(Json{{"source", "/s/" + name}, {"target", "/up/" + name}});
    }
    auto id = queue.enqueue(Json{{"sftpId", "c1"}, {"direction", "relay"}, {"sourceSftpId", "c0"},
                                 {"conflict", conflict}, {"items", items}});
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id.value_or("");
  }
  bool all_ended() {
    const auto jobs = queue.list();
    return scheduler->active() == 0 &&
           std::ranges::none_of(jobs, [](const TransferJob& j) { return is_pending(j.state); });
  }
  std::vector<JobState> states() {
    std::vector<JobState> out;
    for (const auto& j : queue.list()) out.push_back(j.state);
    return out;
  }

  std::shared_ptr<orv_sftp::transfers::testing::MemoryFs> src =
      std::make_shared<orv_sftp::transfers::testing::MemoryFs>();
  // Is not given the fixture's `shared`, so jobs from add() are unknown to it. Declared last, it
  // is destroyed before the other members.
  TransferQueue queue{host, 3, std::chrono::milliseconds(100), scheduler, clock};
};

TEST_F(ConflictRuns, SkipAllAnswersTheWholeBatch) {
  host->set_answerer([](const Json&) { return Json("skipAll"); });
  relay("ask", {"a", "b", "c"});
  ASSERT_TRUE(wait_until([&] { return all_ended(); }));
  EXPECT_EQ(states(), (std::vector<JobState>{JobState::skipped, JobState::skipped, JobState::skipped}));
  const auto qs = host->questions();
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(qs[0].question["index"], 1);
  EXPECT_EQ(qs[0].question["total"], 3);
  EXPECT_EQ(mem->node("/up/b")->data, "old");
}

// A null reply is no answer, so the asking job cancels the batch and the other ends without a
// question of its own.
TEST_F(ConflictRuns, NoAnswerCancelsTheBatch) {
  host->set_answerer([](const Json&) { return Json(nullptr); });
  relay("ask", {"a", "b"});
  ASSERT_TRUE(wait_until([&] { return all_ended(); }));
  EXPECT_EQ(states(), (std::vector<JobState>{JobState::cancelled, JobState::cancelled}));
  EXPECT_EQ(mem->node("/up/a")->data, "old");
  EXPECT_EQ(host->questions().size(), 1u);
}

TEST_F(ConflictRuns, CancelledBackupCopyPutsTheOldFileBack) {
  // Set before the relay starts, so that the run is caught between moving the old file aside and
  // finishing the new one.
  mem->hold_writes(true);
  relay("backup", {"a"});
  ASSERT_TRUE(wait_until([&] { return mem->held_writers() > 0; }));
  EXPECT_EQ(mem->node("/up/a.bak")->data, "old");
  queue.cancel(queue.list()[0].id);
  // The cancel is already in when the writes go on, so the run ends as cancelled and moves a.bak
  // back to a.
  mem->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return all_ended(); }));
  EXPECT_EQ(states(), std::vector<JobState>{JobState::cancelled});
  EXPECT_EQ(mem->node("/up/a")->data, "old");
  EXPECT_FALSE(mem->node("/up/a.bak"));
  std::vector<std::string> events;
  // Other audits are left out so that the order of these three stands: moved aside, put back, then
  // the cancel reported.
  for (const auto& a : host->audits())
    if (a.event.starts_with("transfer.backup") || a.event == "transfer.cancel") events.push_back(a.event);
  EXPECT_EQ(events, (std::vector<std::string>{"transfer.backupRename", "transfer.backupRestore", "transfer.cancel"}));
  EXPECT_EQ(host->audits_of("transfer.backupRestore")[0].fields["ok"], true);
}

TEST_F(ConflictRuns, RenamedJobReportsWhereItCameFrom) {
  host->set_answerer([](const Json&) { return Json{{"choice", "rename"}, {"newName", "mine"}}; });
  relay("ask", {"a"});
  ASSERT_TRUE(wait_until([&] { return all_ended(); }));
  const auto job = queue.list()[0];
  EXPECT_EQ(job.state, JobState::done) << job.error.value_or("");
  EXPECT_EQ(job.remote_path, "/up/mine");
  EXPECT_EQ(mem->node("/up/mine")->data, "new a");
  EXPECT_EQ(mem->node("/up/a")->data, "old");
  const auto done = host->audits_of("transfer.done");
  ASSERT_EQ(done.size(), 1u);
  // The audit keeps the first target, since by now the job's remote_path holds the new one; "user"
  // goes with a name that was typed.
  EXPECT_EQ(done[0].fields["renamedFrom"], "/up/a");
  EXPECT_EQ(done[0].fields["renameMode"], "user");
}

}  // namespace
