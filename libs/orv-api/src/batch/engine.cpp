/*
 * Runs a batch job with one task per server. start_engine spawns a driver that either keeps a
 * limited number of servers going (dispatch) or works in waves and halts after too many failures
 * (run_rolling). Both start servers through spawn_server, whose end callback returns a permit or
 * counts the wave down. The job holds the state of the rows, and a row that is already final is
 * not started.
 */
#include "orv_api/batch/engine.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "orv_i18n/message.hpp"

namespace orv_api::batch {

namespace {

// A counting semaphore whose wait ends when the waiter is stopped.
class Permits {
 public:
  explicit Permits(std::size_t n) : free_(n) {}
  bool acquire(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // False only when a stop was requested while no permit was free.
    if (!cv_.wait(lock, stop, [&] { return free_ > 0; })) return false;
    --free_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv_;
  std::size_t free_;
};

// Counts the servers of a wave down to zero.
class Countdown {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++left_;
  }
  void done() {
    {
      std::lock_guard lock(mu_);
      --left_;
    }
    cv_.notify_all();
  }
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // A wave in which nothing was started has a count of zero and passes at once.
    return cv_.wait(lock, stop, [&] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::size_t left_ = 0;
};

struct Shared {
  std::shared_ptr<Job> job;
  std::shared_ptr<ssh::TaskGroup> tasks;
  std::shared_ptr<Runtime> runtime;
  ServerRun run;
};

Ending timed_out(std::chrono::seconds limit) {
  return Ending::failed(orv_i18n::Msg("be.api.batch.timeoutStopped").arg("seconds", limit.count()).render());
}

// One server's thread: `finished` runs when it ends, however it ends.
void spawn_server(const std::shared_ptr<Shared>& shared, const EngineWork& work, std::function<void()> finished) {
  // Tells a time limit from a cancel, since both reach the run as an abort. It is shared by the
  // timer and the server's thread, hence atomic.
  auto timed = std::make_shared<std::atomic<bool>>(false);
  auto body = [shared, work, timed, finished = std::move(finished)](std::stop_token stop) {
    struct AtEnd {
      std::function<void()> f;
      ~AtEnd() { f(); }
    } at_end{finished};
    Job& job = *shared->job;
    job.begin(work.index);
    std::optional<Ending> ending;
    try {
      ending = shared->run(work.index, stop);
    } catch (const std::exception& e) {
      // A fault of ours must still end the row, or the job would never complete.
      ending = Ending::failed(orv_i18n::Msg("be.api.batch.execFailed").arg("error", e.what()).render());
    }
    // A result the run did return counts, even if the timer fired in the meantime.
    if (ending) {
      job.finalize(work.index, std::move(*ending));
    } else if (timed->load()) {
      Ending t = timed_out(work.timeout);
      t.status = Status::Timeout;
      job.finalize(work.index, std::move(t));
    }
    // Otherwise the run was aborted, and the cancelling side ended the row.
  };
  ssh::AbortHandle handle = shared->tasks->spawn(std::move(body));
  shared->runtime->after(work.timeout, [handle, timed] {
    // Set before the abort, so that a run ended by it finds the flag already up.
    timed->store(true);
    handle.abort();
  });
  shared->job->set_abort(work.index, handle);
}

void dispatch(const std::shared_ptr<Shared>& shared, const std::vector<EngineWork>& works, std::uint32_t concurrency,
              std::stop_token stop) {
  auto permits = std::make_shared<Permits>(std::max<std::uint32_t>(concurrency, 1));
  for (const auto& work : works) {
    if (shared->job->row_is_final(work.index)) continue;
    if (!permits->acquire(stop)) return;
    // The row may have become final during the wait for the permit. No server starts then, so no
    // callback would give the permit back.
    if (shared->job->row_is_final(work.index)) {
      permits->release();
      continue;
    }
    spawn_server(shared, work, [permits] { permits->release(); });
  }
}

void run_rolling(const std::shared_ptr<Shared>& shared, const std::vector<EngineWork>& works, Rolling rolling,
                 std::stop_token stop) {
  const std::size_t size = std::max<std::uint32_t>(rolling.batch_size, 1);
  const std::uint32_t waves = wave_count(works.size(), rolling.batch_size);
  Job& job = *shared->job;
  // The rows whose turn has come; targets skipped before the run are in no wave and never count.
  std::vector<std::size_t> ran;
  for (std::uint32_t w = 1; w <= waves; ++w) {
    job.set_wave(w);
    auto countdown = std::make_shared<Countdown>();
    // With a size of 3, wave 2 starts at position 3 of the list.
    const std::size_t first = (w - 1) * size;
    for (std::size_t i = first; i < std::min(works.size(), first + size); ++i) {
      ran.push_back(works[i].index);
      if (job.row_is_final(works[i].index)) continue;
      // Counted before the spawn: a server that ended at once would otherwise lower the count
      // below zero.
      countdown->add();
      spawn_server(shared, works[i], [countdown] { countdown->done(); });
    }
    if (!countdown->wait(stop) || job.is_done()) return;
    // Failures add up over the waves so far, and the limit itself is still allowed: with
    // max_failures 1 the second failure stops the run. After the last wave there is nothing left
    // to stop.
    if (w < waves && job.failure_count(ran) > rolling.max_failures) {
      job.stop_rolling(w);
      return;
    }
  }
}

}  // namespace

std::uint32_t wave_count(std::size_t runnable, std::uint32_t size) {
  // Rounds up: 7 servers in waves of 3 give (7 + 2) / 3 = 3. A size of 0 counts as 1, as in
  // run_rolling, and no servers give no waves.
  const std::size_t s = std::max<std::uint32_t>(size, 1);
  return static_cast<std::uint32_t>((runnable + s - 1) / s);
}

// Returns once the driver is spawned; the closure owns the work list and shares the rest, so the
// caller's parts need not outlive the call.
void start_engine(EngineParts parts) {
  auto shared = std::make_shared<Shared>(Shared{parts.job, parts.tasks, parts.runtime, std::move(parts.run)});
  parts.tasks->spawn([shared, works = std::move(parts.works), concurrency = parts.concurrency,
                      rolling = parts.rolling](std::stop_token stop) {
    if (rolling) {
      run_rolling(shared, works, *rolling, stop);
    } else {
      dispatch(shared, works, concurrency, stop);
    }
  });
}

}  // namespace orv_api::batch
