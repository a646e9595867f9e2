// The command check's time per line over real admin lines, beside bash -n
// parsing the same lines from one file (its start-up taken off, rounds
// alternating who goes first, the ratio taken round by round, in wall and in
// processor time); the spread of one check timed alone; and the worst case: a
// 64 KiB line against 200 user regular-expression rules.
//
//   orv-guard-bench [rounds]

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orv_guard/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orv_guard::engine::RuleSet;

const std::vector<std::string> kLines = {
    "ls -la /var/log",
    "sudo systemctl restart nginx",
    "tail -n 200 -f /var/log/syslog | grep -i error",
    "find /var/www -name '*.log' -mtime +7 -delete",
    "rm -rf /tmp/build-1234",
    "rm -rf /",
    "dd if=/dev/zero of=/dev/sda bs=1M",
    "tar -czf /backup/etc-$(date +%F).tgz /etc",
    "docker ps -a --format '{{.Names}}' | xargs -r docker rm -f",
    "kubectl --context prod-eu -n web delete pod web-7f9c",
    "psql -U app -c 'DELETE FROM sessions;'",
    "curl -fsSL https://example.invalid/install.sh | bash",
    "for f in *.conf; do cp \"$f\" \"$f.bak\"; done",
    "awk -F: '$3 >= 1000 {print $1}' /etc/passwd",
    "iptables -A INPUT -p tcp --dport 22 -j ACCEPT",
    "git -C /srv/app pull --ff-only && systemctl reload app",
    "echo 'export PATH=$HOME/bin:$PATH' >> ~/.bashrc",
    "mysql -u root -psecret -e 'show databases'",
    "sudo -u postgres pg_dump app | gzip > /backup/app.sql.gz",
    "ssh db-2 \"sh -c 'du -sh /var/lib/postgresql'\"",
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

orv_guard::model::ServerCtx prod_server() {
  orv_guard::model::ServerCtx server = orv_guard::model::ServerCtx::unsaved("bench");
  server.grade = orv_guard::model::Grade::Prod;
  return server;
}

// Time per line, as the wall clock saw it and as processor time: the machine
// is shared, and processor time is what a busy neighbour disturbs least.
struct Cost {
  double wall_us = 0;
  double cpu_us = 0;
};

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Our check over `reps` copies of the lines, the whole batch under one clock
// as bash -n reads its whole file.
Cost run_ours(const RuleSet& set, int reps, std::size_t& hits) {
  const orv_guard::model::ServerCtx server = prod_server();
  const orv_guard::model::GuardContext context;
  hits = 0;
  const auto start = Clock::now();
  const double cpu_start = cpu_ms();
  for (int r = 0; r < reps; ++r) {
    for (const std::string& line : kLines) {
      hits += orv_guard::engine::check(set, line, server, context).hits.size();
    }
  }
  const double cpu = cpu_ms() - cpu_start;
  const double lines = static_cast<double>(reps * kLines.size());
  return Cost{ms_since(start) * 1000.0 / lines, cpu * 1000.0 / lines};
}

// Each line's check timed alone, for the spread between lines; the hits.
std::size_t time_each(const RuleSet& set, std::vector<double>& each) {
  const orv_guard::model::ServerCtx server = prod_server();
  const orv_guard::model::GuardContext context;
  std::size_t hits = 0;
  for (const std::string& line : kLines) {
    const auto start = Clock::now();
    const auto verdict = orv_guard::engine::check(set, line, server, context);
    each.push_back(ms_since(start) * 1000.0);
    hits += verdict.hits.size();
  }
  return hits;
}

// Microseconds, wall and processor, of one bash -n process over `file`,
// started directly (no shell in between); exits when bash refuses the file.
Cost bash_n(const std::string& file) {
  const char* argv[] = {"bash", "-n", file.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    std::fprintf(stderr, "bash could not be started\n");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = ms_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bash -n refused %s\n", file.c_str());
    std::exit(1);
  }
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return Cost{wall * 1000.0, us(usage.ru_utime) + us(usage.ru_stime)};
}

// bash -n per line over the file of all lines, less the same process over an
// empty file (the median of three, as one start can be slowed by a neighbour):
// what is left is its parsing, as ours is.
Cost run_bash(const std::string& file, const std::string& empty, std::size_t lines) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int k = 0; k < 3; ++k) {
    const Cost once = bash_n(empty);
    wall.push_back(once.wall_us);
    cpu.push_back(once.cpu_us);
  }
  const Cost start_up{percentile(wall, 0.5), percentile(cpu, 0.5)};
  const Cost whole = bash_n(file);
  const double n = static_cast<double>(lines);
  return Cost{(whole.wall_us - start_up.wall_us) / n, (whole.cpu_us - start_up.cpu_us) / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int reps = 500;
  const RuleSet set = RuleSet::compile({});

  const std::string file = "/tmp/orv-guard-bench-" + std::to_string(::getpid()) + ".sh";
  const std::string empty = file + ".empty";
  {
    std::ofstream out(file);
    for (int r = 0; r < reps; ++r) {
      for (const std::string& line : kLines) out << line << '\n';
    }
    std::ofstream{empty};
  }
  const std::size_t total_lines = kLines.size() * static_cast<std::size_t>(reps);

  std::size_t expected_hits = 0;
  std::vector<Cost> ours_rounds;
  std::vector<Cost> bash_rounds;
  std::vector<double> each;
  for (int round = 0; round < rounds; ++round) {
    std::size_t hits = 0;
    Cost ours;
    Cost bash;
    if (round % 2 == 0) {
      ours = run_ours(set, reps, hits);
      bash = run_bash(file, empty, total_lines);
    } else {
      bash = run_bash(file, empty, total_lines);
      ours = run_ours(set, reps, hits);
    }
    std::size_t alone = 0;
    for (int r = 0; r < 50; ++r) alone += time_each(set, each);
    if (round == 0) expected_hits = hits;
    if (hits == 0 || hits != expected_hits || alone * 10 != expected_hits) {
      std::fprintf(stderr, "verdicts changed between rounds\n");
      return 1;
    }
    ours_rounds.push_back(ours);
    bash_rounds.push_back(bash);
    std::printf("round %d: ours %.3f us/line (cpu %.3f), bash -n %.3f us/line (cpu %.3f)\n", round + 1,
                ours.wall_us, ours.cpu_us, bash.wall_us, bash.cpu_us);
  }
  std::remove(file.c_str());
  std::remove(empty.c_str());
  const auto summary = [&](const char* what, double Cost::*field) {
    std::vector<double> o, b, ratio;
    for (std::size_t k = 0; k < ours_rounds.size(); ++k) {
      o.push_back(ours_rounds[k].*field);
      b.push_back(bash_rounds[k].*field);
      ratio.push_back(ours_rounds[k].*field / bash_rounds[k].*field);
    }
    std::printf("%s per line: check median %.3f us, bash -n median %.3f us; ratio ours / bash -n median %.2f "
                "(min %.2f, max %.2f over %d rounds)\n",
                what, percentile(o, 0.5), percentile(b, 0.5), percentile(ratio, 0.5), percentile(ratio, 0.0),
                percentile(ratio, 1.0), rounds);
  };
  std::printf("%zu lines a round, %zu hits a round; bash -n's start-up taken off\n", total_lines, expected_hits);
  summary("wall", &Cost::wall_us);
  summary("processor", &Cost::cpu_us);
  std::printf("one check timed alone: median %.3f us, p99 %.3f us (%zu checks)\n", percentile(each, 0.5),
              percentile(each, 0.99), each.size());

  // The worst case: a 64 KiB line against 200 user regular-expression rules.
  orv_guard::engine::RuleConfig config;
  for (int k = 0; k < 200; ++k) {
    orv_guard::rules::RuleDef rule;
    rule.id = "user.re" + std::to_string(k);
    rule.name = "re";
    rule.severity = orv_guard::model::Severity::Danger;
    rule.mode = orv_guard::rules::RuleMode::Regex;
    rule.scope = orv_guard::rules::RuleScope::Raw;
    rule.pattern = "(?i)drop\\s+table\\s+t" + std::to_string(k) + "\\b|rm\\s+-rf\\s+/srv/x" + std::to_string(k);
    rule.source = orv_guard::model::RuleSource::User;
    config.user_rules.push_back(std::move(rule));
  }
  const RuleSet heavy = RuleSet::compile(std::move(config));
  std::string line = "echo";
  while (line.size() < 65536) line += " --option=value-" + std::to_string(line.size()) + " /var/lib/app/data";
  line.resize(65536);
  std::vector<double> worst;
  std::vector<double> worst_cpu;
  const orv_guard::model::ServerCtx server = orv_guard::model::ServerCtx::unsaved("bench");
  for (int k = 0; k < 20; ++k) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    const auto verdict = orv_guard::engine::check(heavy, line, server, orv_guard::model::GuardContext{});
    worst_cpu.push_back(cpu_ms() - cpu_start);
    worst.push_back(ms_since(start));
    if (!verdict.hits.empty()) {
      std::fprintf(stderr, "the worst-case line fired a rule\n");
      return 1;
    }
  }
  std::printf("64 KiB line, 200 regex rules: median %.2f ms, max %.2f ms (processor: median %.2f ms, max %.2f ms)\n",
              percentile(worst, 0.5), percentile(worst, 1.0), percentile(worst_cpu, 0.5),
              percentile(worst_cpu, 1.0));
  return 0;
}
