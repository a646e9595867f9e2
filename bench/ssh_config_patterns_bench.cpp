// The OpenSSH configuration import with many Host patterns: 10,000 hosts
// beside 10,000 pattern blocks (a sample of aliases checked against `ssh -G`),
// two very long patterns, and files of up to 8 MiB shaped to make matching
// expensive: many patterns that share a beginning, an end or an inner run
// with every alias, patterns at the length limit, blocks that apply to every
// alias, plain hosts with options of their own, many aliases to a line,
// Match blocks and included files. Each shape is imported three times; the
// median is printed.
//
//   orv-ssh-config-patterns-bench [hosts=10000] [only this shape, counted from 1]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orv_store/portability/sources/ssh_config.hpp"
#include "stats.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_store::portability::sources;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Shape {
  std::string what;
  std::string text;
};

std::string num(long n) { return std::to_string(n); }

// Aliases h<i>.z<i%1000>; pattern blocks by turns: a beginning, an end, an
// inner run, a beginning with a negation, a "?" pattern.
std::string mixed(int hosts, int patterns) {
  std::string t;
  for (int i = 0; i < hosts; ++i) {
    t += "Host h" + num(i) + ".z" + num(i % 1000) + "\n  HostName 10." + num(i / 65536) + "." + num(i / 256 % 256) +
         "." + num(i % 256) + "\n";
  }
  for (int i = 0; i < patterns; ++i) {
    switch (i % 5) {
      case 0: t += "Host h" + num(i) + ".*\n  User u" + num(i) + "\n"; break;
      case 1: t += "Host *.z" + num(i) + "\n  Port " + num(2000 + i % 1000) + "\n"; break;
      case 2: t += "Host *" + num(i) + ".z*\n  User r" + num(i) + "\n"; break;
      case 3: t += "Host h" + num(i) + "* !h" + num(i) + "0*\n  Port " + num(3000 + i % 1000) + "\n"; break;
      default: t += "Host h" + num(i) + ".z?\n  User q" + num(i) + "\n"; break;
    }
  }
  return t;
}

// Aliases and patterns near the 1022-byte limit, every pattern a candidate
// for every alias: a shared beginning, then runs that match almost
// everywhere but not quite.
std::string at_the_limit(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes / 2; ++i) t += "Host " + std::string(1000, 'a') + num(100000 + i) + "\n";
  for (int i = 0; t.size() < bytes; ++i) {
    std::string p = "a*";
    while (p.size() < 1000) p += "a?";
    t += "Host " + p + "b" + num(100000 + i) + "*\n  Port 2\n";
  }
  return t;
}

// Patterns that share an inner run with every alias.
std::string shared_runs(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes / 2; ++i) t += "Host web-" + num(i) + "-prod\n";
  for (int i = 0; t.size() < bytes; ++i) t += "Host *-prod*" + num(i) + "?\n  Port 2\n";
  return t;
}

// Blocks that apply to every alias: the options each alias collects grow
// with both.
std::string applying_everywhere(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes / 2; ++i) t += "Host h" + num(i) + "\n";
  while (t.size() < bytes) t += "Host *\n  Port 2\n";
  return t;
}

// Plain hosts, each with a few options of its own.
std::string plain_hosts(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes; ++i) {
    t += "Host h" + num(i) + "\n  HostName 10." + num(i / 65536) + "." + num(i / 256 % 256) + "." + num(i % 256) +
         "\n  User u" + num(i % 100) + "\n  Port " + num(2200 + i % 100) + "\n  IdentityFile ~/.ssh/k" + num(i % 10) +
         "\n";
  }
  return t;
}

// Many hosts, then wildcard blocks that match every one of them.
std::string wildcards_after_hosts(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes / 2; ++i) {
    t += "Host h" + num(i) + "\n  HostName 10.0." + num(i / 256 % 256) + "." + num(i % 256) + "\n";
  }
  for (int i = 0; t.size() < bytes; ++i) {
    switch (i % 4) {
      case 0: t += "Host h*\n  User u" + num(i) + "\n"; break;
      case 1: t += "Host *?\n  Port " + num(2000 + i % 1000) + "\n"; break;
      case 2: t += "Host * !x" + num(i) + "\n  ProxyJump j" + num(i) + "\n"; break;
      default: t += "Host ??*\n  HostName n" + num(i) + "\n"; break;
    }
  }
  return t;
}

// Host lines of a hundred aliases each.
std::string many_aliases_per_line(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes;) {
    t += "Host";
    for (int k = 0; k < 100; ++k, ++i) t += " a" + num(i);
    t += "\n  User u" + num(i) + "\n  Port 2222\n";
  }
  return t;
}

// Host blocks between Match blocks, whose options are not taken.
std::string with_match_blocks(std::size_t bytes) {
  std::string t;
  for (int i = 0; t.size() < bytes; ++i) {
    t += "Host h" + num(i) + "\n  HostName 10.0." + num(i / 256 % 256) + "." + num(i % 256) + "\nMatch host h" +
         num(i) + " user u" + num(i % 7) + "\n  Port 2" + num(i % 10) + "\n";
  }
  return t;
}

// Included files of hosts, one pulled in inside a Host block.
std::string with_includes(std::size_t bytes, const fs::path& dir) {
  std::string top;
  for (int f = 0; f < 8; ++f) {
    std::string part;
    for (int i = 0; part.size() < bytes / 8; ++i) {
      part += "Host f" + num(f) + "h" + num(i) + "\n  HostName 10." + num(f) + "." + num(i / 256 % 256) + "." +
              num(i % 256) + "\n  User u" + num(i % 9) + "\n";
    }
    test_support::write_file(dir / ("part" + num(f)), part);
    top += f == 7 ? "Host f7*\n  Include part7\n" : "Include part" + num(f) + "\n";
  }
  return top + "Host *\n  Port 2022\n";
}

double median_import(const std::string& text, std::size_t& servers, const fs::path& base) {
  std::vector<double> times;
  for (int rep = 0; rep < 3; ++rep) {
    const auto start = Clock::now();
    const ParsedSource r = ssh_config::parse(text, base, std::nullopt);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    servers = r.data.servers ? r.data.servers->servers.size() : 0;
  }
  return bench::median(times);
}

// The standard output of a command whose words need no quoting.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string value_of(const std::string& ssh_g, const std::string& key) {
  const std::string at = "\n" + key + " ";
  const std::size_t pos = ("\n" + ssh_g).find(at);
  if (pos == std::string::npos) return "";
  const std::size_t start = pos + at.size() - 1;
  return ssh_g.substr(start, ssh_g.find('\n', start) - start);
}

// Host, port and user of every hundredth alias, as OpenSSH resolves them.
bool agrees_with_ssh_g(const std::string& text, const fs::path& dir) {
  const fs::path file = dir / "config";
  test_support::write_file(file, text);
  const ParsedSource r = ssh_config::parse(text, "/nonexistent", std::nullopt);
  const char* user = std::getenv("USER");
  std::size_t checked = 0, differ = 0;
  for (std::size_t i = 0; i < r.data.servers->servers.size(); i += 100) {
    const auto& s = r.data.servers->servers[i];
    const std::string out =
        output_of("ssh -F " + file.string() + " -o CanonicalizeHostname=no -G " + s["name"].get<std::string>());
    const std::string ours = s["host"].get<std::string>() + " " + std::to_string(s["port"].get<int>()) + " " +
                             s.value("username", std::string(user ? user : "root"));
    const std::string theirs = value_of(out, "hostname") + " " + value_of(out, "port") + " " + value_of(out, "user");
    ++checked;
    if (ours != theirs) {
      ++differ;
      std::printf("  %s: ours %s, ssh -G %s\n", s["name"].get<std::string>().c_str(), ours.c_str(), theirs.c_str());
    }
  }
  std::printf("  %zu aliases checked against ssh -G, %zu differ\n", checked, differ);
  return differ == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::size_t only = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  constexpr std::size_t k8MiB = 8 * 1024 * 1024 - 1;
  const std::string long_run(24400, 'a');
  std::vector<Shape> shapes{
      {num(hosts) + " hosts, " + num(hosts) + " pattern blocks", mixed(hosts, hosts)},
      {"4,000 hosts, 4,000 pattern blocks", mixed(4000, 4000)},
      {"two long patterns", "Host " + long_run + "c\n  Port 2\nHost *" + long_run + "b\n  Port 3\n"},
      {"the mixed shape near 8 MiB", mixed(120000, 120000)},
      {"patterns at the length limit, 8 MiB", at_the_limit(k8MiB)},
      {"patterns sharing an inner run, 8 MiB", shared_runs(k8MiB)},
      {"blocks applying everywhere, 128 KiB", applying_everywhere(1 << 17)},
      {"blocks applying everywhere, 8 MiB", applying_everywhere(k8MiB)},
      {"plain hosts with a few options, 8 MiB", plain_hosts(k8MiB)},
      {"wildcard blocks after many hosts, 8 MiB", wildcards_after_hosts(k8MiB)},
      {"a hundred aliases per Host line, 8 MiB", many_aliases_per_line(k8MiB)},
      {"Host and Match blocks, 8 MiB", with_match_blocks(k8MiB)},
  };
  test_support::ScratchDir dir("patternsbench");
  shapes.push_back({"eight included files, 8 MiB in all", with_includes(k8MiB, dir.path())});
  bool ok = true;
  for (const Shape& s : shapes) {
    if (only != 0 && &s != &shapes[only - 1]) continue;
    std::size_t servers = 0;
    const double t = median_import(s.text, servers, dir.path());
    std::printf("%zu. %s (%zu bytes): %.3f s median, %zu servers\n", static_cast<std::size_t>(&s - shapes.data()) + 1,
                s.what.c_str(), s.text.size(), t, servers);
    std::fflush(stdout);
    if (&s == &shapes.front()) ok = agrees_with_ssh_g(s.text, dir.path()) && ok;
  }
  return ok ? 0 : 1;
}
