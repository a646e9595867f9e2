/*
 * Runs batch jobs against a fake server whose runs end when the test says so, which makes start
 * order, concurrency, waves, cancelling and time limits observable. The fixture builds a Job on
 * in-memory event and audit sinks, start() hands its unfinished rows to the engine, and the
 * engine's tasks call the function from Servers::run(). Tests either store endings beforehand, so
 * that runs return at once, or wait for starts and then release them. Outcomes are read from the
 * job's data, the updates sent and the audit records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "orv_api/batch/engine.hpp"
#include "orv_api/batch/job.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace orv_api::batch;
using namespace std::chrono_literals;
using test_support::eventually;

// A fake server: each run waits until the test lets it end, or until stopped.
class Servers {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the runs; the
  // fixture joins the tasks in TearDown, before its members go away.
  ServerRun run() {
    return [this](std::size_t index, std::stop_token stop) -> std::optional<Ending> {
      {
        // This block must close before the lock below, since the same thread takes the same mutex
        // again and std::mutex is not recursive.
        std::lock_guard lock(mu_);
        started_.push_back(index);
        ++running_;
        peak_ = std::max(peak_, running_);
      }
      cv_.notify_all();
      std::unique_lock lock(mu_);
      // The wait returns the value of the condition: true when an ending is stored, even if a stop
      // was requested as well, and false when the stop came without one.
      const bool ended = cv_.wait(lock, stop, [&] { return endings_.contains(index); });
      --running_;
      // No ending of its own: the engine decides whether the row was cancelled or timed out.
      if (!ended) return std::nullopt;
      // Cancelled is borrowed as the signal to throw, to play a run that breaks unexpectedly.
      if (endings_[index] == Status::Cancelled) throw std::runtime_error("broken");
      Ending e = Ending::of(endings_[index]);
      if (e.status == Status::Ok) e.exit_code = 0;
      return e;
    };
  }
  // May be called before the server starts. The ending waits in the map, and the run then finds it
  // and returns without blocking.
  void end(std::size_t index, Status status) {
    {
      std::lock_guard lock(mu_);
      endings_[index] = status;
    }
    // Runs for different servers share one condition variable, so waking a single waiter could
    // pick one whose ending is not there yet.
    cv_.notify_all();
  }
  std::vector<std::size_t> started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::size_t peak() const {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  mutable std::mutex mu_;
  // The plain std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any cv_;
  std::vector<std::size_t> started_;
  std::map<std::size_t, Status> endings_;
  // Both are changed under mu_; peak_ keeps the highest number of runs that were active at one
  // time.
  std::size_t running_ = 0, peak_ = 0;
};

class BatchEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    runtime = *orv_api::Runtime::start(2, "batch-test");
  }
  void TearDown() override {
    // The tasks are joined while the runtime they were given is still up; the runtime goes down
    // afterwards.
    tasks->stop_and_join();
    runtime->shutdown(100ms);
  }

  // Rows, server ids and audit references are parallel lists: index i is server "s" plus i in
  // each. The waves argument is the count the job reports; the wave size and failure limit go to
  // start() separately, so the two calls must agree.
  std::shared_ptr<Job> make_job(std::size_t n, std::optional<std::uint32_t> waves = {},
                                orv_policy::model::BatchHistory mode = orv_policy::model::BatchHistory::Full) {
    Job::Parts p;
    p.id = "job-1";
    for (std::size_t i = 0; i < n; ++i) {
      p.request.server_ids.push_back("s" + std::to_string(i));
      p.rows.push_back(waiting_row("s" + std::to_string(i), "n" + std::to_string(i), "h"));
      p.audit_refs.push_back(orv_core::Json{{"id", "s" + std::to_string(i)}});
    }
    p.events = sink;
    p.audit = audit;
    p.runtime = runtime;
    p.history = history;
    p.history_mode = mode;
    p.waves = waves;
    return Job::create(std::move(p));
  }
  void start(const std::shared_ptr<Job>& job, std::uint32_t concurrency, std::optional<Rolling> rolling = {},
             std::chrono::seconds timeout = 60s, ServerRun run = {}) {
    EngineParts e;
    e.job = job;
    e.tasks = tasks;
    e.runtime = runtime;
    e.run = run ? std::move(run) : servers.run();
    for (std::size_t i = 0; i < job->size(); ++i) {
      // Rows that already have an ending get no work. A work carries the row's index in the job,
      // not its place among the works, so with row 0 skipped the first work has index 1.
      if (!job->row_is_final(i)) e.works.push_back(EngineWork{i, timeout});
    }
    e.concurrency = concurrency;
    e.rolling = rolling;
    start_engine(std::move(e));
  }
  std::vector<orv_core::Json> updates() const {
    std::vector<orv_core::Json> out;
    for (const auto& e : sink->named(kUpdateEvent)) out.push_back(e.args.at(0));
    return out;
  }

  apitest::TempDir dir{"batch-engine"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Runtime> runtime;
  std::shared_ptr<orv_api::ssh::TaskGroup> tasks = std::make_shared<orv_api::ssh::TaskGroup>();
  // Built from dir, so it must stay declared after it.
  std::shared_ptr<orv_api::batch_history::HistoryStore> history =
      std::make_shared<orv_api::batch_history::HistoryStore>(dir / "batch-history");
  Servers servers;
};

// No engine is started here: the ending of the last open row is what completes the job, sends the
// single update and writes the closing audit record.
TEST_F(BatchEngine, AJobOfSkippedRowsCompletesAtOnce) {
  auto job = make_job(2);
  job->finalize(0, Ending::of(Status::Skipped, SkipReason::NoUser));
  job->finalize(1, Ending::of(Status::Skipped, SkipReason::NotFound));
  EXPECT_TRUE(job->is_done());
  const auto sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["done"].get<bool>());
  EXPECT_EQ(sent[0]["rows"].size(), 2u);
  const auto rows = audit->named("batch.server");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].level, orv_core::audit::Level::Warn);
  // The row never began, so there is no duration to report.
  EXPECT_EQ((*rows[0].fields.detail)["durationMs"], nullptr);
  EXPECT_EQ((*rows[0].fields.detail)["skip"], "noUser");
  const auto end = audit->named("batch.end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(orv_core::json::to_ordered((*end[0].fields.detail)["counts"]), R"({"skipped":2})");
  EXPECT_TRUE(history->get("job-1"));
  EXPECT_TRUE(job->data().finished_at);
}

TEST_F(BatchEngine, ChangesAreCoalescedAndOutputWaitsForTheEnd) {
  auto job = make_job(3);
  // Both workers held: the flush cannot run between the two changes, however
  // long the machine takes over them.
  auto busy = std::make_shared<std::latch>(2);
  // Two blockers match the two workers the fixture's runtime starts with. The latches are shared
  // so that they live until both blockers have returned, and busy->wait() proves both workers are
  // held before the first change is made.
  auto go = std::make_shared<std::latch>(1);
  for (int i = 0; i < 2; ++i) {
    runtime->post([busy, go] {
      busy->count_down();
      go->wait();
    });
  }
  busy->wait();
  job->begin(0);
  job->begin(1);
  go->count_down();
  ASSERT_TRUE(eventually([&] { return updates().size() == 1; }));
  const auto first = updates()[0];
  EXPECT_EQ(first["rows"].size(), 3u);  // a new job's first update carries every row
  EXPECT_FALSE(first["done"].get<bool>());
  Ending e = Ending::of(Status::Ok);
  e.stdout_text = "out";
  job->finalize(0, e);
  job->finalize(0, Ending::of(Status::Failed));  // the first ending stands
  job->set_status(1, Status::Running);
  ASSERT_TRUE(eventually([&] { return updates().size() == 2; }));
  const auto second = updates()[1];
  // After the first update, only changed rows are sent: 0 and 1 are here, while the untouched row
  // 2 is left out.
  ASSERT_EQ(second["rows"].size(), 2u);
  EXPECT_EQ(second["rows"][0]["stdout"], "out");
  EXPECT_EQ(second["rows"][0]["status"], "ok");
  EXPECT_EQ(second["rows"][1]["status"], "running");
  // begin(0) started the clock, unlike for rows skipped before they ran.
  EXPECT_TRUE(job->data().results[0].duration_ms.has_value());
  EXPECT_EQ(audit->named("batch.server").size(), 1u);
}

TEST_F(BatchEngine, PlainRunKeepsToItsConcurrencyInTargetOrder) {
  auto job = make_job(5);
  start(job, 2);
  // Targets started together record their start in either order.
  const auto first_two = [&] {
    auto s = servers.started();
    // Works on a copy cut to two entries, so later starts do not disturb the comparison. Call it
    // once two servers have started, because resize would fill a shorter list with zeros.
    s.resize(2);
    std::sort(s.begin(), s.end());
    return s;
  };
  ASSERT_TRUE(eventually([&] { return servers.started().size() == 2; }));
  EXPECT_EQ(first_two(), (std::vector<std::size_t>{0, 1}));
  // Server 1 ends while server 0 is still held: the free slot goes to the next in line, server 2,
  // without waiting for the whole first pair.
  servers.end(1, Status::Ok);
  ASSERT_TRUE(eventually([&] { return servers.started().size() == 3; }));
  EXPECT_EQ(servers.started().back(), 2u);
  servers.end(0, Status::Ok);
  ASSERT_TRUE(eventually([&] { return servers.started().size() == 4; }));
  EXPECT_EQ(servers.started().back(), 3u);
  // Server 4 has not started yet and finds its ending stored. It needs the slot of 2 or 3, both
  // already running, so the order 2, 3, 4 is certain.
  for (std::size_t i : {2, 3, 4}) servers.end(i, Status::Ok);
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  const auto started = servers.started();
  EXPECT_EQ(first_two(), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(std::vector<std::size_t>(started.begin() + 2, started.end()), (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(servers.peak(), 2u);
  EXPECT_TRUE(updates().back()["done"].get<bool>());
}

// Six servers in waves of two, with one failure tolerated. Wave 1 ends with one failure, which is
// within the limit; the timeout in wave 2 brings the sum to two, so servers 4 and 5 are skipped.
TEST_F(BatchEngine, RollingStopsOnFailuresSummedOverWaves) {
  servers.end(0, Status::Failed);
  servers.end(1, Status::Ok);
  servers.end(2, Status::Timeout);
  servers.end(3, Status::Ok);
  auto job = make_job(6, wave_count(6, 2));
  // A concurrency of 50 is far above the wave size, so the wave is what holds servers back.
  start(job, 50, Rolling{2, 1});
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  const JobData d = job->data();
  EXPECT_EQ(d.stopped_after_wave, 2u);
  EXPECT_EQ(d.results[4].skip, SkipReason::RollingStopped);
  EXPECT_EQ(d.results[5].status, Status::Skipped);
  EXPECT_EQ(servers.started().size(), 4u);
  const auto last = updates().back();
  EXPECT_EQ(last["waves"], 3);
  EXPECT_EQ(last["stoppedAfterWave"], 2);
  EXPECT_EQ((*audit->named("batch.end")[0].fields.detail)["rollingStopped"], true);
}

TEST_F(BatchEngine, RollingNeverStopsAfterTheLastWave) {
  servers.end(0, Status::Ok);
  servers.end(1, Status::Ok);
  servers.end(2, Status::Failed);
  auto job = make_job(3, wave_count(3, 2));
  // Three servers in waves of two leave server 2 alone in wave 2. Its failure exceeds the limit of
  // zero, but no wave is left to hold back, so the job reports no stop.
  start(job, 50, Rolling{2, 0});
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  EXPECT_FALSE(job->data().stopped_after_wave);
  EXPECT_EQ(job->data().results[2].status, Status::Failed);
}

// A server skipped when its turn came (its host key unknown, say) did not run the
// command either: it counts toward the stop. A target skipped before the run is in no wave.
TEST_F(BatchEngine, RollingCountsServersSkippedInTheirWaveButNotBeforeTheRun) {
  servers.end(1, Status::Ok);
  servers.end(2, Status::Skipped);
  // Row 0 is out before the start, so four servers form the waves {1, 2} and {3, 4}. The skip of
  // server 2 is one against a limit of zero and stops the run after wave 1.
  auto job = make_job(5, wave_count(4, 2));
  job->finalize(0, Ending::of(Status::Skipped, SkipReason::NoUser));
  start(job, 50, Rolling{2, 0});
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  const JobData d = job->data();
  EXPECT_EQ(d.stopped_after_wave, 1u);
  EXPECT_EQ(d.results[3].skip, SkipReason::RollingStopped);
  EXPECT_EQ(d.results[4].skip, SkipReason::RollingStopped);
  // The wave's two start side by side, in either order.
  auto started = servers.started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::size_t>{1, 2}));
}

TEST_F(BatchEngine, RollingIgnoresTargetsSkippedBeforeTheRun) {
  for (std::size_t i = 1; i < 5; ++i) servers.end(i, Status::Ok);
  auto job = make_job(5, wave_count(4, 2));
  job->finalize(0, Ending::of(Status::Skipped, SkipReason::NoUser));
  // With a limit of zero, counting the skipped row 0 would stop the run after the first wave; that
  // all four others start shows it is left out.
  start(job, 50, Rolling{2, 0});
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  EXPECT_FALSE(job->data().stopped_after_wave);
  EXPECT_EQ(servers.started().size(), 4u);
}

TEST_F(BatchEngine, CancellingOneWaitingOrAllRunning) {
  auto job = make_job(4);
  start(job, 2);
  ASSERT_TRUE(eventually([&] { return servers.started().size() == 2; }));
  EXPECT_EQ(job->cancel(std::string_view("s3")), 1u);  // waiting: no task yet
  // Counts the rows this call cancels: the two running and s2. Row s3 already has its ending and
  // is not counted again.
  EXPECT_EQ(job->cancel(std::nullopt), 3u);
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  for (const auto& r : job->data().results) EXPECT_EQ(r.status, Status::Cancelled);
  EXPECT_EQ(servers.started().size(), 2u);
  EXPECT_EQ(audit->named("batch.server").size(), 4u);
}

TEST_F(BatchEngine, CancellingAllStartsNoWaitingServer) {
  // Each aborted run frees a slot while the cancel is still going through
  // the rows; none of the waiting servers may start in it.
  constexpr std::size_t kRunning = 20;
  auto job = make_job(2 * kRunning);
  start(job, kRunning);
  ASSERT_TRUE(eventually([&] { return servers.started().size() == kRunning; }));
  // The result covers 20 running and 20 waiting rows, 40 in all.
  EXPECT_EQ(job->cancel(std::nullopt), 2 * kRunning);
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  for (const auto& r : job->data().results) EXPECT_EQ(r.status, Status::Cancelled);
  EXPECT_EQ(servers.started().size(), kRunning);
  EXPECT_EQ(audit->named("batch.server").size(), 2 * kRunning);
  EXPECT_EQ(audit->named("batch.end").size(), 1u);
}

TEST_F(BatchEngine, TimeLimitAndUnexpectedFailuresEndTheirRows) {
  auto job = make_job(2);
  servers.end(1, Status::Cancelled);  // the fake throws for this one
  // Server 0 gets no ending, so the one-second limit is what ends its row, while the text of the
  // exception from server 1 lands in that row's error.
  start(job, 2, std::nullopt, 1s);
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  const auto rows = job->data().results;
  EXPECT_EQ(rows[0].status, Status::Timeout);
  EXPECT_EQ(rows[0].error, "Stopped because it did not finish within 1 second.");
  EXPECT_EQ(rows[1].status, Status::Failed);
  EXPECT_EQ(rows[1].error, "Couldn't run the command. (broken)");
}

TEST_F(BatchEngine, ATimeLimitRacingTheEndKeepsTheFirstEnding) {
  // Every server ends within a few milliseconds of its one-second limit;
  // the even ones report an ending even when the stop came first, as a run
  // does whose command ended in the same step.
  constexpr std::size_t kServers = 24;
  auto job = make_job(kServers);
  const auto began = std::chrono::steady_clock::now();
  ServerRun run = [began](std::size_t index, std::stop_token stop) -> std::optional<Ending> {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The offsets run from -5 to +5 milliseconds in steps of two, by index modulo 6: server 0 aims
    // at 995 ms, server 5 at 1005 ms. They spread the endings over both sides of the limit.
    const auto end = began + 1s + std::chrono::milliseconds(static_cast<int>(index % 6) * 2 - 5);
    // The condition is constantly false and nobody notifies, so just the time or a stop ends the
    // wait. The wait then returns false either way, and stop_requested() is what tells the two
    // apart.
    const bool stopped = cv.wait_until(lock, stop, end, [] { return false; }) || stop.stop_requested();
    if (stopped && index % 2 == 1) return std::nullopt;
    Ending e = Ending::of(Status::Ok);
    e.exit_code = 0;
    e.stdout_text = std::to_string(index);
    return e;
  };
  start(job, kServers, std::nullopt, 1s, std::move(run));
  ASSERT_TRUE(eventually([&] { return job->is_done(); }));
  const auto rows = job->data().results;
  for (std::size_t i = 0; i < kServers; ++i) {
    if (i % 2 == 0) {
      // An even server reports Ok whichever came first. A limit that gave the row its Timeout
      // before the run returned would show up here, since the first ending stands.
      EXPECT_EQ(rows[i].status, Status::Ok) << i;
      EXPECT_EQ(rows[i].stdout_text, std::to_string(i));
    } else {
      EXPECT_TRUE(rows[i].status == Status::Ok || rows[i].status == Status::Timeout) << i;
    }
  }
  // One audit record and one final update per row; the last update is the
  // only one that says done.
  EXPECT_EQ(audit->named("batch.server").size(), kServers);
  EXPECT_EQ(audit->named("batch.end").size(), 1u);
  std::map<std::string, int> finals;
  std::size_t done = 0;
  for (const auto& u : updates()) {
    done += u["done"].get<bool>() ? 1 : 0;
    for (const auto& r : u["rows"]) {
      // Counts how often a row is sent with a final status; a second time would mean that a
      // finished row was changed or sent again.
      if (r["status"] == "ok" || r["status"] == "timeout") ++finals[r["serverId"].get<std::string>()];
    }
  }
  EXPECT_EQ(done, 1u);
  EXPECT_TRUE(updates().back()["done"].get<bool>());
  EXPECT_EQ(finals.size(), kServers);
  for (const auto& [id, n] : finals) EXPECT_EQ(n, 1) << id;
}

TEST_F(BatchEngine, WaveCount) {
  // The last wave may be short, so 5 servers in twos make 3 waves. A size of 0 counts as 1, and no
  // servers make no waves.
  EXPECT_EQ(wave_count(5, 2), 3u);
  EXPECT_EQ(wave_count(4, 0), 4u);
  EXPECT_EQ(wave_count(0, 3), 0u);
}

}  // namespace
