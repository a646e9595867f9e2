// The command check's time per line beside bash -n's, like with like, on
// several sets of lines side by side: the benchmark's own, and each file
// given. Each set's distinct lines are written many times over into a file,
// enough that a process's start-up is a small part of its time; ours checks
// every line of it, bash -n parses it, each less its own start-up over an
// empty file. A round runs each side three times, turn about, and keeps each
// side's fastest; rounds alternate who goes first. Both outputs are held
// every run to what they must be (ours: its hits and its verdicts by action,
// as this process finds them over the set's distinct lines each checked
// once, times the copies; bash -n: nothing). bash -n runs with LC_ALL=C,
// reading bytes as the check does. The ratio is taken round by round in wall
// and in processor time and reported with its spread.
// Then the spread of one check timed alone, and the worst case: a 64 KiB
// line against 200 user regular-expression rules.
//
//   orv-guard-bench [rounds] [lines-file...]
//   orv-guard-bench --verdicts lines-file
//
// The benchmark's own lines are 20 real admin lines, each written 1,000 ways
// (a number changed). A file given holds one line each, and bash -n must
// accept it whole (guard_lines.py beside this file writes such files: the
// realistic set, and with --shapes lines of the shapes that hide commands);
// repeated lines in it are left out and counted. An optimised build's check is
// laid out by a training run over lines made from guard_lines.py's everyday
// templates: its realistic set is made from the same templates (in sample),
// its --unseen set from templates the training never uses (out of sample);
// the benchmark's own lines are none of those. Each set's report says how
// many of its lines the training checked. With --verdicts every line's
// verdict is printed for every source a command can come from, so two builds
// of the check can be compared byte for byte.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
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

// The verdicts of a run of checks, by action, and their hits: what a child
// prints and what the parent expects of it.
struct Tally {
  std::size_t hits = 0;
  std::size_t by_action[5] = {};

  void add(const orv_guard::model::Verdict& v) {
    hits += v.hits.size();
    ++by_action[static_cast<std::size_t>(v.action)];
  }
  std::string text(std::size_t times = 1) const {
    static constexpr const char* kNames[] = {"allow", "warn", "confirm", "typeName", "block"};
    std::string out = "hits " + std::to_string(hits * times);
    for (std::size_t a = 0; a < std::size(kNames); ++a) out += std::string(" ") + kNames[a] + " " + std::to_string(by_action[a] * times);
    return out + "\n";
  }
};

// The child's side: every line of the file checked once, the tally written to
// standard output for the parent to compare.
// The file is read in blocks, as bash -n reads its input, and its lines
// checked where they stand in the block: a stream's getline per line, or the
// whole file read into new memory that every page of it faults in, would be
// counted against the check.
int check_file(const std::string& path) {
  const RuleSet set = RuleSet::compile({});
  const orv_guard::model::ServerCtx server = prod_server();
  const orv_guard::model::GuardContext context;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  Tally tally;
  // Grown only for a line longer than a block.
  std::vector<char> block(std::size_t{1} << 16);
  std::size_t held = 0;  // bytes in the block: whole lines and the start of the next
  for (;;) {
    if (held == block.size()) block.resize(block.size() * 2);
    const ssize_t got = ::read(fd, block.data() + held, block.size() - held);
    if (got < 0) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      ::close(fd);
      return 2;
    }
    const std::string_view text(block.data(), held + static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
      tally.add(orv_guard::engine::check(set, text.substr(start, end - start), server, context));
    }
    if (got == 0) {
      // The last line, with no newline after it.
      if (start < text.size()) tally.add(orv_guard::engine::check(set, text.substr(start), server, context));
      break;
    }
    held = text.size() - start;
    std::memmove(block.data(), block.data() + start, held);
  }
  ::close(fd);
  std::fputs(tally.text().c_str(), stdout);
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

// This process's environment with LC_ALL=C: bash -n then reads bytes, as the
// check does, not characters of the caller's locale.
char** c_locale_environment() {
  static std::vector<std::string> kept;
  static std::vector<char*> env;
  if (env.empty()) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("LC_ALL=")) kept.emplace_back(*e);
    }
    kept.emplace_back("LC_ALL=C");
    for (std::string& e : kept) env.push_back(e.data());
    env.push_back(nullptr);
  }
  return env.data();
}

// One process over `file`, started directly (no shell in between), its
// standard output into `out`; exits when it fails. bash runs in the C locale.
Cost run_process(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = Clock::now();
  pid_t pid = 0;
  char** const env = args.front() == "bash" ? c_locale_environment() : environ;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) {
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

// One process over `file`, and the same process over `empty` started just
// before it: its start-up alone.
struct Runs {
  Cost whole;
  Cost start_up;
};

Runs work(std::vector<std::string> args, const std::string& file, const std::string& empty, const std::string& out) {
  args.push_back(empty);
  const Cost start_up = run_process(args, out);
  args.back() = file;
  return Runs{run_process(args, out), start_up};
}

// The file's work from several runs: the fastest whole run less the fastest
// start-up, wall and processor time apart. A neighbour on a shared machine
// only ever slows a run, so the fastest is the one it disturbed least.
Cost fastest_work(const std::vector<Runs>& runs) {
  Cost whole = runs.front().whole;
  Cost start_up = runs.front().start_up;
  for (const Runs& r : runs) {
    whole.wall_us = std::min(whole.wall_us, r.whole.wall_us);
    whole.cpu_us = std::min(whole.cpu_us, r.whole.cpu_us);
    start_up.wall_us = std::min(start_up.wall_us, r.start_up.wall_us);
    start_up.cpu_us = std::min(start_up.cpu_us, r.start_up.cpu_us);
  }
  return Cost{whole.wall_us - start_up.wall_us, whole.cpu_us - start_up.cpu_us};
}

// The lines the build's training run checked; none when its check was laid
// out without one.
std::set<std::string> training_lines() {
#ifdef VARNHELM_GUARD_TRAINING_LINES
  const std::vector<std::string> lines = read_lines(VARNHELM_GUARD_TRAINING_LINES);
  return {lines.begin(), lines.end()};
#else
  return {};
#endif
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One set of lines, each distinct, written `repeat` times over into a file of
// its own so that each process has work enough that its start-up, and that
// start-up's jitter, is a small part of what is timed.
struct Set {
  std::string name;
  std::vector<std::string> lines;  // distinct
  std::size_t dropped = 0;         // repeated lines of the source left out
  std::string file;
  std::size_t repeat = 1;
  Tally once;            // the distinct lines' verdicts, checked here
  std::size_t trained = 0;  // distinct lines the training run checked too
  std::vector<Cost> ours;
  std::vector<Cost> bash;

  std::size_t checked() const { return lines.size() * repeat; }
};

Set make_set(std::string name, const std::vector<std::string>& source, const std::string& file) {
  Set set;
  set.name = std::move(name);
  set.file = file;
  std::set<std::string_view> seen;
  for (const std::string& line : source) {
    if (line.empty() || !seen.insert(line).second) {
      ++set.dropped;
      continue;
    }
    set.lines.push_back(line);
  }
  return set;
}

void write_set(const Set& set) {
  std::ofstream out(set.file, std::ios::binary | std::ios::trunc);
  for (std::size_t r = 0; r < set.repeat; ++r) {
    for (const std::string& line : set.lines) out << line << '\n';
  }
}

// bash -n prints nothing for a file it accepts, and ours the tally of the
// distinct lines' verdicts times the copies: each is held to that every run.
// A round runs each side kRunsPerRound times, turn about, and keeps each
// side's fastest run.
constexpr int kRunsPerRound = 3;

bool one_round(Set& set, bool ours_first, const std::string& empty, const std::string& out,
               const std::vector<std::string>& ours, const std::vector<std::string>& bash) {
  std::vector<Runs> o, b;
  const auto run_ours = [&] {
    o.push_back(work(ours, set.file, empty, out));
    return contents(out) == set.once.text(set.repeat);
  };
  const auto run_bash = [&] {
    b.push_back(work(bash, set.file, empty, out));
    return contents(out).empty();
  };
  for (int run = 0; run < kRunsPerRound; ++run) {
    const bool same = ours_first ? run_ours() && run_bash() : run_bash() && run_ours();
    if (!same) {
      std::fprintf(stderr, "%s: the check's tally is not %s, or bash -n printed something\n", set.name.c_str(),
                   set.once.text(set.repeat).c_str());
      return false;
    }
  }
  const double n = static_cast<double>(set.checked());
  const Cost best_ours = fastest_work(o);
  const Cost best_bash = fastest_work(b);
  set.ours.push_back(Cost{best_ours.wall_us / n, best_ours.cpu_us / n});
  set.bash.push_back(Cost{best_bash.wall_us / n, best_bash.cpu_us / n});
  return true;
}

void summary(const Set& set, const char* what, double Cost::*field) {
  std::vector<double> o, b, ratio;
  for (std::size_t k = 0; k < set.ours.size(); ++k) {
    o.push_back(set.ours[k].*field);
    b.push_back(set.bash[k].*field);
    ratio.push_back(set.ours[k].*field / set.bash[k].*field);
  }
  std::printf("  %s per line: check median %.3f us (%.3f-%.3f), bash -n median %.3f us (%.3f-%.3f); "
              "ratio ours / bash -n median %.2f (min %.2f, max %.2f)\n",
              what, percentile(o, 0.5), percentile(o, 0.0), percentile(o, 1.0), percentile(b, 0.5),
              percentile(b, 0.0), percentile(b, 1.0), percentile(ratio, 0.5), percentile(ratio, 0.0),
              percentile(ratio, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--check-file") return check_file(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--verdicts") return print_verdicts(argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string base = "/tmp/orv-guard-bench-" + std::to_string(::getpid());
  const std::string empty = base + ".empty";
  const std::string out = base + ".out";
  std::ofstream{empty};

  // The benchmark's own lines first, then each file given, side by side.
  std::vector<std::string> templated;
  for (int k = 1; k <= 1000; ++k) {
    for (std::string line : kTemplates) {
      line.replace(line.find("%N"), 2, std::to_string(k));
      templated.push_back(std::move(line));
    }
  }
  std::vector<Set> sets;
  sets.push_back(make_set("benchmark lines", templated, base + ".0.sh"));
  for (int k = 2; k < argc; ++k) {
    sets.push_back(make_set(argv[k], read_lines(argv[k]), base + "." + std::to_string(k - 1) + ".sh"));
  }

  // What each set's check must find, from this process's own check of each
  // distinct line, and how many of them the training run checked.
  const std::set<std::string> training = training_lines();
  {
    const RuleSet rules = RuleSet::compile({});
    const orv_guard::model::ServerCtx server = prod_server();
    for (Set& set : sets) {
      for (const std::string& line : set.lines) {
        set.once.add(orv_guard::engine::check(rules, line, server, orv_guard::model::GuardContext{}));
        set.trained += training.contains(line);
      }
    }
  }

  const std::vector<std::string> ours = {"/proc/self/exe", "--check-file"};
  const std::vector<std::string> bash = {"bash", "-n"};
  // Enough copies that bash -n works a third of a second of processor time
  // or more on each set: its start-up, a millisecond or two, and that
  // start-up's jitter are then a part in a hundred or less of what is timed.
  for (Set& set : sets) {
    if (set.lines.empty()) {
      std::fprintf(stderr, "%s holds no line\n", set.name.c_str());
      return 1;
    }
    write_set(set);
    const double once_us = std::max(1.0, fastest_work({work(bash, set.file, empty, out)}).cpu_us);
    set.repeat = std::clamp<std::size_t>(static_cast<std::size_t>(330'000.0 / once_us) + 1, 1, 400);
    write_set(set);
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < sets.size(); ++k) {
      // Who goes first alternates by round and by set.
      if (!one_round(sets[k], (round + static_cast<int>(k)) % 2 == 0, empty, out, ours, bash)) return 1;
    }
  }
  for (const Set& set : sets) {
    std::remove(set.file.c_str());
    std::string tally = set.once.text();
    tally.pop_back();
    const std::string trained = training.empty()
                                    ? std::string("the check's layout is not trained in this build")
                                    : std::to_string(set.trained) + " of them among the layout's training lines";
    std::printf("%s: %zu distinct lines (%zu repeated or empty left out), %s, each read %zu times a process, "
                "%d rounds alternating; each copy: %s\n",
                set.name.c_str(), set.lines.size(), set.dropped, trained.c_str(), set.repeat, rounds, tally.c_str());
    summary(set, "wall", &Cost::wall_us);
    summary(set, "processor", &Cost::cpu_us);
  }
  std::remove(empty.c_str());
  std::remove(out.c_str());

  std::vector<std::string> lines;
  for (const Set& set : sets) lines.insert(lines.end(), set.lines.begin(), set.lines.end());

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
