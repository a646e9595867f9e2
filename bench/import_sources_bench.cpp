// Import of a 5,000-host OpenSSH configuration spread over Include files,
// parsed and built into servers, beside OpenSSH resolving the same file: one
// `ssh -G` per alias (the sweep) and a single `ssh -G`. Rounds alternate who
// goes first; every alias's host, port and user are checked against what
// `ssh -G` printed for it. Also times 2,000 PuTTY sessions (.reg), a
// 2,000-row CSV list, and 2,000 sessions each of Xshell (a Sessions folder of
// .xsh files in UTF-16LE, as Xshell writes them), MobaXterm and WinSCP.
//
//   orv-import-sources-bench [hosts=5000] [rounds=2]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "orv_store/portability/sources/csv.hpp"
#include "orv_store/portability/sources/mobaxterm.hpp"
#include "orv_store/portability/sources/putty.hpp"
#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/portability/sources/winscp.hpp"
#include "test_support/scratch.hpp"
#include "stats.hpp"

using bench::median;

namespace {

using namespace orv_store::portability::sources;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The standard output of a program run directly (no shell), its input and
// errors closed off.
std::string capture(const std::vector<std::string>& argv, const fs::path& home) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stderr);
    ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

struct Resolved {
  std::string host, port, user;
  bool operator==(const Resolved&) const = default;
};

Resolved from_ssh_g(const std::string& out) {
  Resolved r;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t nl = out.find('\n', at);
    const std::string line = out.substr(at, nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "hostname") r.host = value;
    if (key == "port") r.port = value;
    if (key == "user") r.user = value;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  test_support::ScratchDir dir("importbench");
  const fs::path home = dir.path();
  const fs::path ssh = home / ".ssh";
  std::vector<std::string> aliases;
  {
    std::string top = "Host *\n  ServerAliveInterval 30\nInclude hosts.d/*.conf\nHost bastion\n  HostName 10.255.0.1\n  User jump\n";
    test_support::write_file(ssh / "config", top);
    aliases.push_back("bastion");
    for (int file = 0; file * 100 < hosts; ++file) {
      std::string text;
      for (int j = 0; j < 100 && file * 100 + j < hosts; ++j) {
        const int n = file * 100 + j;
        const std::string alias = "web" + std::to_string(10000 + n);
        aliases.push_back(alias);
        text += "Host " + alias + "\n  HostName 10." + std::to_string(n / 250) + "." + std::to_string(n % 250) + "." +
                std::to_string(j) + "\n  User u" + std::to_string(n % 7) + "\n  Port " + std::to_string(2200 + n % 50) +
                "\n  IdentityFile ~/.ssh/id_" + std::to_string(n % 3) + "\n";
        if (n % 5 == 0) text += "  ProxyJump bastion\n";
        if (n % 9 == 0) text += "  LocalForward " + std::to_string(10000 + n) + " db:5432\n";
      }
      char name[32];
      std::snprintf(name, sizeof name, "hosts.d/%03d.conf", file);
      test_support::write_file(ssh / name, text);
    }
  }
  const std::string config_text = test_support::read_file(ssh / "config");
  const std::vector<std::string> ssh_g_base{"ssh", "-F", (ssh / "config").string(), "-o", "CanonicalizeHostname=no", "-G"};

  std::vector<double> ours, sweep, single;
  std::map<std::string, Resolved> ours_resolved, theirs_resolved;
  for (int round = 0; round < rounds; ++round) {
    auto run_ours = [&] {
      std::vector<double> times;
      for (int rep = 0; rep < 5; ++rep) {
        const auto start = Clock::now();
        const ParsedSource r = ssh_config::parse(config_text, ssh, home);
        times.push_back(seconds_since(start));
        ours_resolved.clear();
        for (const auto& s : r.data.servers->servers) {
          ours_resolved[s["name"].get<std::string>()] =
              Resolved{s["host"].get<std::string>(), std::to_string(s["port"].get<int>()),
                       s.value("username", std::string())};
        }
      }
      ours.push_back(median(times));
    };
    auto run_sweep = [&] {
      const auto start = Clock::now();
      for (const std::string& alias : aliases) {
        auto args = ssh_g_base;
        args.push_back(alias);
        theirs_resolved[alias] = from_ssh_g(capture(args, home));
      }
      sweep.push_back(seconds_since(start));
      std::vector<double> times;
      for (int rep = 0; rep < 10; ++rep) {
        auto args = ssh_g_base;
        args.push_back(aliases.back());
        const auto one = Clock::now();
        capture(args, home);
        times.push_back(seconds_since(one));
      }
      single.push_back(median(times));
    };
    if (round % 2 == 0) {
      run_ours();
      run_sweep();
    } else {
      run_sweep();
      run_ours();
    }
    std::printf("round %d (%s first): ours %.4f s, ssh -G sweep %.2f s, one ssh -G %.4f s\n", round + 1,
                round % 2 == 0 ? "ours" : "ssh -G", ours.back(), sweep.back(), single.back());
  }
  std::size_t mismatched = 0;
  for (const std::string& alias : aliases) {
    Resolved mine = ours_resolved[alias];
    for (char& c : mine.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!(mine == theirs_resolved[alias])) {
      if (++mismatched <= 3) {
        std::printf("mismatch %s: ours %s:%s@%s, ssh -G %s:%s@%s\n", alias.c_str(), mine.host.c_str(), mine.port.c_str(),
                    mine.user.c_str(), theirs_resolved[alias].host.c_str(), theirs_resolved[alias].port.c_str(),
                    theirs_resolved[alias].user.c_str());
      }
    }
  }
  std::printf("%zu aliases, %zu servers imported, %zu differ from ssh -G\n", aliases.size(), ours_resolved.size(), mismatched);
  const double o = median(ours), s = median(sweep), g = median(single);
  std::printf("median: ours %.4f s; ssh -G sweep %.2f s (%.0fx ours); one ssh -G %.4f s (%.2fx ours)\n", o, s, s / o, g, g / o);

  // The other formats of this reader set, 2,000 entries each.
  std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n";
  std::string csv_text = "name,host,port,username,group,environment,tags,notes\r\n";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    reg += "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\s%20" + n + "]\r\n\"HostName\"=\"10.1." +
           std::to_string(i / 250) + "." + std::to_string(i % 250) + "\"\r\n\"PortNumber\"=dword:00000016\r\n\"UserName\"=\"u\"\r\n" +
           "\"Protocol\"=\"ssh\"\r\n\"PortForwardings\"=\"L" + std::to_string(20000 + i) + "=db:5432\"\r\n\r\n";
    csv_text += "s" + n + ",10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ",22,u,Team/G" +
                std::to_string(i % 20) + ",prod,a;b,note " + n + "\r\n";
  }
  std::string moba = "\xEF\xBB\xBF[Bookmarks]\r\nSubRep=\r\nImgNum=42\r\n";
  std::string winscp_ini;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    const std::string host = "10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    if (i % 100 == 0) moba += "[Bookmarks_" + std::to_string(i / 100 + 1) + "]\r\nSubRep=Team\\G" + std::to_string(i / 100) + "\r\n";
    moba += "s " + n + "=#109#0%" + host + "%22%u%%-1%-1%%%%%0%0%0%C:\\keys\\k" + std::to_string(i % 3) +
            ".pem%%%%%%%%%%%%%%bastion%22%jump%%%%\r\n";
    winscp_ini += "[Sessions\\Team/G" + std::to_string(i % 20) + "/s%20" + n + "]\r\nHostName=" + host +
                  "\r\nPortNumber=22\r\nUserName=u\r\nFSProtocol=2\r\nPublicKeyFile=C:%5Ckeys%5Ck.ppk\r\n"
                  "Tunnel=1\r\nTunnelHostName=bastion\r\nTunnelUserName=jump\r\n";
  }
  // Xshell keeps one UTF-16LE file per session; the reader gets them as a folder.
  const fs::path xshell_dir = dir / "Sessions";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    const std::string text = "[CONNECTION]\r\nProtocol=SSH\r\nHost=10.4." + std::to_string(i / 250) + "." +
                             std::to_string(i % 250) + "\r\nPort=22\r\n" + (i ? "[CONNECTION:PROXY]\r\nProxy=bastion\r\n" : "") +
                             "[CONNECTION:AUTHENTICATION]\r\nUserName=u\r\nMethod=1\r\nUserKey=k\r\n[TERMINAL]\r\nType=xterm\r\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : text) utf16 += std::string{c, '\0'};
    test_support::write_file(xshell_dir / ("G" + std::to_string(i % 20)) / ((i ? "s" + n : std::string("bastion")) + ".xsh"), utf16);
  }
  auto servers_of = [](const std::expected<ParsedSource, SourceError>& r) {
    return r && r->data.servers ? r->data.servers->servers.size() : 0;
  };
  for (const auto& [what, run, want] : std::initializer_list<std::tuple<const char*, std::function<std::size_t()>, std::size_t>>{
           {"2,000 PuTTY sessions (.reg)", [&] { return putty::parse(reg).data.servers->servers.size(); }, 2000},
           {"2,000-row CSV list", [&] { return csv::parse(csv_text).data.servers->servers.size(); }, 2000},
           {"2,000 Xshell sessions (folder of UTF-16LE .xsh files, read and parsed)",
            [&] { return servers_of(parse_source("xshell", xshell_dir, false)); }, 2000},
           {"2,000 MobaXterm sessions (.ini)", [&] { return mobaxterm::parse(moba).data.servers->servers.size(); }, 2001},
           {"2,000 WinSCP sessions (.ini)", [&] { return winscp::parse(winscp_ini).data.servers->servers.size(); }, 2001}}) {
    std::vector<double> times;
    std::size_t count = 0;
    for (int rep = 0; rep < 5; ++rep) {
      const auto start = Clock::now();
      count = run();
      times.push_back(seconds_since(start));
    }
    std::printf("%s: %.4f s median, %zu servers%s\n", what, median(times), count, count == want ? "" : " (UNEXPECTED)");
    if (count != want) ++mismatched;
  }
  return mismatched == 0 ? 0 : 1;
}
