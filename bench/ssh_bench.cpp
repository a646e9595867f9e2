// SSH client benchmarks against a loopback OpenSSH server, run by hand:
//
//   orv-ssh-bench [RUNS [MATCH...]]    a throwaway sshd, then every figure below:
//                                      `connect 50`, `cat`, in-process download,
//                                      two-hop download and upload, and the
//                                      whole-process comparison with OpenSSH
//                                      over RUNS rounds (5); with MATCH words,
//                                      only the comparisons whose name
//                                      contains one of them
//   orv-ssh-bench serve                a throwaway sshd, a client key, a 200 MiB
//                                      text file and a 128 MiB upload file; prints
//                                      how to reach them and runs until its
//                                      standard input closes
//   orv-ssh-bench connect PORT KEY [N] N handshakes with publickey login (50);
//                                      median, minimum and maximum
//   orv-ssh-bench once PORT KEY        one connection that runs `true`: the work of
//                                      `ssh -o BatchMode=yes ... true`
//   orv-ssh-bench cat PORT KEY FILE    output throughput of a shell channel running
//                                      `cat FILE`, through the terminal flow control
//                                      to a sink that acknowledges every batch
//   orv-ssh-bench download PORT KEY FILE [HOPS]
//                                      one connection, through HOPS jump hosts (0),
//                                      that runs `cat FILE` and writes its output
//                                      to standard output: `ssh -J ... 'cat FILE'`
//   orv-ssh-bench upload PORT KEY FILE [COMMAND]
//                                      one connection that feeds FILE ("-":
//                                      standard input, read as it is sent, a
//                                      megabyte at a time) to COMMAND
//                                      (`wc -c`) and writes its answer:
//                                      `ssh ... 'wc -c' < FILE`
//   orv-ssh-bench stamp-count          prints the monotonic clock in nanoseconds,
//                                      then counts its input as `wc -c` does
//
// The server is 127.0.0.1 and the login user the one running the benchmark,
// whose logins start in an empty home; every jump host is that same server,
// so a chain costs no further setup.
//
// The whole-process comparison runs each of our modes and its OpenSSH
// counterparts in turn, the first of them changing every round, checks that
// every side wrote exactly the expected bytes (read back through a pipe by
// this process, the same way for all), and reports median wall and CPU time (user + system of
// the process and the children it waited for). OpenSSH is first pinned to the
// key exchange, host-key algorithm and cipher that this library negotiates
// with the server (learned by handing OpenSSH the library's own preference
// lists, which makes the server pick the same entries), so the ratio compares
// the same cryptography; OpenSSH's default choice is reported beside it.
// The upload feeds `orv-ssh-bench stamp-count` on the server, which prints
// when it started before it counts: each run is also split into the login
// before that stamp and the transfer after it, so the transfer is compared
// without either side's login (OpenSSH's own on loopback stalls some 80 ms).
// Both sides take the file as standard input and read it as they send.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orv_ssh/config.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/ledger.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/shell.hpp"
#include "openssh_compare.hpp"
#include "orv_core/fd_write.hpp"
#include "peer_helpers.hpp"

namespace {

using namespace orv_ssh;
using namespace orv_ssh::testing;
using namespace bench;

constexpr std::uint64_t kFileBytes = 200ull * 1024 * 1024;
constexpr std::uint64_t kUploadBytes = 128ull * 1024 * 1024;
constexpr int kChainHops = 2;
constexpr int kCompareRuns = 5;

// An environment that trusts the first host key it sees and asks nothing.
std::shared_ptr<TestEnv> bench_env() { return std::make_shared<TestEnv>(); }

connect::OpenResult open(const Target& t, const std::shared_ptr<TestEnv>& env,
                         std::shared_ptr<session::SshConnection> parent = nullptr,
                         const std::string& name = "bench") {
  auto account = key_account(current_user(), t.key);
  auto o = options(name);
  o.parent = std::move(parent);
  return connect::open_client(o, server(t.port, current_user(), std::nullopt, {}, name), &account, env);
}

// The target reached through `hops` jump hosts, each of them the same server;
// the last connection holds the ones before it.
std::shared_ptr<session::SshConnection> open_chain(const Target& t, int hops) {
  auto env = bench_env();
  std::shared_ptr<session::SshConnection> parent;
  for (int i = 0; i <= hops; ++i) {
    const std::string name = i == hops ? "target" : "jump" + std::to_string(i + 1);
    auto opened = open(t, env, parent, name);
    if (!opened) {
      std::fprintf(stderr, "%s: connection failed: %s\n", name.c_str(),
                   std::string(opened.error().message()).c_str());
      return nullptr;
    }
    if (parent) opened->connection->set_parent("jump" + std::to_string(i), parent);
    parent = opened->connection;
  }
  return parent;
}

int run_connect(const Target& t, int count) {
  auto env = bench_env();
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    auto opened = open(t, env);
    const double took = ms_since(t0);
    if (!opened) {
      std::fprintf(stderr, "connection failed: %s\n", std::string(opened.error().message()).c_str());
      return 1;
    }
    times.push_back(took);
    opened->connection->close();
  }
  std::sort(times.begin(), times.end());
  std::printf("connect (handshake + publickey login), %d runs: median %.2f ms, min %.2f ms, max %.2f ms\n",
              count, times[times.size() / 2], times.front(), times.back());
  return 0;
}

int run_once(const Target& t) {
  auto opened = open(t, bench_env());
  if (!opened) return 1;
  auto r = opened->connection->exec_run("true", std::nullopt, 1024, false);
  opened->connection->close();
  return r && r->exit_code == 0u ? 0 : 1;
}

int run_cat(const Target& t, const std::string& file) {
  auto opened = open(t, bench_env());
  if (!opened) {
    std::fprintf(stderr, "connection failed: %s\n", std::string(opened.error().message()).c_str());
    return 1;
  }
  shell::ShellParams p;
  p.command = "cat " + file;
  const auto t0 = Clock::now();
  auto sh = opened->connection->open_shell(p);
  if (!sh) {
    std::fprintf(stderr, "shell failed: %s\n", sh.error().c_str());
    return 1;
  }
  shell::Shell& s = sh->first;
  std::uint64_t raw = 0;
  std::uint64_t batches = 0;
  while (auto batch = s.flow()->next_batch()) {
    std::string text;
    {
      std::lock_guard lock(s.decoder_mutex());
      text = s.decoder().decode(*batch);
    }
    raw += batch->size();
    ++batches;
    if (text.empty()) {
      s.flow()->on_ack(batch->size());
      continue;
    }
    s.mark_sent(text, batch->size());
    s.ack(ledger::utf16_units(text));
  }
  const double secs = ms_since(t0) / 1000.0;
  std::printf("shell channel `cat` through flow control: %.1f MiB in %.2f s = %.1f MiB/s (%llu batches)\n",
              mib(raw), secs, mib(raw) / secs, static_cast<unsigned long long>(batches));
  opened->connection->close();
  return 0;
}

// With `expected`, the output is compared with it as it arrives and the
// figure printed; without, it goes to standard output, as `ssh` writes it.
int run_download(const Target& t, const std::string& file, int hops, const std::string* expected) {
  auto conn = open_chain(t, hops);
  if (!conn) return 1;
  const auto t0 = Clock::now();
  auto channel = conn->open_channel();
  if (!channel) {
    std::fprintf(stderr, "channel failed: %s\n", channel.error().text.c_str());
    return 1;
  }
  channel->request_exec("cat " + file);
  channel->send_eof();
  std::uint64_t bytes = 0;
  bool same = true;
  std::optional<std::uint32_t> status;
  while (auto m = channel->next()) {
    if (m->kind == session::ChannelMsg::Kind::Data) {
      if (expected) {
        same = same && bytes + m->bytes.size() <= expected->size() &&
               std::memcmp(expected->data() + bytes, m->bytes.data(), m->bytes.size()) == 0;
      } else {
        same = same && !orv_core::write_all(1, {reinterpret_cast<const char*>(m->bytes.data()), m->bytes.size()});
      }
      bytes += m->bytes.size();
    }
    if (m->kind == session::ChannelMsg::Kind::ExitStatus) status = m->status;
    if (m->kind == session::ChannelMsg::Kind::Close) break;
  }
  const double secs = ms_since(t0) / 1000.0;
  conn->close();
  if (expected) {
    same = same && bytes == expected->size();
    std::printf("exec `cat` through %d jump host(s): %.1f MiB in %.2f s = %.1f MiB/s%s\n", hops, mib(bytes),
                secs, mib(bytes) / secs, same ? "" : " (WRONG BYTES)");
  }
  return status == 0u && same ? 0 : 1;
}

// Feeds standard input to `command` as `ssh` does: read a piece at a time
// while it is sent, never more than a little queued ahead of the channel.
// The answer and the exit status as exec_run gives them.
std::expected<exec::ExecOutcome, std::string> stream_input(session::SshConnection& conn, const std::string& command,
                                                           std::size_t& fed) {
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::size_t kAhead = 1 << 20;  // queued besides the piece being read
  auto opened = conn.open_channel();
  if (!opened) return std::unexpected(opened.error().text);
  session::Channel& channel = *opened;
  channel.request_exec(command);
  fed = 0;
  for (;;) {
    if (!channel.wait_queued(kAhead)) break;
    std::string piece;
    ssize_t n = 0;
    piece.resize_and_overwrite(kPiece, [&](char* into, std::size_t room) {
      do n = ::read(0, into, room);
      while (n < 0 && errno == EINTR);
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    });
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    fed += piece.size();
    channel.write(std::move(piece));
  }
  channel.send_eof();
  exec::ExecOutcome out;
  while (auto m = channel.next()) {
    if (m->kind == session::ChannelMsg::Kind::Data) out.stdout_bytes += m->bytes;
    if (m->kind == session::ChannelMsg::Kind::ExitStatus) out.exit_code = m->status;
    if (m->kind == session::ChannelMsg::Kind::Failure) return std::unexpected(std::string(exec::kExecRefused));
    if (m->kind == session::ChannelMsg::Kind::Error) return std::unexpected(std::move(m->bytes));
    if (m->kind == session::ChannelMsg::Kind::Close) break;
  }
  return out;
}

// With `report`, the figure is printed and the count checked here; without,
// the server's answer goes to standard output, as `ssh` writes it. FILE "-"
// is standard input, read while it is sent; a named file is read whole
// first and sent from memory.
int run_upload(const Target& t, const std::string& file, bool report, const std::string& command = "wc -c") {
  const bool standard_input = file == "-";
  const std::string whole = standard_input ? std::string() : slurp(file);
  auto opened = open(t, bench_env());
  if (!opened) {
    std::fprintf(stderr, "connection failed: %s\n", std::string(opened.error().message()).c_str());
    return 1;
  }
  const auto t0 = Clock::now();
  std::size_t size = whole.size();
  auto r = standard_input ? stream_input(*opened->connection, command, size)
                          : opened->connection->exec_run(command, whole, 1024, false);
  const double secs = ms_since(t0) / 1000.0;
  opened->connection->close();
  if (!r) {
    std::fprintf(stderr, "exec failed: %s\n", r.error().c_str());
    return 1;
  }
  if (!report) return !orv_core::write_all(1, r->stdout_bytes) && r->exit_code == 0u ? 0 : 1;
  const bool counted = r->stdout_bytes == std::to_string(size) + "\n";
  std::printf("exec `wc -c` upload: %.1f MiB in %.2f s = %.1f MiB/s%s\n", mib(size), secs,
              mib(size) / secs, counted ? "" : " (WRONG COUNT)");
  return counted ? 0 : 1;
}

struct Served {
  Sshd sshd{SshdOptions{.extra = {"PermitTTY yes"}}};
  Target target;
  std::filesystem::path file;
  std::filesystem::path upload;
};

bool serve(Served& s) {
  if (!start_with_key(s.sshd, s.target)) return false;
  s.file = s.sshd.dir() / "out.txt";
  write_text_file(s.file, kFileBytes);
  s.upload = s.sshd.dir() / "in.txt";
  write_text_file(s.upload, kUploadBytes);
  return true;
}

struct Case {
  std::string name;
  std::vector<std::string> ours;
  std::vector<std::string> openssh;  // before -F CONFIG is inserted
  std::filesystem::path input;
  std::string output;  // what both sides must write (after the stamp line, when stamped)
  // The remote command prints its start first (print_stamp): each run is
  // also split into the login before it and the work after it.
  bool stamped = false;
};

// One run of a side; with a stamp, `login` and `work` split its wall time.
struct Run {
  ProcessCost cost;
  double login = 0, work = 0;
};

Run run_case(const Case& c, const std::vector<std::string>& argv) {
  Run r;
  if (!c.stamped) {
    r.cost = run_process(argv, c.input, {}, &c.output);
    return r;
  }
  std::string captured;
  r.cost = run_process(argv, c.input, {}, nullptr, &captured);
  const auto stamp = split_stamp(captured);
  r.cost.output_ok = stamp && stamp->second == c.output && stamp->first > r.cost.started && stamp->first < r.cost.ended;
  if (r.cost.output_ok) {
    r.login = seconds_between(r.cost.started, stamp->first);
    r.work = seconds_between(stamp->first, r.cost.ended);
  }
  return r;
}

double lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void compare(const Case& c, const OpenSshSetup& setup, int runs) {
  const std::vector<std::vector<std::string>> commands = {
      c.ours, with_config(c.openssh, setup.pinned_config), with_config(c.openssh, setup.default_config)};
  std::vector<double> ow, oc, pw, pc, dw, dc, rw, rc;
  std::vector<double> ol, ox, pl, px, dl, dx, rx;  // logins, work after them, ratio of the work
  bool failed = false;
  for (int i = 0; i <= runs; ++i) {  // the first round warms caches and is not counted
    // Who goes first turns each round, so neither side always meets a warm
    // or a cold server.
    Run run[3];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t which = (k + static_cast<std::size_t>(i)) % 3;
      run[which] = run_case(c, commands[which]);
    }
    const ProcessCost& o = run[0].cost;
    const ProcessCost& p = run[1].cost;
    const ProcessCost& d = run[2].cost;
    failed = failed || !o.ok() || !p.ok() || !d.ok();
    if (i == 0) continue;
    ow.push_back(o.wall), oc.push_back(o.cpu), pw.push_back(p.wall), pc.push_back(p.cpu);
    dw.push_back(d.wall), dc.push_back(d.cpu);
    rw.push_back(o.wall / p.wall), rc.push_back(p.cpu > 0 ? o.cpu / p.cpu : 0);
    ol.push_back(run[0].login), ox.push_back(run[0].work), pl.push_back(run[1].login), px.push_back(run[1].work);
    dl.push_back(run[2].login), dx.push_back(run[2].work);
    rx.push_back(run[1].work > 0 ? run[0].work / run[1].work : 0);
  }
  std::printf("%-28s ours %6.3f s wall %6.3f s cpu | OpenSSH pinned %6.3f s %6.3f s | ratio %.2f wall %.2f cpu"
              " (wall %.2f to %.2f) | OpenSSH default %6.3f s %6.3f s%s\n",
              c.name.c_str(), median(ow), median(oc), median(pw), median(pc), median(rw), median(rc), lowest(rw),
              highest(rw), median(dw), median(dc), failed ? "  (A RUN FAILED OR WROTE WRONG BYTES)" : "");
  if (c.stamped && !failed) {
    std::printf("%-28s without the login: ours %6.3f s | OpenSSH pinned %6.3f s | ratio %.2f (%.2f to %.2f) |"
                " OpenSSH default %6.3f s; logins: ours %.1f ms, OpenSSH pinned %.1f ms, default %.1f ms\n",
                "", median(ox), median(px), median(rx), lowest(rx), highest(rx), median(dx), median(ol) * 1000,
                median(pl) * 1000, median(dl) * 1000);
  }
}

int run_compare(const Served& s, const std::string& self, int runs, const std::vector<std::string>& matches) {
  become_subreaper();
  const OpenSshSetup setup = openssh_setup(s.target, s.sshd.dir());
  if (!setup.ok()) {
    std::fprintf(stderr, "could not learn what OpenSSH negotiates\n");
    return 1;
  }
  std::printf("whole processes, median of %d runs; OpenSSH pinned to the library's negotiation (%s);"
              " OpenSSH default negotiation: %s\n",
              runs, setup.pinned.text().c_str(), setup.defaults.text().c_str());
  const std::string port = std::to_string(s.target.port);
  const std::string key = s.target.key.private_path.string();
  // OpenSSH refuses a jump host that names the target itself: each hop
  // spells the loopback address its own way.
  static_assert(kChainHops == 2);
  const std::string jumps = "127.1:" + port + ",127.0.1:" + port;
  // Counts what it is fed as `wc -c` does, after printing when it started.
  const std::string counter = self + " stamp-count";
  const std::vector<Case> cases = {
      {"login + `true`", {self, "once", port, key}, {"ssh", "-p", port, "127.0.0.1", "true"}, {}, {}},
      {"upload 128 MiB to a counter",
       {self, "upload", port, key, "-", counter},
       {"ssh", "-p", port, "127.0.0.1", counter},
       s.upload,
       std::to_string(kUploadBytes) + "\n",
       true},
      {"200 MiB `cat` via 2 jumps",
       {self, "download", port, key, s.file.string(), std::to_string(kChainHops)},
       {"ssh", "-J", jumps, "-p", port, "127.0.0.1", "cat " + s.file.string()},
       {},
       slurp(s.file)},
  };
  for (const auto& c : cases) {
    if (matches.empty() ||
        std::ranges::any_of(matches, [&](const std::string& m) { return c.name.find(m) != std::string::npos; }))
      compare(c, setup, runs);
  }
  return 0;
}

Target target_of(char** argv) {
  Target t;
  t.port = static_cast<std::uint16_t>(std::stoul(argv[2]));
  t.key.private_path = argv[3];
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty() || std::isdigit(static_cast<unsigned char>(mode[0]))) {
    Served s;
    if (!serve(s)) return 1;
    if (const int rc = run_connect(s.target, 50); rc != 0) return rc;
    if (const int rc = run_cat(s.target, s.file.string()); rc != 0) return rc;
    const std::string content = slurp(s.file);
    if (const int rc = run_download(s.target, s.file.string(), 0, &content); rc != 0) return rc;
    if (const int rc = run_download(s.target, s.file.string(), kChainHops, &content); rc != 0) return rc;
    if (const int rc = run_upload(s.target, s.upload.string(), true); rc != 0) return rc;
    return run_compare(s, std::filesystem::read_symlink("/proc/self/exe").string(),
                       mode.empty() ? kCompareRuns : std::max(1, std::atoi(mode.c_str())),
                       std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
  }
  if (mode == "serve") {
    Served s;
    if (!serve(s)) return 1;
    std::printf("port %u\nkey %s\nfile %s\nupload %s\n", s.target.port, s.target.key.private_path.c_str(),
                s.file.c_str(), s.upload.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "connect" && argc >= 4) return run_connect(target_of(argv), argc > 4 ? std::atoi(argv[4]) : 50);
  if (mode == "once" && argc >= 4) return run_once(target_of(argv));
  if (mode == "cat" && argc >= 5) return run_cat(target_of(argv), argv[4]);
  if (mode == "download" && argc >= 5) {
    return run_download(target_of(argv), argv[4], argc > 5 ? std::atoi(argv[5]) : 0, nullptr);
  }
  if (mode == "upload" && argc >= 5) return run_upload(target_of(argv), argv[4], false, argc > 5 ? argv[5] : "wc -c");
  if (mode == "stamp-count") return stamp_and_count();
  std::fprintf(stderr,
               "usage: %s [RUNS [MATCH...] | serve | connect PORT KEY [N] | once PORT KEY | cat PORT KEY FILE |"
               " download PORT KEY FILE [HOPS] | upload PORT KEY FILE [COMMAND] | stamp-count]\n",
               argv[0]);
  return 2;
}
