// Local shell throughput and echo latency, run by hand: `cat` of a large
// file through the pseudo-terminal, the output pump and a sink that
// acknowledges every batch, beside the same `cat` under util-linux `script`;
// then the time from one typed key to its echo.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "orv_api/api.hpp"
#include "orv_api/localpty.hpp"
#include "test_support/scratch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orv_core::Json;

// Hands every data event to a thread that acknowledges it, as a window would.
class AckSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override {
    if (event != "localpty:data") return;
    std::lock_guard lock(mu);
    const std::string& text = args[1].get_ref<const std::string&>();
    bytes += text.size();
    if (text.find(marker) != std::string::npos) seen = true;
    queue.emplace_back(orv_api::output_log::utf16_units(text), args[2].get<std::uint64_t>());
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> queue;
  std::uint64_t bytes = 0;
  std::string marker = "\x01never";
  bool seen = false;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  test_support::ScratchDir dir("localpty-bench");
  const auto file = dir / "data.txt";
  {
    std::ofstream out(file, std::ios::binary);
    std::string line(79, 'x');
    line += '\n';
    for (std::size_t i = 0; i < mib * 1024 * 1024 / line.size(); ++i) out << line;
  }
  auto sink = std::make_shared<AckSink>();
  orv_api::ApiOptions options;
  options.apply_language = false;
  auto api = orv_api::Api::open_with(dir / "data", sink, options);
  if (!api) return std::fprintf(stderr, "%s\n", api.error().message.c_str()), 1;
  auto svc = (*api)->localpty();
  auto call = [&](std::string_view channel, std::vector<Json> args) {
    const orv_api::Args a(channel, args);
    return svc->call("main", channel, a)->value();
  };
  const Json started = call("localpty:shellStart", {Json{{"shell", "path:/bin/sh"}}});
  if (!started.value("ok", false)) return std::fprintf(stderr, "%s\n", started.dump().c_str()), 1;
  const std::string id = started["ptyId"];
  bool stop = false;
  std::thread acker([&] {
    std::unique_lock lock(sink->mu);
    while (!stop) {
      sink->cv.wait(lock, [&] { return stop || !sink->queue.empty(); });
      while (!sink->queue.empty()) {
        auto [units, seq] = sink->queue.front();
        sink->queue.pop_front();
        lock.unlock();
        call("localpty:ack", {id, units, seq});
        lock.lock();
      }
    }
  });

  auto run = [&](const std::string& command, const std::string& marker) {
    {
      std::lock_guard lock(sink->mu);
      sink->marker = marker;
      sink->seen = false;
      sink->bytes = 0;
    }
    const auto start = Clock::now();
    call("localpty:write", {id, command + "\n"});
    std::unique_lock lock(sink->mu);
    sink->cv.wait(lock, [&] { return sink->seen; });
    return std::pair{seconds_since(start), sink->bytes};
  };
  const auto [ours, bytes] = run("stty -echo; cat " + file.string() + "; echo E''ND", "END");
  const auto script_start = Clock::now();
  const std::string script = "script -q -e -c 'cat " + file.string() + "' /dev/null < /dev/null > /dev/null";
  const int rc = std::system(script.c_str());
  const double theirs = seconds_since(script_start);
  std::printf("cat of %zu MiB: pty+pump+ack %.2f s (%.0f MiB/s, %llu bytes), script %.2f s (%.0f MiB/s, rc %d)\n", mib,
              ours, static_cast<double>(mib) / ours, static_cast<unsigned long long>(bytes), theirs,
              static_cast<double>(mib) / theirs, rc);

  // Echo latency: one key echoed by the terminal in raw mode (`cat` reads it).
  run("stty raw echo; echo R''EADY; cat", "READY");
  std::vector<double> lat;
  for (int i = 0; i < 200; ++i) {
    const std::string key(1, static_cast<char>('a' + i % 26));
    {
      std::lock_guard lock(sink->mu);
      sink->marker = key;
      sink->seen = false;
    }
    const auto start = Clock::now();
    call("localpty:write", {id, key});
    std::unique_lock lock(sink->mu);
    sink->cv.wait(lock, [&] { return sink->seen; });
    lat.push_back(seconds_since(start) * 1e6);
  }
  std::sort(lat.begin(), lat.end());
  std::printf("key echo: median %.0f us, p95 %.0f us, max %.0f us\n", lat[lat.size() / 2], lat[lat.size() * 95 / 100],
              lat.back());
  {
    std::lock_guard lock(sink->mu);
    stop = true;
    sink->cv.notify_all();
  }
  acker.join();
  svc->close_all();
  (*api)->shutdown();
  return 0;
}
