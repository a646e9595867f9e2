// The blocking pool that runs every request: a job never waits for a free
// worker, since a request may block for long (a native dialog, a network
// step, a question answered by a later request). The pool starts a thread
// whenever no idle one is free, up to a high limit beyond which jobs queue;
// a thread that has been idle for a while ends.
//
// Lanes put jobs that must not overtake each other (the keystrokes of one
// terminal) in a row of their own on the same pool. A job that throws is a
// fault: the pool tells its owner's report and goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orv_core {

class BlockingPool {
 public:
  struct Shared;  // kept alive by the threads that outlive the pool

  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kIdleTimeout{10};

  // What went wrong ("job failed", "thread not started") and the error text.
  using Report = std::function<void(std::string_view what, std::string_view error)>;

  explicit BlockingPool(std::string thread_name, std::size_t max_threads = kMaxThreads,
                        std::chrono::milliseconds idle_timeout = kIdleTimeout, Report report = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // shutdown() without grace.
  ~BlockingPool();

  // False once the pool is shut down; the job is then dropped.
  bool spawn(std::function<void()> job);

  // Takes no more jobs and waits at most `grace` for the queued and running
  // ones; threads still busy after that are left to finish on their own.
  void shutdown(std::chrono::milliseconds grace);

  std::size_t threads() const;

  const Report& report() const;

 private:
  std::shared_ptr<Shared> shared_;
};

class Lanes {
 public:
  explicit Lanes(BlockingPool& pool) : pool_(pool) {}

  // Runs `job` on the pool after every earlier job of the same key.
  void run(const std::string& key, std::function<void()> job);

 private:
  void drain(const std::string& key);

  BlockingPool& pool_;
  std::mutex mu_;
  std::map<std::string, std::deque<std::function<void()>>> rows_;
};

}  // namespace orv_core
