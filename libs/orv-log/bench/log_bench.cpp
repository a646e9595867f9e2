// Writes 100,000 audit events through the logger (hmac chain) into a fresh
// temporary folder, then verifies them, and prints events per second for
// both: by the clock, and per second of processor time of the thread doing
// the work (the writer thread, the verifying thread), which a busy machine
// disturbs less. Run by hand: orv-log-bench [events]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orv_log/key.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/verify.hpp"

namespace {

// Seals nothing: enough to give the key store a place to keep its key.
class PlainSealer final : public orv_log::secret::Sealer {
 public:
  bool is_available() const override { return true; }
  std::expected<orv_log::secret::Bytes, std::string> seal(std::span<const std::uint8_t> p) const override {
    return orv_log::secret::Bytes(p.begin(), p.end());
  }
  std::expected<orv_log::secret::WipedBytes, std::string> open(std::span<const std::uint8_t> b) const override {
    return orv_log::secret::WipedBytes(b);
  }
};

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  char tmpl[] = "/tmp/orv-log-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::filesystem::path dir = tmpl;
  auto keys = std::make_shared<orv_log::key::LogKeyStore>(dir, std::make_shared<PlainSealer>());
  orv_log::logger::AuditLogger logger(dir / "logs", "bench", "bench-host", keys);
  orv_log::logger::LogConfig config;
  config.anchor_dir = dir / "anchors";
  logger.configure(config);

  using Steady = std::chrono::steady_clock;
  const double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double main0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  auto t0 = Steady::now();
  for (std::size_t i = 0; i < count; ++i) {
    orv_core::audit::AuditFields f;
    f.conn_id = fmt::format("conn-{}", i % 64);
    f.server = orv_core::Json{{"id", "srv-1"}, {"name", "web"}, {"host", "10.0.0.1"}, {"port", 22}};
    f.detail = orv_core::Json{{"command", "systemctl status nginx"}, {"n", i}};
    logger.info("ssh.exec", std::move(f));
  }
  logger.flush();
  auto t1 = Steady::now();
  // All but the producing thread's time is the writer's.
  const double writer_cpu =
      (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main0);
  const double verify0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  auto result = orv_log::verify::verify(dir / "logs", keys.get());
  auto t2 = Steady::now();
  const double verify_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - verify0;

  double write_s = std::chrono::duration<double>(t1 - t0).count();
  double verify_s = std::chrono::duration<double>(t2 - t1).count();
  std::printf("events: %zu, lines verified: %zu, broken: %zu\n", count, result.lines, result.broken);
  const auto n = static_cast<double>(count);
  const auto lines = static_cast<double>(result.lines);
  std::printf("write:  %.3f s, %.0f events/s; writer %.3f cpu s, %.0f events/s\n", write_s, n / write_s,
              writer_cpu, n / writer_cpu);
  std::printf("verify: %.3f s, %.0f events/s; %.3f cpu s, %.0f events/s\n", verify_s, lines / verify_s,
              verify_cpu, lines / verify_cpu);
  logger.dispose();
  std::filesystem::remove_all(dir);
  return result.ok ? 0 : 2;
}
