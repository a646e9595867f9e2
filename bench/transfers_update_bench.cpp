// Hand-run measurement of one "transfers:update" with 10,000 jobs in the
// queue: the job list written as JSON text under the queue's lock, and the
// host's hand-over with the event framed as the window host frames it.
// Usage: orv-transfers-update-bench [jobs] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/sftp/host.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "test_support/scratch.hpp"

namespace {

using orv_core::Json;
using Ms = std::chrono::duration<double, std::milli>;

// Writes every event the way the window host frames it for a page.
class FramingSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override { frame(event, std::move(args)); }
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override {
    frame(event, std::move(args));
  }
  void emit_json(std::string_view event, std::string args_json) override {
    std::string body(4, '\0');  // the stream's length prefix
    body.reserve(args_json.size() + 64);
    body += "{\"event\":";
    orv_core::jsjson::write_str(body, event);
    body += ",\"args\":";
    body += args_json;
    body += ",\"target\":null}";
    bytes = body.size();
  }
  std::size_t bytes = 0;

 private:
  void frame(std::string_view event, std::vector<Json> args) {
    std::string body = "{\"event\":";
    orv_core::jsjson::write_str(body, event);
    body += ",\"args\":";
    orv_core::jsjson::write_compact(body, Json(std::move(args)));
    body += ",\"target\":null}";
    bytes = body.size();
  }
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

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;

  test_support::ScratchDir data("transfers-update-bench");
  auto sink = std::make_shared<FramingSink>();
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
  orv_sftp::transfers::TransferQueue queue(host, 3, std::chrono::milliseconds(100), scheduler);
  {
    auto guard = queue.shared().lock();
    for (int i = 0; i < jobs; ++i) queue.shared().state().jobs.push_back(job(i));
  }

  std::vector<double> lock_ms, host_ms, total_ms;
  for (int r = 0; r < rounds + 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string list;
    std::size_t counted = 0;
    {
      auto guard = queue.shared().lock();
      list.reserve(queue.shared().state().jobs.size() * 512 + 2);
      counted = orv_sftp::transfers::write_json(list, queue.shared().state().jobs);
    }
    const auto t1 = std::chrono::steady_clock::now();
    host->on_update(std::move(list), counted);
    const auto t2 = std::chrono::steady_clock::now();
    if (r < 5) continue;  // warm-up
    lock_ms.push_back(Ms(t1 - t0).count());
    host_ms.push_back(Ms(t2 - t1).count());
    total_ms.push_back(Ms(t2 - t0).count());
  }
  std::printf("transfers:update with %d jobs, %d rounds (event %zu bytes, %zu active)\n", jobs, rounds, sink->bytes,
              active);
  std::printf("  job list as JSON text (queue lock held): median %.2f ms  p95 %.2f ms\n", percentile(lock_ms, 0.5),
              percentile(lock_ms, 0.95));
  std::printf("  host: power count + event framing:      median %.2f ms  p95 %.2f ms\n", percentile(host_ms, 0.5),
              percentile(host_ms, 0.95));
  std::printf("  whole update:                           median %.2f ms  p95 %.2f ms\n", percentile(total_ms, 0.5),
              percentile(total_ms, 0.95));
  host->shutdown();
  (*api)->shutdown();
  return 0;
}
