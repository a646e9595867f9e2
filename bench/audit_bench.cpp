// Audit log throughput: writes 100,000 chained events (hmac under a log key)
// through the logger's writer thread, then verifies the day files. Prints
// events per second for both, median of five runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "orv_log/key.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/verify.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
constexpr int kEvents = 100000;
constexpr int kRuns = 5;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> write_rates;
  std::vector<double> verify_rates;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("orv-audit-bench-{}", run);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto keys = std::make_shared<orv_log::key::LogKeyStore>(
        dir, std::make_shared<orv_log::testing::MemorySealer>());
    {
      orv_log::logger::AuditLogger logger(dir / "logs", "bench", "bench-host", keys,
                                          {.clock = {}, .queue_limit = kEvents + 1000});
      orv_log::logger::LogConfig config;
      config.anchor_every = 0;
      logger.configure(config);
      const auto start = Steady::now();
      for (int i = 0; i < kEvents; ++i) {
        logger.info("bench.event",
                    orv_core::audit::detail(orv_core::Json{{"i", i}, {"text", "a typical detail"}}));
      }
      logger.flush();
      write_rates.push_back(kEvents / seconds_since(start));
      logger.dispose();
    }
    const auto start = Steady::now();
    const auto result = orv_log::verify::verify(dir / "logs", keys.get());
    verify_rates.push_back(static_cast<double>(result.lines) / seconds_since(start));
    if (!result.ok || result.lines < kEvents) {
      std::fprintf(stderr, "verification failed: ok=%d lines=%zu\n", result.ok, result.lines);
      return 1;
    }
    fs::remove_all(dir);
  }
  std::printf("audit write: %.0f events/s, verify: %.0f lines/s (median of %d runs of %d events)\n",
              median(write_rates), median(verify_rates), kRuns, kEvents);
  return 0;
}
