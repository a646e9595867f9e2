/*
 * Runs posted, delayed and repeating jobs on a fixed set of worker threads that share one asio
 * context. start launches the workers, and post, every and after feed them until shutdown sets the
 * stopped flag, after which new jobs are dropped. shutdown cancels the timers, gives running work
 * a grace period, then stops the context and waits for the threads. The timers are owned by the
 * runtime's own lists, and handlers refer to them weakly.
 */
#include "orv_api/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <optional>

namespace orv_api {

struct Runtime::Impl {
  asio::io_context io;
  // Keeps run() from returning while no work is queued. shutdown resets it so that idle workers
  // can leave.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
      asio::make_work_guard(io)};
  // Owned here so that no pending handler outlives its timer.
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  // Entries leave once their handler runs, whereas those in timers stay for the life of the Impl.
  std::vector<std::shared_ptr<asio::steady_timer>> one_shots;
  std::vector<std::thread> threads;
  mutable std::mutex mu;
  std::condition_variable idle;
  std::size_t active = 0;  // workers still inside run()
  bool stopped = false;

  // The next wait is set only after the job has finished, so runs never overlap and drift by the
  // job's length: a period of 5 s with a 2 s job starts about 7 s apart. A job that returns false
  // is not armed again.
  void arm(std::weak_ptr<asio::steady_timer> weak, std::chrono::nanoseconds period,
           std::function<bool()> job) {
    auto timer = weak.lock();
    if (!timer) return;
    timer->expires_after(period);
    timer->async_wait([this, weak, period, job = std::move(job)](const std::error_code& ec) mutable {
      if (ec) return;
      {
        std::lock_guard lock(mu);
        if (stopped) return;
      }
      if (job()) arm(weak, period, std::move(job));
    });
  }
};

std::expected<std::shared_ptr<Runtime>, std::error_code> Runtime::start(std::size_t workers,
                                                                        std::string name) {
  auto rt = std::make_shared<Runtime>(Private{}, workers);
  Impl& impl = *rt->impl_;
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      {
        std::lock_guard lock(impl.mu);
        // Counted before the thread exists, so shutdown cannot see zero while a worker is still on
        // its way into run(). If the thread fails to start, the catch below takes this one count
        // back.
        ++impl.active;
      }
      // Linux allows thread names of 15 bytes plus the terminator and refuses longer ones, hence
      // the cut.
      impl.threads.emplace_back([&impl, name] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        impl.io.run();
        std::lock_guard lock(impl.mu);
        --impl.active;
        impl.idle.notify_all();
      });
    }
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(impl.mu);
      --impl.active;
    }
    rt->shutdown(std::chrono::milliseconds(0));
    return std::unexpected(e.code());
  }
  return rt;
}

Runtime::Runtime(Private, std::size_t workers) : impl_(std::make_unique<Impl>()) {
  // Room for all workers up front, so that starting them does not reallocate the vector.
  impl_->threads.reserve(workers);
}

Runtime::~Runtime() { shutdown(std::chrono::milliseconds(0)); }

void Runtime::post(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
  }
  asio::post(impl_->io, std::move(job));
}

void Runtime::every(std::chrono::nanoseconds period, std::function<bool()> job) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    timer = std::make_shared<asio::steady_timer>(impl_->io);
    impl_->timers.push_back(timer);
  }
  impl_->arm(timer, period, std::move(job));
}

void Runtime::after(std::chrono::nanoseconds delay, std::function<void()> job) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    timer = std::make_shared<asio::steady_timer>(impl_->io);
    impl_->one_shots.push_back(timer);
  }
  Impl* impl = impl_.get();
  std::weak_ptr<asio::steady_timer> weak = timer;
  timer->expires_after(delay);
  timer->async_wait([impl, weak, job = std::move(job)](const std::error_code& ec) {
    {
      std::lock_guard lock(impl->mu);
      // Taken off the list first, so a cancelled or stopped timer is cleaned up as well as one
      // that fires.
      if (auto t = weak.lock()) std::erase(impl->one_shots, t);
      if (ec || impl->stopped) return;
    }
    job();
  });
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    // Set under the lock before the timers are copied, so a timer is either in the copy or refused
    // by every and after. A second shutdown returns at once.
    impl_->stopped = true;
    timers = impl_->timers;
    timers.insert(timers.end(), impl_->one_shots.begin(), impl_->one_shots.end());
  }
  for (auto& t : timers) {
    // A cancelled wait ends with an error code, so its handler returns without running the job and
    // no longer holds run() open.
    asio::post(impl_->io, [t] { t->cancel(); });
  }
  impl_->guard.reset();
  {
    std::unique_lock lock(impl_->mu);
    // Jobs already posted still run during the grace. When shutdown is called from a job, that
    // worker stays active and the full grace passes.
    impl_->idle.wait_for(lock, grace, [&] { return impl_->active == 0; });
  }
  // Drops what is still queued. A job already running is not interrupted, and the join below waits
  // for it, so the grace does not bound the whole call.
  impl_->io.stop();
  const auto self = std::this_thread::get_id();
  for (std::thread& t : impl_->threads) {
    if (!t.joinable()) continue;
    // A thread cannot join itself; std::thread reports that as a deadlock error.
    if (t.get_id() == self) {
      t.detach();  // shut down from one of its own jobs
    } else {
      t.join();
    }
  }
}

bool Runtime::running() const {
  std::lock_guard lock(impl_->mu);
  return !impl_->stopped;
}

asio::io_context& Runtime::io() { return impl_->io; }

}  // namespace orv_api
