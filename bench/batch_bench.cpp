// Hand-run measurement of a batch run of `uname -a` on 50 loopback targets
// beside parallel-ssh and `xargs -P N ssh`, N 10 and 50:
//
//   orv-batch-bench [ROUNDS]   (7)
//
// The targets are 50 ports of four sshd (MaxStartups raised so that 50
// logins at once are not refused), all logging in by the same client key. Ours: the real back end with a catalogue of 50 servers,
// their key in the vault and their host key trusted, timed from the
// "batch:run" call to the final "batch:update" event. The peers: OpenSSH
// clients pinned to the algorithms this library negotiates, checking a
// known-hosts file of the 50 ports. Every round checks every output against
// the local `uname -a`, and the order of the tools turns each round. Beside
// the wall times: each tool's client processor time (ours: this process's;
// the peers': the tool's process tree). The command starts with
// `orv-batch-bench stamp`, which prints when it ran on the server (this same
// machine, the same clock): beside each wall time stand the logins, until the
// median and the last server's command started, and the time after the last
// start, so the figure shows how much of it is the logins (OpenSSH's own
// stalls some 80 ms on loopback).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/event_sink.hpp"
#include "test_support/ports.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"

namespace {

namespace sfs = std::filesystem;
using namespace bench;
using orv_core::Json;

constexpr int kTargets = 50;
constexpr int kPortsPerServer = 16;

// Wakes the round when a job's last update arrives.
class DoneSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override {
    if (event != "batch:update" || args.empty() || !args[0].value("done", false)) return;
    {
      std::lock_guard lock(mu_);
      done_.push_back(args[0].value("jobId", ""));
    }
    cv_.notify_all();
  }
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
  bool wait(const std::string& job, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return std::find(done_.begin(), done_.end(), job) != done_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> done_;
};

std::string local_uname() {
  const auto out = sfs::temp_directory_path() / ("uname-" + std::to_string(::getpid()));
  (void)run_process({"sh", "-c", "uname -a > '" + out.string() + "'"});
  std::string text = slurp(out);
  sfs::remove(out);
  return text;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The command's starts in `text`: each line that is a stamp, in order.
std::vector<Clock::time_point> stamps_in(std::string_view text) {
  std::vector<Clock::time_point> out;
  while (!text.empty()) {
    if (auto stamp = split_stamp(text)) {
      out.push_back(stamp->first);
      text = stamp->second;
      continue;
    }
    const auto end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

// Where a round's time went: until the median and the last server's command
// started, and from the last start to the round's end (seconds).
struct Split {
  double median_start = 0, last_start = 0, after = 0;
};

std::optional<Split> split_round(Clock::time_point t0, Clock::time_point end, std::vector<Clock::time_point> starts) {
  if (starts.size() != static_cast<std::size_t>(kTargets)) return std::nullopt;
  std::sort(starts.begin(), starts.end());
  if (starts.front() < t0 || starts.back() > end) return std::nullopt;
  return Split{seconds_between(t0, starts[starts.size() / 2]), seconds_between(t0, starts.back()),
               seconds_between(starts.back(), end)};
}

// User and system time of this process so far: our client's share of a round.
double own_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "stamp") return print_stamp();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  become_subreaper();
  test_support::ScratchDir scratch("batch-bench");
  const sfs::path dir = scratch.path();

  // sshd listens on at most 16 sockets, so the 50 ports are spread over
  // four servers; each port's own host key goes into the known hosts.
  std::vector<std::unique_ptr<test_support::Sshd>> peers;
  std::vector<std::uint16_t> ports;
  std::vector<const test_support::Sshd*> owner;
  Target target;
  for (int first = 0; first < kTargets; first += kPortsPerServer) {
    test_support::SshdOptions options;
    options.extra = {"MaxStartups 200:30:400"};
    std::vector<std::uint16_t> more;
    for (int i = first + 1; i < std::min(kTargets, first + kPortsPerServer); ++i) {
      more.push_back(test_support::free_port());
      options.extra.push_back("ListenAddress 127.0.0.1:" + std::to_string(more.back()));
    }
    peers.push_back(std::make_unique<test_support::Sshd>(options));
    auto& server = *peers.back();
    if (first == 0) {
      if (!start_with_key(server, target)) return 1;
    } else {
      server.authorize(target.key.public_line);
      if (!server.start()) {
        std::fprintf(stderr, "sshd did not start:\n%s\n", server.log().c_str());
        return 1;
      }
    }
    ports.push_back(server.port());
    ports.insert(ports.end(), more.begin(), more.end());
    owner.insert(owner.end(), 1 + more.size(), &server);
  }
  test_support::Sshd& sshd = *peers.front();

  const OpenSshSetup ssh = openssh_setup(target, dir);
  if (!ssh.ok()) {
    std::fprintf(stderr, "OpenSSH did not negotiate with the server\n");
    return 1;
  }
  {
    std::ofstream known(dir / "known_hosts");
    std::ofstream hosts(dir / "hosts");
    std::ofstream list(dir / "targets");
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const auto p = ports[i];
      const std::string line = owner[i]->host_key_line();
      known << "[127.0.0.1]:" << p << ' ' << line.substr(0, line.rfind(' ')) << '\n';
      hosts << "127.0.0.1:" << p << '\n';
      list << p << '\n';
    }
  }
  const std::string ssh_options = "-F " + ssh.pinned_config.string() + " -o StrictHostKeyChecking=yes" +
                                  " -o UserKnownHostsFile=" + (dir / "known_hosts").string();

  // The back end: 50 catalogue servers on the 50 ports, each with the key.
  const sfs::path data = dir / "data";
  sfs::create_directories(data);
  {
    Json servers = Json::array();
    for (int i = 0; i < kTargets; ++i) {
      servers.push_back(Json{{"id", "s" + std::to_string(i)},
                             {"name", "bench-" + std::to_string(i)},
                             {"host", "127.0.0.1"},
                             {"port", ports[i]},
                             {"username", test_support::current_user()},
                             {"authMethod", "key"}});
    }
    std::ofstream(data / "servers.json") << Json{{"groups", Json::array()}, {"servers", servers}}.dump();
  }
  auto sink = std::make_shared<DoneSink>();
  auto api = open_api_with_key(data, sink, target, sshd);
  if (!api) return 1;
  for (int i = 0; i < kTargets; ++i) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = "s" + std::to_string(i);
    in.username = test_support::current_user();
    in.kind = orv_vault::types::VaultKind::Key;
    in.key_path = target.key.private_path.string();
    if (auto saved = api->core()->vault->save(std::move(in)); !saved) {
      std::fprintf(stderr, "the vault refused the key: %s\n", saved.error().display().c_str());
      return 1;
    }
    (void)api->core()->known_hosts.lock()->trust("127.0.0.1", ports[i], owner[i]->host_key_blob());
  }
  const std::string want = local_uname();
  // The build's path holds no blank or quote, so the command needs no quoting of its own.
  const std::string command = sfs::read_symlink("/proc/self/exe").string() + " stamp && uname -a";

  struct Tool {
    std::string name;
    std::function<bool(int n, double& seconds, double& cpu, Split& split)> round;
    std::vector<double> times[2];
    std::vector<double> cpus[2];
    std::vector<Split> splits[2];
  };
  // Where our time goes: until "batch:run" answers, and each server's row.
  std::vector<double> answered[2];
  std::vector<double> rows[2];
  std::vector<Tool> tools;
  tools.push_back({"batch:run", [&](int n, double& seconds, double& cpu, Split& split) {
                     Json ids = Json::array();
                     for (int i = 0; i < kTargets; ++i) ids.push_back("s" + std::to_string(i));
                     const Json request{{"serverIds", ids}, {"command", command}, {"concurrency", n}};
                     const double cpu0 = own_cpu();
                     const auto t0 = Clock::now();
                     auto started = api->call_from("main", "batch:run", {request});
                     if (!started) {
                       std::fprintf(stderr, "batch:run: %s\n", started.error().message.c_str());
                       return false;
                     }
                     answered[n == 10 ? 0 : 1].push_back(ms_since(t0));
                     const std::string job = (*started)["jobId"];
                     if (!sink->wait(job, std::chrono::seconds(120))) return false;
                     const auto end = Clock::now();
                     seconds = seconds_between(t0, end);
                     cpu = own_cpu() - cpu0;
                     const auto record = api->call_from("main", "batch:get", {job});
                     if (!record) return false;
                     std::vector<Clock::time_point> starts;
                     for (const auto& row : (*record)["results"]) {
                       rows[n == 10 ? 0 : 1].push_back(row["durationMs"].get<double>());
                       const std::string out = row.value("stdout", "");
                       const auto stamp = split_stamp(out);
                       if (row["status"] != "ok" || !stamp || stamp->second != want) {
                         std::fprintf(stderr, "batch row: %s\n", row.dump().c_str());
                         return false;
                       }
                       starts.push_back(stamp->first);
                     }
                     auto parts = split_round(t0, end, std::move(starts));
                     if (parts) split = *parts;
                     return parts.has_value();
                   },
                   {},
                   {},
                   {}});
  tools.push_back({"parallel-ssh", [&](int n, double& seconds, double& cpu, Split& split) {
                     const auto out = dir / "pssh.out";
                     const auto cost = run_process(
                         {"sh", "-c",
                          "parallel-ssh -p " + std::to_string(n) + " -h " + quoted((dir / "hosts").string()) +
                              " -t 0 -i -x " + quoted(ssh_options) + " " + quoted(command) + " > " + quoted(out.string())});
                     seconds = cost.wall;
                     cpu = cost.cpu;
                     const std::string text = slurp(out);
                     auto parts = split_round(cost.started, cost.ended, stamps_in(text));
                     if (parts) split = *parts;
                     return cost.status == 0 && count_of(text, "[SUCCESS]") == kTargets && count_of(text, want) == kTargets &&
                            parts;
                   },
                   {},
                   {},
                   {}});
  tools.push_back({"xargs -P ssh", [&](int n, double& seconds, double& cpu, Split& split) {
                     const auto out = dir / "xargs.out";
                     const auto cost = run_process(
                         {"sh", "-c",
                          "xargs -P " + std::to_string(n) + " -I{} ssh " + ssh_options + " -p {} 127.0.0.1 " +
                              quoted(command) + " < " + quoted((dir / "targets").string()) + " > " +
                              quoted(out.string())});
                     seconds = cost.wall;
                     cpu = cost.cpu;
                     const std::string text = slurp(out);
                     auto parts = split_round(cost.started, cost.ended, stamps_in(text));
                     if (parts) split = *parts;
                     return cost.status == 0 && count_of(text, want) == kTargets && parts;
                   },
                   {},
                   {},
                   {}});

  const int ns[2] = {10, 50};
  std::printf("batch run of `uname -a` on %d loopback targets, %d rounds, %s\n", kTargets, rounds,
              ssh.pinned.text().c_str());
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      for (std::size_t t = 0; t < tools.size(); ++t) {
        Tool& tool = tools[(t + static_cast<std::size_t>(r)) % tools.size()];
        double seconds = 0;
        double cpu = 0;
        Split split;
        if (!tool.round(ns[k], seconds, cpu, split)) {
          std::fprintf(stderr, "%s failed at N=%d\n", tool.name.c_str(), ns[k]);
          return 1;
        }
        tool.times[k].push_back(seconds);
        tool.cpus[k].push_back(cpu);
        tool.splits[k].push_back(split);
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    const double ours = median(tools[0].times[k]);
    const double ours_cpu = median(tools[0].cpus[k]);
    std::printf("N=%d (batch:run answered after %.1f ms; a server's row: median %.0f ms, longest %.0f ms)\n",
                ns[k], median(answered[k]), median(rows[k]), *std::max_element(rows[k].begin(), rows[k].end()));
    for (const auto& tool : tools) {
      const double m = median(tool.times[k]);
      const auto [lo, hi] = std::minmax_element(tool.times[k].begin(), tool.times[k].end());
      const double c = median(tool.cpus[k]);
      std::printf("  %-14s median %8.1f ms (%.1f-%.1f)   ours/this %.2f | client cpu %7.1f ms   ours/this %.2f\n",
                  tool.name.c_str(), m * 1000, *lo * 1000, *hi * 1000, ours / m, c * 1000, c > 0 ? ours_cpu / c : 0);
      const auto part = [&](double Split::*field) {
        std::vector<double> v;
        for (const auto& s : tool.splits[k]) v.push_back(s.*field * 1000);
        return v;
      };
      const auto after = part(&Split::after);
      const auto [alo, ahi] = std::minmax_element(after.begin(), after.end());
      std::printf("  %-14s logins: median server's command started at %.1f ms, the last at %.1f ms;"
                  " after the last start %.1f ms (%.1f-%.1f)\n",
                  "", median(part(&Split::median_start)), median(part(&Split::last_start)), median(after), *alo, *ahi);
    }
  }
  api->shutdown();
  return 0;
}
