// Hand-run measurement of one "transfers:update" with 10,000 jobs in the
// queue, through the queue's own publication, the host and the window host's
// event stream into a pipe that a thread reads as the page would. Between
// updates some jobs move on, as they do while small files go through; a
// thread takes the state lock the whole time, as job threads do, and notes
// how long it waited. Beside it, in alternating rounds, the same update with
// the whole list written under the state lock.
// Usage: orv-transfers-update-bench [jobs] [rounds] [changed jobs per update]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_sink.hpp"
#include "event_streams.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/sftp/host.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"
#include "test_support/scratch.hpp"

namespace {

using orv_core::Json;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::string_view kUpdateStart = R"({"event":"transfers:update",)";

// The page's end of its event stream: reads the pipe to the end and counts
// the update messages that arrived whole.
class PipePage {
 public:
  PipePage() {
    if (::pipe(fds_) != 0) std::abort();
    reader_ = std::thread([this] { read_loop(); });
  }
  ~PipePage() {
    reader_.join();
    ::close(fds_[0]);
  }
  int write_end() const { return fds_[1]; }

  void wait_for(std::size_t updates) {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return updates_ >= updates; });
  }
  std::size_t last_size() {
    std::lock_guard lock(mu_);
    return last_size_;
  }

 private:
  void read_loop() {
    std::vector<char> chunk(1 << 16);
    std::string pending;
    for (;;) {
      const ssize_t n = ::read(fds_[0], chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(chunk.data(), static_cast<std::size_t>(n));
      std::size_t at = 0;
      while (pending.size() - at >= 4) {
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len = (len << 8) | static_cast<unsigned char>(pending[at + i]);
        if (pending.size() - at - 4 < len) break;
        if (std::string_view(pending).substr(at + 4, kUpdateStart.size()) == kUpdateStart) {
          std::lock_guard lock(mu_);
          ++updates_;
          last_size_ = len + 4;
          arrived_.notify_all();
        }
        at += 4 + len;
      }
      pending.erase(0, at);
    }
  }

  int fds_[2];
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::size_t updates_ = 0;
  std::size_t last_size_ = 0;
};

// As the window host's writer of a page's stream.
class PipeWriter final : public varnhelm::StreamWriter {
 public:
  explicit PipeWriter(int fd) : fd_(fd) {}
  ~PipeWriter() override { close(); }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close() override {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

class NoConns final : public orv_api::sftp::HostConns {
 public:
  std::shared_ptr<orv_sftp::fs::RemoteFs> fs_of(std::string_view) override { return nullptr; }
  std::optional<Json> server_entry_of(std::string_view) override { return std::nullopt; }
  std::optional<orv_sftp::remote::AuditCtx> audit_ctx_of(std::string_view) override { return std::nullopt; }
  std::optional<std::string> owner_of(std::string_view) override { return std::nullopt; }
};

class NoScheduler final : public orv_sftp::transfers::Scheduler {
 public:
  void after(std::chrono::milliseconds, std::function<void()>) override {}
  void spawn(std::function<void()>) override {}
};

// Runs a delayed update at once, so that every change publishes on the
// caller's thread through the queue's own throttled road.
class AtOnceScheduler final : public orv_sftp::transfers::Scheduler {
 public:
  void after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  void spawn(std::function<void()>) override {}
};

orv_sftp::transfers::TransferJob job(int i) {
  using orv_sftp::transfers::JobState;
  orv_sftp::transfers::TransferJob j;
  j.id = "0b6c1f5e-7d2a-4c3e-9f10-" + std::to_string(100000000000 + i);
  j.batch_id = "5d0e2c71-3b44-4a9e-8c1d-" + std::to_string(100000000000 + i / 100);
  j.requested_at = 1766100000000.0 + i;
  j.sftp_id = "9a1b7c3d-2e4f-4a5b-8c6d-7e8f9a0b1c2d";
  j.server_name = "build-server-01";
  j.local_path = "/home/ann/projects/site/assets/images/photo-" + std::to_string(i) + ".jpg";
  j.remote_path = "/var/www/site/assets/images/photo-" + std::to_string(i) + ".jpg";
  j.size = 1048576 + static_cast<std::uint64_t>(i);
  static constexpr JobState states[] = {JobState::done, JobState::done, JobState::queued, JobState::error,
                                        JobState::running};
  j.state = states[i % 5];
  j.transferred = j.state == JobState::done ? j.size : j.size / 3;
  if (j.state == JobState::running) j.speed = 12345678.5;
  if (j.state == JobState::error) j.error = "Permission denied (/var/www/site/assets/images/photo.jpg)";
  if (j.state == JobState::done) {
    j.finished_at = 1766100005000.0 + i;
    j.duration_ms = 812;
  }
  return j;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Takes the queue's state lock again and again, as job threads do between
// the steps of a file, and keeps the longest wait since the last take(); a
// wait that began before it counts from there, so that the time spent
// waiting for the jobs' own moves is not counted.
class LockContender {
 public:
  explicit LockContender(orv_sftp::transfers::Shared& shared)
      : shared_(shared), thread_([this] { loop(); }) {}
  ~LockContender() {
    stop_ = true;
    thread_.join();
  }
  double take_longest_ms() {
    since_ns_ = now_ns();
    return static_cast<double>(longest_ns_.exchange(0)) / 1e6;
  }

 private:
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void loop() {
    while (!stop_) {
      const std::int64_t t0 = now_ns();
      { auto guard = shared_.lock(); }
      const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ns() - std::max(t0, since_ns_.load())));
      std::uint64_t seen = longest_ns_.load();
      while (ns > seen && !longest_ns_.compare_exchange_weak(seen, ns)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  orv_sftp::transfers::Shared& shared_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> since_ns_{0};
  std::atomic<std::uint64_t> longest_ns_{0};
  std::thread thread_;
};

// Moves `count` jobs on under the lock: running ones count bytes, and a
// running one ends while a queued one starts, round after round.
void move_jobs_on(orv_sftp::transfers::Shared& shared, int round, int count) {
  using orv_sftp::transfers::JobState;
  auto guard = shared.lock();
  auto& state = shared.state();
  for (int k = 0; k < count; ++k) {
    const std::size_t at =
        (static_cast<std::size_t>(round) * static_cast<std::size_t>(count) + static_cast<std::size_t>(k) * 97) %
        state.jobs.size();
    auto& j = *state.find(state.jobs[at].id);
    if (j.state == JobState::running && k % 2 == 0) {
      j.state = JobState::done;
      j.transferred = j.size;
      j.speed.reset();
      j.finished_at = 1766100009000.0 + round;
      j.duration_ms = 640 + k;
    } else {
      j.state = JobState::running;
      j.transferred += 32768;
      j.speed = 1234567.0 + round;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  const int changed = argc > 3 ? std::atoi(argv[3]) : 30;

  auto page = std::make_unique<PipePage>();
  apptest::FakeWindows windows;
  windows.add("main");
  auto streams = std::make_unique<varnhelm::EventStreams>(windows);
  streams->open("main", "bench", std::make_unique<PipeWriter>(page->write_end()));

  test_support::ScratchDir data("transfers-update-bench");
  auto sink = std::make_shared<varnhelm::WindowEventSink>(*streams);
  orv_api::ApiOptions options;
  options.apply_language = false;
  options.os_store = orv_vault::fakes::memory_store();
  auto api = orv_api::Api::open_with(data.path(), sink, std::move(options));
  if (!api) {
    std::fprintf(stderr, "open: %s\n", api.error().message.c_str());
    return 1;
  }
  auto scheduler = std::make_shared<NoScheduler>();
  auto history = std::make_shared<orv_api::sftp::HistoryStore>(
      orv_sftp::history::TransferHistory::open_with_max(data.path() / "transfer-history.json", 1000), scheduler);
  auto host = std::make_shared<orv_api::sftp::Host>((*api)->core(), std::make_shared<NoConns>(), history);
  std::size_t active = 0;
  host->set_transfers.set([&](std::size_t n) { active = n; });
  orv_sftp::transfers::TransferQueue queue(host, 3, std::chrono::milliseconds(100),
                                           std::make_shared<AtOnceScheduler>());
  {
    auto guard = queue.shared().lock();
    for (int i = 0; i < jobs; ++i) queue.shared().state().jobs.push_back(job(i));
  }

  // Warm-up: the first publication writes every job.
  for (int r = 0; r < 5; ++r) {
    move_jobs_on(queue.shared(), r, changed);
    queue.shared().emit_now();
    page->wait_for(static_cast<std::size_t>(r) + 1);
  }
  std::size_t sent = 5;
  // The whole list written under the lock into a kept buffer, as the peer.
  std::shared_ptr<std::string> whole = std::make_shared<std::string>();
  const auto publish_whole = [&] {
    if (whole.use_count() != 1) whole = std::make_shared<std::string>();
    whole->clear();
    std::size_t n = 0;
    {
      auto guard = queue.shared().lock();
      n = orv_sftp::transfers::write_json(*whole, queue.shared().state().jobs);
    }
    host->on_update(whole, n);
  };

  struct Way {
    std::vector<double> call_ms, delivered_ms, lock_wait_ms;
  } ways[2];  // [0] the queue's publication, [1] the whole list under the lock
  LockContender contender(queue.shared());
  for (int r = 0; r < 2 * rounds; ++r) {
    Way& way = ways[r % 2];
    move_jobs_on(queue.shared(), r + 5, changed);
    (void)contender.take_longest_ms();
    const auto t0 = std::chrono::steady_clock::now();
    if (r % 2 == 0)
      queue.shared().emit_now();
    else
      publish_whole();
    const auto t1 = std::chrono::steady_clock::now();
    page->wait_for(++sent);
    const auto t2 = std::chrono::steady_clock::now();
    way.lock_wait_ms.push_back(contender.take_longest_ms());
    way.call_ms.push_back(Ms(t1 - t0).count());
    way.delivered_ms.push_back(Ms(t2 - t0).count());
  }
  std::printf("transfers:update with %d jobs, %d changed per update, %d rounds each (event %zu bytes, %zu active)\n",
              jobs, changed, rounds, page->last_size(), active);
  const char* names[2] = {"queue's publication", "whole list under lock"};
  for (int w = 0; w < 2; ++w) {
    const Way& way = ways[w];
    std::printf("  %-22s publisher: median %.2f ms p95 %.2f | page has it: median %.2f ms | "
                "longest lock wait per update: median %.3f ms p95 %.3f\n",
                names[w], percentile(way.call_ms, 0.5), percentile(way.call_ms, 0.95),
                percentile(way.delivered_ms, 0.5), percentile(way.lock_wait_ms, 0.5),
                percentile(way.lock_wait_ms, 0.95));
  }
  std::printf("  ratio (queue / whole): publisher %.2f, longest lock wait %.2f\n",
              percentile(ways[0].call_ms, 0.5) / percentile(ways[1].call_ms, 0.5),
              percentile(ways[0].lock_wait_ms, 0.5) / percentile(ways[1].lock_wait_ms, 0.5));
  host->shutdown();
  (*api)->shutdown();
  streams.reset();  // closes the pipe, so the page's reader ends
  page.reset();
  return 0;
}
