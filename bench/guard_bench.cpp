// The command check's latency per line over real admin lines, beside bash -n
// parsing the same lines in one process (rounds alternate who goes first),
// and the worst case: a 64 KiB line against 200 user regular-expression rules.
//
//   orv-guard-bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// Per-line milliseconds of our check over `reps` copies of the lines.
std::vector<double> run_ours(const RuleSet& set, int reps, std::size_t& hits) {
  orv_guard::model::ServerCtx server = orv_guard::model::ServerCtx::unsaved("bench");
  server.grade = orv_guard::model::Grade::Prod;
  const orv_guard::model::GuardContext context;
  std::vector<double> each;
  hits = 0;
  for (int r = 0; r < reps; ++r) {
    for (const std::string& line : kLines) {
      const auto start = Clock::now();
      const auto verdict = orv_guard::engine::check(set, line, server, context);
      each.push_back(ms_since(start));
      hits += verdict.hits.size();
    }
  }
  return each;
}

// Milliseconds per line of bash -n over the same lines, whole process included.
double run_bash(const std::string& file, std::size_t lines) {
  const auto start = Clock::now();
  const int rc = std::system(("bash -n " + file).c_str());
  const double total = ms_since(start);
  if (rc != 0) {
    std::fprintf(stderr, "bash -n refused the lines\n");
    std::exit(1);
  }
  return total / static_cast<double>(lines);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
  const int reps = 500;
  const RuleSet set = RuleSet::compile({});

  const std::string file = "/tmp/orv-guard-bench-" + std::to_string(::getpid()) + ".sh";
  {
    std::ofstream out(file);
    for (int r = 0; r < reps; ++r) {
      for (const std::string& line : kLines) out << line << '\n';
    }
  }
  const std::size_t total_lines = kLines.size() * static_cast<std::size_t>(reps);

  std::size_t expected_hits = 0;
  std::vector<double> ours_all;
  std::vector<double> bash_all;
  for (int round = 0; round < rounds; ++round) {
    std::size_t hits = 0;
    auto ours = [&] {
      auto each = run_ours(set, reps, hits);
      ours_all.insert(ours_all.end(), each.begin(), each.end());
    };
    auto bash = [&] { bash_all.push_back(run_bash(file, total_lines)); };
    if (round % 2 == 0) {
      ours();
      bash();
    } else {
      bash();
      ours();
    }
    if (round == 0) expected_hits = hits;
    if (hits == 0 || hits != expected_hits) {
      std::fprintf(stderr, "verdicts changed between rounds\n");
      return 1;
    }
  }
  std::remove(file.c_str());
  const double ours_median = percentile(ours_all, 0.5);
  const double bash_median = percentile(bash_all, 0.5);
  std::printf("check per line: median %.4f ms, p99 %.4f ms (%zu lines, %zu hits a round)\n", ours_median,
              percentile(ours_all, 0.99), ours_all.size(), expected_hits);
  std::printf("bash -n per line: median %.4f ms over %d rounds\n", bash_median, rounds);
  std::printf("ratio ours / bash -n: %.2f\n", ours_median / bash_median);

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
  orv_guard::model::ServerCtx server = orv_guard::model::ServerCtx::unsaved("bench");
  for (int k = 0; k < 20; ++k) {
    const auto start = Clock::now();
    const auto verdict = orv_guard::engine::check(heavy, line, server, orv_guard::model::GuardContext{});
    worst.push_back(ms_since(start));
    if (!verdict.hits.empty()) {
      std::fprintf(stderr, "the worst-case line fired a rule\n");
      return 1;
    }
  }
  std::printf("64 KiB line, 200 regex rules: median %.2f ms, max %.2f ms\n", percentile(worst, 0.5),
              percentile(worst, 1.0));
  return 0;
}
