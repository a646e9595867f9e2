/*
 * Runs blocking jobs on detached threads that start on demand and end after an idle timeout, and
 * adds lanes that run jobs with the same key one after another. The pool's state sits in Shared
 * under one mutex, and each worker holds a shared pointer to it, so workers can outlive the pool
 * object. Lanes keeps a row of jobs per key under its own mutex and gives the pool one drain job
 * per row.
 */
#include "orv_core/pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <thread>

namespace orv_core {

struct BlockingPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds idle_timeout;
  BlockingPool::Report report;

  std::mutex mu;
  std::condition_variable work;  // a job or the stop
  std::condition_variable done;  // a thread ended or went idle
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
};

namespace {

// An exception that left a detached thread would end the process, so it stops here and goes to the
// report, if there is one.
void run_job(const BlockingPool::Report& report, const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    if (report) report("job failed", e.what());
  } catch (...) {
    if (report) report("job failed", "unknown exception");
  }
}

void worker(std::shared_ptr<BlockingPool::Shared> s, std::function<void()> first);

}  // namespace

BlockingPool::BlockingPool(std::string thread_name, std::size_t max_threads,
                           std::chrono::milliseconds idle_timeout, Report report)
    : shared_(std::make_shared<Shared>()) {
  shared_->report = std::move(report);
  shared_->name = std::move(thread_name);
  // With zero threads allowed, queued jobs would never run.
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
  shared_->idle_timeout = idle_timeout;
}

// Doesn't wait: running and queued jobs are finished by the workers afterwards, so they mustn't
// rely on objects that die with the pool's owner.
BlockingPool::~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

bool BlockingPool::spawn(std::function<void()> job) {
  std::unique_lock lock(shared_->mu);
  if (shared_->stopped) return false;
  // Each queued job already has a claim on one idle thread. With one idle thread and one queued
  // job the next job gets a new thread, unless the maximum is reached.
  if (shared_->idle > shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    shared_->queue.push_back(std::move(job));
    lock.unlock();
    shared_->work.notify_one();
    return true;
  }
  // Counted before the thread exists and while the lock is held, so parallel calls can't exceed
  // the maximum together.
  ++shared_->threads;
  lock.unlock();
  try {
    std::thread(worker, shared_, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the job waits for a busy one.
    lock.lock();
    --shared_->threads;
    if (shared_->report) shared_->report("thread not started", e.what());
    if (shared_->threads == 0) return false;
    shared_->queue.push_back(std::move(job));
  }
  return true;
}

// Refuses new jobs but lets queued ones run. It returns when no thread is left or the grace time
// is over, whichever comes first.
void BlockingPool::shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mu);
  shared_->stopped = true;
  shared_->work.notify_all();
  shared_->done.wait_for(lock, grace, [&] { return shared_->threads == 0; });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(shared_->mu);
  return shared_->threads;
}

const BlockingPool::Report& BlockingPool::report() const { return shared_->report; }

namespace {

void worker(std::shared_ptr<BlockingPool::Shared> s, std::function<void()> first) {
  ::pthread_setname_np(::pthread_self(), s->name.substr(0, 15).c_str());
  std::function<void()> job = std::move(first);
  std::unique_lock lock(s->mu);
  for (;;) {
    if (job) {
      lock.unlock();
      run_job(s->report, job);
      // Destroys the job and what it captured before the lock is taken, so a destructor that calls
      // back into the pool doesn't deadlock.
      job = nullptr;
      lock.lock();
    }
    // Looked at before the stop flag, which is why jobs accepted before a shutdown still run.
    if (!s->queue.empty()) {
      job = std::move(s->queue.front());
      s->queue.pop_front();
      continue;
    }
    if (s->stopped) break;
    ++s->idle;
    const bool woken = s->work.wait_for(lock, s->idle_timeout, [&] { return !s->queue.empty() || s->stopped; });
    --s->idle;
    // A timeout ends the thread. The condition was checked under the lock, so no job can have
    // slipped into the queue.
    if (!woken) break;
  }
  --s->threads;
  s->done.notify_all();
}

}  // namespace

void Lanes::run(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    auto [row, fresh] = rows_.try_emplace(key);
    row->second.push_back(std::move(job));
    if (!fresh) return;  // the row's drainer takes it
  }
  // The drain job uses this object, so it has to outlive its drains.
  if (!pool_.spawn([this, key] { drain(key); })) {
    std::lock_guard lock(mu_);
    // A row left behind would make later calls for the key wait for a drainer that doesn't exist.
    rows_.erase(key);
  }
}

void Lanes::drain(const std::string& key) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      auto row = rows_.find(key);
      if (row == rows_.end()) return;
      // The row stays in the map while its last job runs, so a job added meanwhile joins it
      // instead of starting a second drainer and breaking the order.
      if (row->second.empty()) {
        rows_.erase(row);
        return;
      }
      job = std::move(row->second.front());
      row->second.pop_front();
    }
    run_job(pool_.report(), job);
  }
}

}  // namespace orv_core
