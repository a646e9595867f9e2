// Import of a 5,000-host OpenSSH configuration spread over Include files,
// parsed and built into servers, beside OpenSSH resolving the same file: one
// `ssh -G` per alias (the sweep) and a single `ssh -G`. Rounds alternate who
// goes first; every alias's host, port and user are checked against what
// `ssh -G` printed for it. Also times 2,000 PuTTY sessions (.reg), a
// 2,000-row CSV list, 2,000 sessions each of Xshell (a Sessions folder of
// .xsh files in UTF-16LE, as Xshell writes them), MobaXterm and WinSCP, and
// 2,000 sessions of each XML format beside Python's ElementTree taking the
// same hosts from the same text (its own parse and walk timed inside the
// interpreter, so its start-up is not counted).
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
#include "orv_store/portability/sources/filezilla.hpp"
#include "orv_store/portability/sources/mobaxterm.hpp"
#include "orv_store/portability/sources/mremoteng.hpp"
#include "orv_store/portability/sources/putty.hpp"
#include "orv_store/portability/sources/securecrt.hpp"
#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/portability/sources/winscp.hpp"
#include "portability/sources/xml_walk.hpp"
#include "test_support/scratch.hpp"
#include "stats.hpp"

using bench::median;

namespace {

using namespace orv_store::portability::sources;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Elapsed time comes from a steady clock, so a change of the system time during a run cannot
// distort a measurement.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The standard output of a program run directly (no shell), its input and
// errors closed off.
std::string capture(const std::vector<std::string>& argv, const fs::path& home) {
  int fds[2];
  // A failed pipe gives an empty string, which callers cannot tell from a program that printed
  // nothing.
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // Reopening the standard streams on /dev/null keeps the program from reading the bench's own
    // input and from mixing its errors into the printed results.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stderr);
    ::setenv("HOME", home.c_str(), 1);
    // The pointers refer to the strings in argv, which outlive the exec call; the closing null is
    // how execvp finds the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its write end by now. With that end still open, read would never report
  // the end of the output and the loop would hang.
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
  // exit. The status is collected only to reap the child; a program that could not be started
  // shows up as empty output.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The port is kept as text, the form `ssh -G` prints, so both sides compare without parsing it.
// Fields that were not found stay empty.
struct Resolved {
  std::string host, port, user;
  bool operator==(const Resolved&) const = default;
};

// Splits each line at its first space, so "port 2234" sets port to "2234". Other keys are skipped,
// a repeated key keeps its last value, and empty output gives three empty fields.
Resolved from_ssh_g(const std::string& out) {
  Resolved r;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t nl = out.find('\n', at);
    const std::string line = out.substr(at, nl - at);
    // A last line without a newline is still read; setting the position to the end of the text
    // then stops the loop.
    at = nl == std::string::npos ? out.size() : nl + 1;
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "hostname") r.host = value;
    if (key == "port") r.port = value;
    if (key == "user") r.user = value;
  }
  return r;
}

// ElementTree's hosts of an XML file, one a line after the seconds its parse
// and walk took.
const char* kElementTree = R"py(
import sys, time
import xml.etree.ElementTree as ET
kind, path = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
start = time.perf_counter()
root = ET.fromstring(text)
hosts = []
if kind == "filezilla":
    for s in root.iter("Server"):
        if (s.findtext("Protocol") or "").strip() == "1":
            hosts.append((s.findtext("Host") or "").strip())
elif kind == "mremoteng":
    for n in root.iter("Node"):
        if n.get("Type", "").lower() != "container" and n.get("Protocol", "").upper() == "SSH2":
            hosts.append(n.get("Hostname", "").strip())
else:
    for sessions in root.iter("key"):
        if sessions.get("name") == "Sessions":
            for k in sessions.iter("key"):
                for v in k.findall("string"):
                    if v.get("name") == "Hostname":
                        hosts.append((v.text or "").strip())
            break
elapsed = time.perf_counter() - start
print(elapsed)
print("\n".join(hosts))
)py";

// The kind does three jobs: it selects our reader in read_xml, selects the branch in the Python
// script and names the file on disk. A new kind needs a branch in both places, since each falls
// through to SecureCRT.
struct XmlCase {
  const char* kind;
  const char* what;
  std::string text;
};

// Writes the same 2,000 hosts in three formats, as 20 folders of 100. Hosts follow the document's
// order and are all different, so the two readers' lists can be compared entry by entry.
std::vector<XmlCase> xml_cases() {
  std::string fz = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3 version=\"3.66.4\"><Servers>\n";
  std::string mr = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mrng:Connections xmlns:mrng=\"http://mremoteng.org\" "
                   "Name=\"Connections\" FullFileEncryption=\"false\" ConfVersion=\"2.6\">\n";
  std::string crt = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VanDyke version=\"3.0\"><key name=\"Sessions\">\n";
  for (int team = 0; team < 20; ++team) {
    const std::string t = std::to_string(team);
    fz += "<Folder expanded=\"1\">Team " + t + "\n";
    // Containers carry the user name while the connections below leave theirs empty and set
    // InheritUsername. They also say SSH2, which is why the Python side has to check Type as well
    // as Protocol.
    mr += "<Node Name=\"Team " + t + "\" Type=\"Container\" Username=\"u" + t + "\" Protocol=\"SSH2\" Port=\"22\">\n";
    crt += "<key name=\"Team " + t + "\">\n";
    for (int j = 0; j < 100; ++j) {
      const int i = team * 100 + j;
      const std::string n = std::to_string(i);
      // Dividing by 250 keeps both last parts of the address below 250: i = 1234 gives 10.3.4.234.
      const std::string host = "10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      fz += "<Server><Host>" + host + "</Host><Port>" + std::to_string(2200 + i % 50) +
            "</Port><Protocol>1</Protocol><Type>0</Type><User>u" + n + "</User><Pass encoding=\"base64\">cHc=</Pass>"
            "<Logontype>1</Logontype><PasvMode>MODE_DEFAULT</PasvMode><EncodingType>Auto</EncodingType>"
            "<BypassProxy>0</BypassProxy><Name>site " + n + "</Name><SyncBrowsing>0</SyncBrowsing></Server>\n";
      mr += "<Node Name=\"host " + n + "\" Type=\"Connection\" Descr=\"\" Icon=\"Linux\" Panel=\"General\" Id=\"id-" + n +
            "\" Username=\"\" Domain=\"\" Password=\"\" Hostname=\"" + host +
            "\" Protocol=\"SSH2\" Port=\"22\" InheritUsername=\"true\" InheritDomain=\"false\" InheritPort=\"true\" "
            "InheritProtocol=\"true\"/>\n";
      // The port is a hexadecimal dword, 00000016 being 22. Each session forwards its own local
      // port, 20000 to 21999.
      crt += "<key name=\"s" + n + "\"><dword name=\"[SSH2] Port\">00000016</dword><string name=\"Hostname\">" + host +
             "</string><string name=\"Protocol Name\">SSH2</string><string name=\"Username\">u" + n +
             "</string><string name=\"Firewall Name\">None</string><multi name=\"Port Forward Table V2\">\nweb," +
             std::to_string(20000 + i) + ",db,5432\n</multi></key>\n";
    }
    fz += "</Folder>\n";
    mr += "</Node>\n";
    crt += "</key>\n";
  }
  fz += "</Servers></FileZilla3>\n";
  mr += "</mrng:Connections>\n";
  crt += "</key></VanDyke>\n";
  return {{"filezilla", "2,000 FileZilla sites", fz},
          {"mremoteng", "2,000 mRemoteNG connections", mr},
          {"securecrt", "2,000 SecureCRT sessions (XML export)", crt}};
}

// Keeps the order and any duplicates of the parsed servers, since the comparison is by position. A
// source without a server list gives an empty result.
std::vector<std::string> hosts_of(const ParsedSource& r) {
  std::vector<std::string> out;
  if (r.data.servers) {
    for (const auto& s : r.data.servers->servers) out.push_back(s["host"].get<std::string>());
  }
  return out;
}

// The mRemoteNG result is dereferenced unchecked, so the generated text must be one that its
// reader accepts. SecureCRT's reader takes a set of files, so the single export is wrapped in one.
ParsedSource read_xml(const XmlCase& c) {
  if (std::string_view(c.kind) == "filezilla") return filezilla::parse(c.text, true);
  if (std::string_view(c.kind) == "mremoteng") return *mremoteng::parse(c.text);
  SourceFiles files;
  files.files.push_back(SourceFile{"export.xml", c.text});
  return securecrt::parse(files);
}

// Ours against ElementTree per XML format, alternating who goes first; false
// when the host lists differ.
bool bench_xml(const fs::path& dir, int rounds) {
  bool same = true;
  for (const XmlCase& c : xml_cases()) {
    const fs::path file = dir / (std::string(c.kind) + ".xml");
    // Only Python reads this file, and it does so before starting its timer; our reader gets the
    // text from memory. Neither side's time includes the disk.
    test_support::write_file(file, c.text);
    std::vector<double> ours, theirs;
    std::vector<std::string> our_hosts, their_hosts;
    // Twice the rounds, so that each side goes first equally often.
    for (int round = 0; round < 2 * rounds; ++round) {
      auto run_ours = [&] {
        std::vector<double> times;
        // Five parses are reduced to one median per pass, against one timed parse per fresh
        // interpreter on the other side.
        for (int rep = 0; rep < 5; ++rep) {
          const auto start = Clock::now();
          const ParsedSource r = read_xml(c);
          // The clock stops before the hosts are collected for the comparison.
          times.push_back(seconds_since(start));
          our_hosts = hosts_of(r);
        }
        ours.push_back(median(times));
      };
      auto run_theirs = [&] {
        // With -c, the arguments after the script arrive as sys.argv[1] and sys.argv[2].
        const std::string out = capture({"python3", "-c", kElementTree, c.kind, file.string()}, dir);
        const std::size_t nl = out.find('\n');
        theirs.push_back(std::atof(out.substr(0, nl).c_str()));
        their_hosts.clear();
        // The first line held the seconds, so hosts start after it. If Python printed nothing, nl
        // + 1 wraps to 0, the loop does not run and the empty list fails the agreement check
        // below.
        for (std::size_t at = nl + 1; at < out.size();) {
          const std::size_t end = out.find('\n', at);
          their_hosts.push_back(out.substr(at, end - at));
          at = end == std::string::npos ? out.size() : end + 1;
        }
      };
      if (round % 2 == 0) {
        run_ours();
        run_theirs();
      } else {
        run_theirs();
        run_ours();
      }
    }
    // The walk alone over every event, the part that matches ElementTree's parse.
    std::vector<double> walk_times;
    for (int rep = 0; rep < 5; ++rep) {
      const auto start = Clock::now();
      xml::Walk walk(c.text);
      std::size_t events = 0;
      while (walk.next().kind != xml::Event::Kind::Finished) ++events;
      walk_times.push_back(seconds_since(start));
      // A walk that ends at once would give a meaninglessly short time, so it fails the run.
      if (events == 0) same = false;
    }
    // The size is checked too, as two empty lists would otherwise count as agreement.
    const bool agree = our_hosts == their_hosts && our_hosts.size() == 2000;
    same = same && agree;
    const double o = median(ours), t = median(theirs);
    const double w = median(walk_times);
    // Both ratios divide ElementTree's time by ours, so values above 1 mean that ours was faster.
    std::printf("%s: ours %.4f s (walk alone %.4f s), ElementTree %.4f s (%.2fx ours, %.2fx the walk), %zu servers, "
                "hosts %s\n",
                c.what, o, w, t, t / o, t / w, our_hosts.size(), agree ? "agree" : "DIFFER");
  }
  // The Sessions-folder form: 2,000 session files, read from memory.
  SourceFiles files;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    files.files.push_back(SourceFile{"Sessions/Team " + std::to_string(i / 100) + "/s" + n + ".ini",
                                     "S:\"Protocol Name\"=SSH2\r\nS:\"Hostname\"=10.4." + std::to_string(i / 250) + "." +
                                         std::to_string(i % 250) + "\r\nD:\"[SSH2] Port\"=00000016\r\nS:\"Username\"=u" + n +
                                         "\r\nZ:\"Port Forward Table V2\"=00000001\r\n web," + std::to_string(20000 + i) +
                                         ",db,5432\r\n"});
  }
  // Path order differs from the order of creation, as "Team 10" sorts before "Team 2". Sorting
  // happens outside the timed part.
  std::sort(files.files.begin(), files.files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  std::vector<double> times;
  std::size_t count = 0;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    count = securecrt::parse(files).data.servers->servers.size();
    times.push_back(seconds_since(start));
  }
  std::printf("2,000 SecureCRT session files: %.4f s median, %zu servers\n", median(times), count);
  return same;
}

}  // namespace

// Writes the SSH configuration, times and compares both resolvers, then runs the other formats.
// The exit code is 0 only if every alias matched, every format in the table gave its expected
// count and the XML host lists agreed.
int main(int argc, char** argv) {
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  test_support::ScratchDir dir("importbench");
  const fs::path home = dir.path();
  const fs::path ssh = home / ".ssh";
  // Drives both the sweep and the final comparison, so each named host written below has to be
  // added here.
  std::vector<std::string> aliases;
  {
    // The Include line stands inside the `Host *` block, which matches every alias, so the
    // included files apply to all of them. The bastion has no Port line, so both sides must supply
    // the default themselves.
    std::string top = "Host *\n  ServerAliveInterval 30\nInclude hosts.d/*.conf\nHost bastion\n  HostName 10.255.0.1\n  User jump\n";
    test_support::write_file(ssh / "config", top);
    aliases.push_back("bastion");
    // One file per 100 hosts, the last one shorter: 250 hosts give files of 100, 100 and 50.
    for (int file = 0; file * 100 < hosts; ++file) {
      std::string text;
      for (int j = 0; j < 100 && file * 100 + j < hosts; ++j) {
        const int n = file * 100 + j;
        const std::string alias = "web" + std::to_string(10000 + n);
        aliases.push_back(alias);
        text += "Host " + alias + "\n  HostName 10." + std::to_string(n / 250) + "." + std::to_string(n % 250) + "." +
                std::to_string(j) + "\n  User u" + std::to_string(n % 7) + "\n  Port " + std::to_string(2200 + n % 50) +
                "\n  IdentityFile ~/.ssh/id_" + std::to_string(n % 3) + "\n";
        // Jumps and forwards add parsing work on some hosts, and n = 45 gets both. They are not
        // part of the comparison, which covers host, port and user.
        if (n % 5 == 0) text += "  ProxyJump bastion\n";
        if (n % 9 == 0) text += "  LocalForward " + std::to_string(10000 + n) + " db:5432\n";
      }
      char name[32];
      // Zero padding makes the names sort in numeric order, so 002.conf comes before 010.conf.
      std::snprintf(name, sizeof name, "hosts.d/%03d.conf", file);
      test_support::write_file(ssh / name, text);
    }
  }
  // This text holds little more than the bastion and the Include line; the other hosts have to be
  // reached through the directory handed to the parser.
  const std::string config_text = test_support::read_file(ssh / "config");
  // -G prints the resolved settings without connecting, and turning canonicalization off keeps
  // name lookups out of the result and the timing. The alias is appended as the last argument.
  const std::vector<std::string> ssh_g_base{"ssh", "-F", (ssh / "config").string(), "-o", "CanonicalizeHostname=no", "-G"};

  std::vector<double> ours, sweep, single;
  // Both maps are refilled in every round, so the comparison at the end looks at the last results.
  std::map<std::string, Resolved> ours_resolved, theirs_resolved;
  for (int round = 0; round < rounds; ++round) {
    auto run_ours = [&] {
      std::vector<double> times;
      for (int rep = 0; rep < 5; ++rep) {
        const auto start = Clock::now();
        const ParsedSource r = ssh_config::parse(config_text, ssh, home);
        times.push_back(seconds_since(start));
        // Cleared for each repetition, so a server missing from this parse cannot be hidden by an
        // entry from an earlier one.
        ours_resolved.clear();
        for (const auto& s : r.data.servers->servers) {
          ours_resolved[s["name"].get<std::string>()] =
              Resolved{s["host"].get<std::string>(), std::to_string(s["port"].get<int>()),
                       s.value("username", std::string())};
        }
      }
      ours.push_back(median(times));
    };
    // The sweep's time includes starting one process per alias and reading its output. The single
    // run is repeated ten times on the last alias and reduced to a median.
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
    // Each side adds exactly one value per round whichever went first, so back() belongs to this
    // round on both.
    std::printf("round %d (%s first): ours %.4f s, ssh -G sweep %.2f s, one ssh -G %.4f s\n", round + 1,
                round % 2 == 0 ? "ours" : "ssh -G", ours.back(), sweep.back(), single.back());
  }
  std::size_t mismatched = 0;
  for (const std::string& alias : aliases) {
    // An alias that was not imported yields an empty Resolved here, which then counts as a
    // mismatch.
    Resolved mine = ours_resolved[alias];
    // Only our host is lower-cased, since `ssh -G` prints host names in lower case while the
    // reader may keep the spelling of the file.
    for (char& c : mine.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!(mine == theirs_resolved[alias])) {
      // All mismatches are counted but only the first three are printed.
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
    // The space in the session name is written as %20 and the port as a hexadecimal dword, 22
    // again.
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
    // Opens a new folder section every 100 sessions: i = 0 starts Bookmarks_1 with Team\G0, i =
    // 1900 starts Bookmarks_20 with Team\G19.
    if (i % 100 == 0) moba += "[Bookmarks_" + std::to_string(i / 100 + 1) + "]\r\nSubRep=Team\\G" + std::to_string(i / 100) + "\r\n";
    moba += "s " + n + "=#109#0%" + host + "%22%u%%-1%-1%%%%%0%0%0%C:\\keys\\k" + std::to_string(i % 3) +
            ".pem%%%%%%%%%%%%%%bastion%22%jump%%%%\r\n";
    // Backslashes in the key path are escaped as %5C, so the reader has to decode C:\keys\k.ppk.
    // Every session tunnels through the same bastion.
    winscp_ini += "[Sessions\\Team/G" + std::to_string(i % 20) + "/s%20" + n + "]\r\nHostName=" + host +
                  "\r\nPortNumber=22\r\nUserName=u\r\nFSProtocol=2\r\nPublicKeyFile=C:%5Ckeys%5Ck.ppk\r\n"
                  "Tunnel=1\r\nTunnelHostName=bastion\r\nTunnelUserName=jump\r\n";
  }
  // Xshell keeps one UTF-16LE file per session; the reader gets them as a folder.
  const fs::path xshell_dir = dir / "Sessions";
  // The first session is saved as bastion.xsh without a proxy, and the others name it as theirs.
  // The jump host is thus one of the 2,000 files and adds no server.
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    const std::string text = "[CONNECTION]\r\nProtocol=SSH\r\nHost=10.4." + std::to_string(i / 250) + "." +
                             std::to_string(i % 250) + "\r\nPort=22\r\n" + (i ? "[CONNECTION:PROXY]\r\nProxy=bastion\r\n" : "") +
                             "[CONNECTION:AUTHENTICATION]\r\nUserName=u\r\nMethod=1\r\nUserKey=k\r\n[TERMINAL]\r\nType=xterm\r\n";
    // Starts with the little-endian byte order mark. Following each character with a zero byte is
    // valid UTF-16LE only because the text is pure ASCII.
    std::string utf16 = "\xFF\xFE";
    for (const char c : text) utf16 += std::string{c, '\0'};
    test_support::write_file(xshell_dir / ("G" + std::to_string(i % 20)) / ((i ? "s" + n : std::string("bastion")) + ".xsh"), utf16);
  }
  // A failed read counts as 0 servers, which the table below then reports as unexpected.
  auto servers_of = [](const std::expected<ParsedSource, SourceError>& r) {
    return r && r->data.servers ? r->data.servers->servers.size() : 0;
  };
  // MobaXterm and WinSCP expect 2,001 servers: their 2,000 sessions plus the shared bastion, which
  // appears only as a jump host. The Xshell time includes reading the folder, while the others
  // parse text already in memory.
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
    // A wrong count is added to the alias mismatches, so it also makes the exit code 1.
    if (count != want) ++mismatched;
  }
  // Stored first so that the XML comparison runs and prints its results even after earlier
  // mismatches.
  const bool xml_same = bench_xml(home, rounds);
  return mismatched == 0 && xml_same ? 0 : 1;
}
