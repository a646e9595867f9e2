// What the server monitor costs, on the server and in this program, run by
// hand against a throwaway loopback sshd:
//
//   orv-monitor-bench server [RUNS]    CPU of `sh -c` running the fast and the
//                                      disk script RUNS times each (1000), beside
//                                      `cat` of the five /proc files the fast
//                                      script reads (the floor)
//   orv-monitor-bench sshd [SAMPLES]   the same three commands SAMPLES times each
//                                      (200) over one connection of ours
//                                      (SshRunner), beside `ssh -S` through one
//                                      OpenSSH master; counts the serving sshd
//   orv-monitor-bench client [SECONDS [CONNECTIONS [ours|openssh]]]
//                                      CONNECTIONS (100) monitored connections
//                                      at the default 5 s for SECONDS (300),
//                                      through the monitor service, beside a
//                                      shell loop running the same commands
//                                      through `ssh -S` on as many masters
//
// CPU is user + system time. A command's own comes from wait4 and includes
// the children it waited for. The serving sshd's is read from /proc: the
// listener and every process below it, each with the children it reaped.
// Figures are medians of alternating rounds; the load average is printed
// with them.
//
// Client cost counts, on our side, this whole process (getrusage of itself:
// the connections, the collectors, the service and the idle back end); on
// OpenSSH's side the loop shell with every `ssh -S`, `sleep` and `date` it
// ran, plus the masters, which hold the connections as our process does.
// Both windows open after the connections are up; their setup is reported
// apart. Each round of the loop runs what a collector runs: the system probe
// once, the fast script every round and the disk script every sixth (the
// default 30 s disk interval).
//
// The server's logins start in an empty home, so the account's start-up
// files are not what is measured.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "orv_api/args.hpp"
#include "orv_api/core.hpp"
#include "orv_api/monitor/service.hpp"
#include "orv_monitor/calc.hpp"
#include "orv_monitor/collector.hpp"
#include "orv_monitor/script.hpp"
#include "orv_monitor/ssh.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"
#include "process_cpu.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace bench;
using namespace std::chrono_literals;
using orv_core::Json;
namespace fs = std::filesystem;

constexpr int kRounds = 10;
constexpr auto kRunTimeout = std::chrono::milliseconds(20s);
const std::string kCatFloor = "cat /proc/stat /proc/meminfo /proc/loadavg /proc/uptime /proc/net/dev";

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0;
  in >> one >> five;
  char text[64];
  std::snprintf(text, sizeof text, "load %.1f / %.1f on %ld cores", one, five, ::sysconf(_SC_NPROCESSORS_ONLN));
  return text;
}

test_support::SshdOptions server_options() {
  return {.extra = {"MaxStartups 300:30:600", "MaxSessions 20"}};
}

struct Command {
  std::string name;
  std::string line;  // what the exec request carries
};

std::vector<Command> commands() {
  using namespace orv_monitor::script;
  return {{"fast script", sh_command(fast_script())},
          {"disk script", sh_command(disk_script())},
          {"cat of the five /proc files", kCatFloor}};
}

// ---- server -------------------------------------------------------------------

int run_server(int runs) {
  const std::vector<std::vector<std::string>> argvs = {
      {"sh", "-c", orv_monitor::script::fast_script()},
      {"sh", "-c", orv_monitor::script::disk_script()},
      {"cat", "/proc/stat", "/proc/meminfo", "/proc/loadavg", "/proc/uptime", "/proc/net/dev"}};
  const auto names = commands();
  const int per_round = std::max(1, runs / kRounds);
  std::vector<std::vector<double>> cpu(argvs.size()), wall(argvs.size());
  bool failed = false;
  for (const auto& argv : argvs) failed = failed || run_process(argv).status != 0;  // warm caches
  for (int r = 0; r < kRounds; ++r) {
    std::vector<double> c(argvs.size()), w(argvs.size());
    for (int i = 0; i < per_round; ++i) {
      for (std::size_t k = 0; k < argvs.size(); ++k) {
        const ProcessCost p = run_process(argvs[k]);
        failed = failed || p.status != 0;
        c[k] += p.cpu;
        w[k] += p.wall;
      }
    }
    for (std::size_t k = 0; k < argvs.size(); ++k) {
      cpu[k].push_back(c[k] * 1000 / per_round);
      wall[k].push_back(w[k] * 1000 / per_round);
    }
  }
  std::printf("on this machine, %d runs each in %d alternating rounds (%s); per run, median of rounds:\n",
              per_round * kRounds, kRounds, load_average().c_str());
  const double floor = median(cpu[2]);
  for (std::size_t k = 0; k < argvs.size(); ++k) {
    std::printf("  %-28s %6.2f ms CPU %6.2f ms wall | %.1fx the floor\n", names[k].name.c_str(), median(cpu[k]),
                median(wall[k]), floor > 0 ? median(cpu[k]) / floor : 0);
  }
  if (failed) std::printf("  (A RUN FAILED)\n");
  return failed ? 1 : 0;
}

// ---- sshd ---------------------------------------------------------------------

std::shared_ptr<orv_ssh::session::SshConnection> connect_ours(const Target& t, const test_support::Sshd& sshd,
                                                              const std::string& id) {
  using namespace orv_ssh::testing;
  auto account = key_account(current_user(), t.key);
  auto opened = orv_ssh::connect::open_client(options(id), server(t.port, current_user(), std::nullopt, {}, id),
                                              &account, trusting_env(sshd));
  if (!opened) {
    std::fprintf(stderr, "connection failed: %s\n", std::string(opened.error().message()).c_str());
    return nullptr;
  }
  return opened->connection;
}

// An OpenSSH master on `socket`, once it answers `-O check`.
std::unique_ptr<test_support::Process> start_master(const Target& t, const fs::path& config, const fs::path& socket,
                                                    const fs::path& log) {
  auto master = std::make_unique<test_support::Process>(
      std::vector<std::string>{"ssh", "-F", config.string(), "-M", "-S", socket.string(), "-N", "-p",
                               std::to_string(t.port), "127.0.0.1"},
      &log);
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (run_process({"ssh", "-F", config.string(), "-S", socket.string(), "-O", "check", "127.0.0.1"}).status == 0) {
      return master;
    }
    if (master->exited()) break;
    std::this_thread::sleep_for(20ms);
  }
  std::fprintf(stderr, "the OpenSSH master on %s did not come up:\n%s\n", socket.c_str(), slurp(log).c_str());
  return nullptr;
}

std::vector<std::string> mux_command(const Target& t, const fs::path& config, const fs::path& socket,
                                     const std::string& line) {
  return {"ssh", "-F", config.string(), "-S", socket.string(), "-p", std::to_string(t.port), "127.0.0.1", line};
}

// Starts `sshd` with the client key and learns what OpenSSH must be pinned
// to for it.
std::optional<OpenSshSetup> start_pinned(test_support::Sshd& sshd, Target& t) {
  if (!start_with_key(sshd, t)) return std::nullopt;
  OpenSshSetup setup = openssh_setup(t, sshd.dir());
  if (!setup.ok()) {
    std::fprintf(stderr, "could not learn what OpenSSH negotiates\n");
    return std::nullopt;
  }
  return setup;
}

int run_sshd(int samples) {
  become_subreaper();
  test_support::Sshd sshd{server_options()};
  Target t;
  const auto pinned = start_pinned(sshd, t);
  if (!pinned) return 1;
  const OpenSshSetup& setup = *pinned;
  auto conn = connect_ours(t, sshd, "bench");
  if (!conn) return 1;
  orv_monitor::ssh::SshRunner runner(conn);
  const fs::path socket = sshd.dir() / "m";
  auto master = start_master(t, setup.pinned_config, socket, sshd.dir() / "master.log");
  if (!master) return 1;

  const auto cmds = commands();
  bool failed = false;
  {
    // The fast script's output must read as a sample, or the figures mean nothing.
    orv_monitor::calc::Calc calc;
    auto out = runner.run(cmds[0].line, kRunTimeout);
    if (!out || !calc.fast(*out)) {
      std::fprintf(stderr, "the fast script gave no sample over SSH: %s\n", out ? out->c_str() : out.error().message.c_str());
      return 1;
    }
  }
  const int per_round = std::max(1, samples / kRounds);
  struct Figures {
    std::vector<double> server, client;
  };
  std::vector<Figures> ours(cmds.size()), openssh(cmds.size());
  for (int r = 0; r < kRounds; ++r) {
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      double s0 = sshd_cpu(), c0 = self_cpu();
      for (int i = 0; i < per_round; ++i) failed = !runner.run(cmds[k].line, kRunTimeout) || failed;
      ours[k].server.push_back((sshd_cpu() - s0) * 1000 / per_round);
      ours[k].client.push_back((self_cpu() - c0) * 1000 / per_round);

      s0 = sshd_cpu();
      const double m0 = pid_cpu(master->pid());
      double clients = 0;
      for (int i = 0; i < per_round; ++i) {
        const ProcessCost p = run_process(mux_command(t, setup.pinned_config, socket, cmds[k].line));
        failed = failed || p.status != 0;
        clients += p.cpu;
      }
      openssh[k].server.push_back((sshd_cpu() - s0) * 1000 / per_round);
      openssh[k].client.push_back((clients + pid_cpu(master->pid()) - m0) * 1000 / per_round);
    }
  }
  std::printf("through sshd, %d samples each in %d alternating rounds (%s); OpenSSH pinned to %s\n",
              per_round * kRounds, kRounds, load_average().c_str(), setup.pinned.text().c_str());
  std::printf("per sample, median of rounds; server = the serving sshd and the commands it ran;\n"
              "client = this process | `ssh -S` with its master\n");
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const double os = median(ours[k].server), ps = median(openssh[k].server);
    const double oc = median(ours[k].client), pc = median(openssh[k].client);
    std::printf("  %-28s server ours %6.2f ms, OpenSSH %6.2f ms (ratio %.2f) | client ours %6.2f ms,"
                " OpenSSH %6.2f ms (ratio %.2f)\n",
                cmds[k].name.c_str(), os, ps, ps > 0 ? os / ps : 0, oc, pc, pc > 0 ? oc / pc : 0);
  }
  if (failed) std::printf("  (A RUN FAILED)\n");
  conn->close();
  return failed ? 1 : 0;
}

// ---- client -------------------------------------------------------------------

class SampleCounter final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override {
    if (event != "monitor:sample" || args.size() != 1) return;
    if (args[0]["status"] == "ok") {
      ok_.fetch_add(1);
    } else if (args[0]["status"] != "starting") {
      other_.fetch_add(1);
    }
  }
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
  std::uint64_t ok() const { return ok_.load(); }
  std::uint64_t other() const { return other_.load(); }

 private:
  std::atomic<std::uint64_t> ok_{0}, other_{0};
};

struct ClientFigures {
  double setup = 0;   // CPU to open the connections
  double cpu = 0;     // CPU of the window
  double server = 0;  // the serving sshd's CPU in the window
  double wall = 0;
  std::uint64_t samples = 0;
  bool ok = false;
};

ClientFigures client_ours(const Target& t, const test_support::Sshd& sshd, int seconds, int count) {
  ClientFigures f;
  test_support::ScratchDir data{"mondata"};
  write_server_catalogue(data.path(), t);
  auto sink = std::make_shared<SampleCounter>();
  auto api = open_api_with_key(data.path(), sink, t, sshd);
  if (!api) return f;
  std::optional<orv_store::servers::ServerEntry> entry;
  {
    auto store = api->core()->servers.lock();
    if (const auto* found = store->get_server("s")) entry = *found;
  }
  if (!entry) return f;

  const double c0 = self_cpu();
  std::map<std::string, std::shared_ptr<orv_ssh::session::SshConnection>, std::less<>> conns;
  for (int i = 0; i < count; ++i) {
    const std::string id = "c" + std::to_string(i);
    auto conn = connect_ours(t, sshd, id);
    if (!conn) return f;
    conns.emplace(id, std::move(conn));
  }
  f.setup = self_cpu() - c0;

  auto finder = [&](std::string_view id) -> std::optional<orv_api::monitor::Target> {
    auto it = conns.find(id);
    if (it == conns.end()) return std::nullopt;
    return orv_api::monitor::Target{it->second, std::make_shared<orv_monitor::ssh::SshRunner>(it->second), *entry};
  };
  auto monitor = std::make_shared<orv_api::monitor::MonitorService>(api->core(), finder);

  const double s0 = sshd_cpu();
  const double w0 = self_cpu();
  const auto t0 = Clock::now();
  for (const auto& [id, conn] : conns) {
    const std::vector<Json> values{Json(id)};
    auto reply = monitor->call("monitor:subscribe", orv_api::Args("monitor:subscribe", values));
    if (!reply || !*reply || !(**reply).is_object()) {
      std::fprintf(stderr, "subscribing %s failed\n", id.c_str());
      return f;
    }
  }
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
  f.cpu = self_cpu() - w0;
  f.server = sshd_cpu() - s0;
  f.wall = ms_since(t0) / 1000;
  f.samples = sink->ok();
  monitor->cancel_all();
  monitor->join_all();
  for (auto& [id, conn] : conns) conn->close();
  f.ok = sink->other() == 0;
  if (!f.ok) std::fprintf(stderr, "%llu samples were not \"ok\"\n", static_cast<unsigned long long>(sink->other()));
  return f;
}

// One round per `sleep 5`: every connection at once, as the collectors run.
constexpr char kLoop[] = R"sh(d=$1; n=$2; cfg=$3; port=$4; end=$(( $(date +%s) + $5 ))
probe=$(cat "$d/probe.cmd"); fast=$(cat "$d/fast.cmd"); disk=$(cat "$d/disk.cmd")
q() { ssh -F "$cfg" -S "$d/m$1" -p "$port" 127.0.0.1 "$2" >/dev/null 2>&1 || echo x >> "$d/failed"; }
i=0; while [ $i -lt $n ]; do q $i "$probe" & i=$((i+1)); done; wait
r=0
while [ "$(date +%s)" -lt "$end" ]; do
  i=0
  while [ $i -lt $n ]; do
    if [ $((r % 6)) -eq 0 ]; then { q $i "$fast"; q $i "$disk"; } & else q $i "$fast" & fi
    i=$((i+1))
  done
  wait
  r=$((r+1))
  sleep 5
done
echo $((r * n)) > "$d/samples"
)sh";

ClientFigures client_openssh(const Target& t, const fs::path& config, int seconds, int count) {
  ClientFigures f;
  test_support::ScratchDir dir{"monloop"};
  const fs::path d = dir.path();
  std::ofstream(d / "probe.cmd") << orv_monitor::collector::kProbeCommand;
  std::ofstream(d / "fast.cmd") << orv_monitor::script::sh_command(orv_monitor::script::fast_script());
  std::ofstream(d / "disk.cmd") << orv_monitor::script::sh_command(orv_monitor::script::disk_script());
  std::ofstream(d / "loop.sh") << kLoop;

  std::vector<std::unique_ptr<test_support::Process>> masters;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    auto m = start_master(t, config, d / ("m" + n), d / ("m" + n + ".log"));
    if (!m) return f;
    masters.push_back(std::move(m));
  }
  std::vector<pid_t> master_pids;
  for (const auto& m : masters) master_pids.push_back(m->pid());
  const auto masters_cpu = [&] { return pids_cpu(master_pids); };
  const double m0 = masters_cpu();
  f.setup = m0;
  const double s0 = sshd_cpu();
  const ProcessCost loop = run_process({"sh", (d / "loop.sh").string(), d.string(), std::to_string(count),
                                        config.string(), std::to_string(t.port), std::to_string(seconds)});
  f.cpu = loop.cpu + masters_cpu() - m0;
  f.server = sshd_cpu() - s0;
  f.wall = loop.wall;
  f.samples = std::strtoull(slurp(d / "samples").c_str(), nullptr, 10);
  f.ok = loop.status == 0 && !fs::exists(d / "failed");
  if (!f.ok) std::fprintf(stderr, "the loop failed (status %d)\n", loop.status);
  std::printf("  (OpenSSH: the loop %.2f s CPU, the masters %.2f s)\n", loop.cpu, f.cpu - loop.cpu);
  return f;
}

void print_client(const char* who, const ClientFigures& f) {
  const double per = f.samples ? f.cpu * 1000 / static_cast<double>(f.samples) : 0;
  const double server = f.samples ? f.server * 1000 / static_cast<double>(f.samples) : 0;
  std::printf("  %-8s %7.2f s CPU over %.0f s, %llu samples = %.3f ms per sample | setup %.2f s |"
              " serving sshd %.2f ms per sample%s\n",
              who, f.cpu, f.wall, static_cast<unsigned long long>(f.samples), per, f.setup, server,
              f.ok ? "" : "  (FAILED)");
}

int run_client(int seconds, int count, const std::string& which) {
  become_subreaper();
  test_support::Sshd sshd{server_options()};
  Target t;
  const auto pinned = start_pinned(sshd, t);
  if (!pinned) return 1;
  const OpenSshSetup& setup = *pinned;
  std::printf("%d monitored connections for %d s (%s); OpenSSH pinned to %s\n", count, seconds,
              load_average().c_str(), setup.pinned.text().c_str());
  std::optional<ClientFigures> ours, openssh;
  if (which != "openssh") {
    ours = client_ours(t, sshd, seconds, count);
    print_client("ours", *ours);
    std::fflush(stdout);
  }
  if (which != "ours") {
    openssh = client_openssh(t, setup.pinned_config, seconds, count);
    print_client("OpenSSH", *openssh);
  }
  std::printf("  %s at the end\n", load_average().c_str());
  if (ours && openssh && ours->samples && openssh->samples && openssh->cpu > 0) {
    const double o = ours->cpu / static_cast<double>(ours->samples);
    const double p = openssh->cpu / static_cast<double>(openssh->samples);
    std::printf("  ratio ours / OpenSSH per sample: %.2f CPU\n", o / p);
  }
  return (ours && !ours->ok) || (openssh && !openssh->ok) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "server") return run_server(arg(2, 1000));
  if (mode == "sshd") return run_sshd(arg(2, 200));
  if (mode == "client") return run_client(arg(2, 300), arg(3, 100), argc > 4 ? argv[4] : "both");
  std::fprintf(stderr, "usage: %s server [RUNS] | sshd [SAMPLES] | client [SECONDS [CONNECTIONS [ours|openssh]]]\n",
               argv[0]);
  return 2;
}
