// A queue's shared state with jobs placed by hand, for the conflict, free-name
// and backup steps that a run calls: no planning and no pump.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "orv_i18n/message.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "transfer_fakes.hpp"

namespace orv_sftp::transfers::testing {

// Lets a test call the queue's steps itself: jobs go straight into the state that `shared` guards,
// over a fake host, an in-memory file tree and a manual scheduler.
class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    host->connect("c1", mem, "web", orv_core::Json{{"id", "srv-1"}}, "kim");
    host->set_backup_pattern("{name}{ext}.bak");
    mem->put_dir("/d");
    mem->put_dir("/up");
  }
  // Runs before the members are destroyed, so work still on the scheduler is joined while the host
  // and the file tree exist.
  void TearDown() override { scheduler->join_all(); }

  std::shared_ptr<Batch> batch(ConflictPolicy policy, std::string id = "b1") {
    return std::make_shared<Batch>(std::move(id), policy);
  }

  // A job of `b` on "c1" (the source connection "c0" for a relay), in `state`.
  TransferJob add(const std::shared_ptr<Batch>& b, Direction direction, std::string target, std::uint64_t size = 0,
                  double source_mtime = 0, JobState state = JobState::running) {
    TransferJob job;
    job.id = "j" + std::to_string(++counter_);
    job.batch_id = b->id;
    job.sftp_id = "c1";
    job.direction = direction;
    job.server_name = "web";
    job.size = size;
    job.state = state;
    // The target is the local path for a download and the remote path otherwise; a relay leaves
    // local_path unset.
    if (direction == Direction::download) {
      job.local_path = std::move(target);
      job.remote_path = "/src/" + job.id;
    } else {
      job.remote_path = std::move(target);
      if (direction == Direction::upload) job.local_path = "/home/kim/" + job.id;
    }
    if (direction == Direction::relay) {
      job.source_sftp_id = "c0";
      job.source_server_name = "db";
      job.source_path = "/data/" + job.id;
    }
    // One lock covers the job and its Rt, so no other holder of the lock sees a job without a
    // registry entry. The returned job is a copy: later changes of state must be read from
    // `shared`.
    auto guard = shared->lock();
    shared->state().jobs.push_back(job);
    Rt rt;
    rt.batch = b;
    rt.source_mtime = source_mtime;
    shared->state().registry.emplace(job.id, std::move(rt));
    return job;
  }

  // The reference outlives the guard, so it holds only while the job's entry stays in the
  // registry.
  std::stop_source& stop_of(const TransferJob& job) {
    auto guard = shared->lock();
    return shared->state().rt(job.id)->stop;
  }
  Rt rt_of(const TransferJob& job) {
    auto guard = shared->lock();
    return *shared->state().rt(job.id);
  }

  // Declared in order of use: the scheduler takes the clock, and `shared` takes host, scheduler
  // and clock.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<MemoryFs> mem = std::make_shared<MemoryFs>();
  std::shared_ptr<Shared> shared =
      std::make_shared<Shared>(host, 3, std::chrono::milliseconds(100), scheduler, clock);

 private:
  int counter_ = 0;
};

}  // namespace orv_sftp::transfers::testing
