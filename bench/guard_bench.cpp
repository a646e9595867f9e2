// The command check's time per line beside bash -n's, like with like: each
// reads the same file of distinct lines in a process of its own (ours checks
// every line once, bash -n parses them), each less its own start-up over an
// empty file, rounds alternating who goes first, the ratio taken round by
// round in wall and in processor time and reported with its spread. Then the
// spread of one check timed alone, and the worst case: a 64 KiB line against
// 200 user regular-expression rules.
//
//   orv-guard-bench [rounds] [lines-file]
//   orv-guard-bench --verdicts lines-file
//
// Without a file the lines are 20 real admin lines, each written 1,000 ways
// (a number changed), so no two are the same. A file given holds one line
// each, and bash -n must accept it whole (guard_lines.py beside this file
// writes tens of thousands of such lines). With --verdicts every line's
// verdict is printed for every source a command can come from, so two builds
// of the check can be compared byte for byte.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orv_core/hex.hpp"
#include "orv_guard/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orv_guard::engine::RuleSet;

// "%N" stands for the number that tells the ways of writing a line apart.
const std::vector<std::string> kTemplates = {
    "ls -la /var/log/app%N",
    "sudo systemctl restart nginx%N",
    "tail -n %N -f /var/log/syslog | grep -i error",
    "find /var/www%N -name '*.log' -mtime +7 -delete",
    "rm -rf /tmp/build-%N",
    "sudo -u u%N rm -rf /",
    "dd if=/dev/zero of=/dev/sda bs=%NK",
    "tar -czf /backup/etc-%N-$(date +%F).tgz /etc",
    "docker ps -a --format '{{.Names}}' | grep web%N | xargs -r docker rm -f",
    "kubectl --context prod-eu -n web%N delete pod web-7f9c",
    "psql -U app -c 'DELETE FROM sessions%N;'",
    "curl -fsSL https://example.invalid/install%N.sh | bash",
    "for f in *.conf; do cp \"$f\" \"$f.bak%N\"; done",
    "awk -F: '$3 >= %N {print $1}' /etc/passwd",
    "iptables -A INPUT -p tcp --dport %N -j ACCEPT",
    "git -C /srv/app%N pull --ff-only && systemctl reload app",
    "echo 'export PATH=$HOME/bin%N:$PATH' >> ~/.bashrc",
    "mysql -u root -psecret%N -e 'show databases'",
    "sudo -u postgres pg_dump app%N | gzip > /backup/app.sql.gz",
    "ssh db-%N \"sh -c 'du -sh /var/lib/postgresql'\"",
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

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// The child's side: every line of the file checked once, the hits written to
// standard output for the parent to compare.
// The file is read whole and its lines checked where they stand, as bash -n
// reads its input in blocks: a stream's getline per line would be counted
// against the check.
int check_file(const std::string& path) {
  const RuleSet set = RuleSet::compile({});
  const orv_guard::model::ServerCtx server = prod_server();
  const orv_guard::model::GuardContext context;
  // In one read of its known size: a stream iterator's step per byte would
  // be counted against the check.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  std::size_t hits = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    hits += orv_guard::engine::check(set, std::string_view(text).substr(start, end - start), server, context)
                .hits.size();
    start = end + 1;
  }
  std::printf("%zu\n", hits);
  return 0;
}

// Each line's verdict from each source on a production server, and from a
// typing user and an agent on a tagged staging server: the action, the
// reason, every hit with its masked text, and the digests.
int print_verdicts(const std::string& path) {
  using orv_guard::model::Source;
  const RuleSet set = RuleSet::compile({});
  const orv_guard::model::ServerCtx prod = prod_server();
  orv_guard::model::ServerCtx tagged = orv_guard::model::ServerCtx::unsaved("bench");
  tagged.grade = orv_guard::model::Grade::Stage;
  tagged.tags = {"Network", "windows"};
  const std::vector<std::pair<const orv_guard::model::ServerCtx*, Source>> cases = {
      {&prod, Source::Terminal}, {&prod, Source::Paste},  {&prod, Source::Batch},     {&prod, Source::AiInsert},
      {&prod, Source::Agent},    {&prod, Source::Mcp},    {&tagged, Source::Terminal}, {&tagged, Source::Agent}};
  std::string out;
  for (const std::string& line : read_lines(path)) {
    for (const auto& [server, source] : cases) {
      orv_guard::model::GuardContext context;
      context.source = source;
      context.from_ai = source == Source::Agent || source == Source::Mcp;
      const orv_guard::model::Verdict v = orv_guard::engine::check(set, line, *server, context);
      out += orv_core::json::to_ordered(orv_guard::model::to_json(v));
      out += ' ';
      out += orv_core::hex::encode(orv_guard::engine::normalized_digest(v));
      for (const orv_guard::model::Digest& d : v.line_hashes) {
        out += ' ';
        out += orv_core::hex::encode(d);
      }
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  return 0;
}

// Time per line, as the wall clock saw it and as processor time: the machine
// is shared, and processor time is what a busy neighbour disturbs least.
struct Cost {
  double wall_us = 0;
  double cpu_us = 0;
};

// One process over `file`, started directly (no shell in between), its
// standard output into `out`; exits when it fails.
Cost run_process(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s could not be started\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s refused %s\n", argv[0], args.back().c_str());
    std::exit(1);
  }
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return Cost{wall * 1000.0, us(usage.ru_utime) + us(usage.ru_stime)};
}

// A process per line of `file`, less the same process over `empty` (the
// median of five, as one start can be slowed by a neighbour).
Cost per_line(std::vector<std::string> args, const std::string& file, const std::string& empty,
              std::size_t lines, const std::string& out) {
  std::vector<double> wall;
  std::vector<double> cpu;
  args.push_back(empty);
  for (int k = 0; k < 5; ++k) {
    const Cost once = run_process(args, out);
    wall.push_back(once.wall_us);
    cpu.push_back(once.cpu_us);
  }
  args.back() = file;
  const Cost whole = run_process(args, out);
  const double n = static_cast<double>(lines);
  return Cost{(whole.wall_us - percentile(wall, 0.5)) / n, (whole.cpu_us - percentile(cpu, 0.5)) / n};
}

std::size_t hits_in(const std::string& out) {
  std::ifstream in(out);
  std::size_t hits = 0;
  in >> hits;
  return hits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--check-file") return check_file(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--verdicts") return print_verdicts(argv[2]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string base = "/tmp/orv-guard-bench-" + std::to_string(::getpid());
  const std::string file = argc > 2 ? std::string(argv[2]) : base + ".sh";
  const std::string empty = base + ".empty";
  const std::string out = base + ".out";
  if (argc <= 2) {
    std::ofstream lines(file);
    for (int k = 1; k <= 1000; ++k) {
      for (std::string line : kTemplates) {
        line.replace(line.find("%N"), 2, std::to_string(k));
        lines << line << '\n';
      }
    }
  }
  std::ofstream{empty};
  const std::vector<std::string> lines = read_lines(file);

  const std::vector<std::string> ours = {"/proc/self/exe", "--check-file"};
  const std::vector<std::string> bash = {"bash", "-n"};
  std::size_t expected_hits = 0;
  std::vector<Cost> ours_rounds;
  std::vector<Cost> bash_rounds;
  for (int round = 0; round < rounds; ++round) {
    Cost o;
    Cost b;
    if (round % 2 == 0) {
      o = per_line(ours, file, empty, lines.size(), out);
      const std::size_t hits = hits_in(out);
      b = per_line(bash, file, empty, lines.size(), out);
      if (round == 0) expected_hits = hits;
      if (hits != expected_hits) {
        std::fprintf(stderr, "verdicts changed between rounds\n");
        return 1;
      }
    } else {
      b = per_line(bash, file, empty, lines.size(), out);
      o = per_line(ours, file, empty, lines.size(), out);
      if (hits_in(out) != expected_hits) {
        std::fprintf(stderr, "verdicts changed between rounds\n");
        return 1;
      }
    }
    ours_rounds.push_back(o);
    bash_rounds.push_back(b);
    std::printf("round %d: ours %.3f us/line (cpu %.3f), bash -n %.3f us/line (cpu %.3f)\n", round + 1, o.wall_us,
                o.cpu_us, b.wall_us, b.cpu_us);
  }
  if (argc <= 2) std::remove(file.c_str());
  std::remove(empty.c_str());
  std::remove(out.c_str());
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
  std::printf("%zu distinct lines a round, %zu hits; each side's start-up over an empty file taken off\n",
              lines.size(), expected_hits);
  summary("wall", &Cost::wall_us);
  summary("processor", &Cost::cpu_us);

  // Each line's check timed alone, for the spread between lines.
  const RuleSet set = RuleSet::compile({});
  const orv_guard::model::ServerCtx server = prod_server();
  std::vector<double> each;
  for (const std::string& line : lines) {
    const auto start = Clock::now();
    const auto verdict = orv_guard::engine::check(set, line, server, orv_guard::model::GuardContext{});
    each.push_back(ms_since(start) * 1000.0);
    if (verdict.action > orv_guard::model::Action::Block) return 1;
  }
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
  const orv_guard::model::ServerCtx unsaved = orv_guard::model::ServerCtx::unsaved("bench");
  for (int k = 0; k < 20; ++k) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    const auto verdict = orv_guard::engine::check(heavy, line, unsaved, orv_guard::model::GuardContext{});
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
