// SSH client benchmarks against a loopback OpenSSH server, run by hand:
//
//   orv-ssh-bench                      a throwaway sshd, then `connect 50` and `cat`
//   orv-ssh-bench serve                a throwaway sshd, a client key and a 200 MiB
//                                      text file; prints how to reach them and runs
//                                      until its standard input closes
//   orv-ssh-bench connect PORT KEY [N] N handshakes with publickey login (50);
//                                      median, minimum and maximum
//   orv-ssh-bench once PORT KEY        one connection that runs `true`: the work of
//                                      `ssh -o BatchMode=yes ... true`, for timing
//                                      whole processes side by side
//   orv-ssh-bench cat PORT KEY FILE    output throughput of a shell channel running
//                                      `cat FILE`, through the terminal flow control
//                                      to a sink that acknowledges every batch
//
// The server is 127.0.0.1 and the login user the one running the benchmark.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orv_ssh/connect.hpp"
#include "orv_ssh/ledger.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/shell.hpp"
#include "peer_helpers.hpp"

namespace {

using namespace orv_ssh;
using namespace orv_ssh::testing;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 200ull * 1024 * 1024;

struct Target {
  std::uint16_t port = 0;
  KeyPair key;
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// An environment that trusts the first host key it sees and asks nothing.
std::shared_ptr<TestEnv> bench_env() { return std::make_shared<TestEnv>(); }

connect::OpenResult open(const Target& t, const std::shared_ptr<TestEnv>& env) {
  auto account = key_account(current_user(), t.key);
  auto o = options("bench");
  return connect::open_client(o, server(t.port, current_user()), &account, env);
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
              static_cast<double>(raw) / 1048576.0, secs, static_cast<double>(raw) / 1048576.0 / secs,
              static_cast<unsigned long long>(batches));
  opened->connection->close();
  return 0;
}

// Printable text lines, as a terminal would show them.
void write_text_file(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('!' + i % 94));
  line.push_back('\n');
  std::string chunk;
  while (chunk.size() < 1048576) chunk += line;
  for (std::uint64_t written = 0; written < kFileBytes; written += chunk.size()) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), kFileBytes - written)));
  }
}

struct Served {
  Sshd sshd{SshdOptions{.extra = {"PermitTTY yes"}}};
  Target target;
  std::filesystem::path file;
};

bool serve(Served& s) {
  s.target.key = make_key(s.sshd.dir(), "id", "ed25519");
  s.sshd.authorize(s.target.key.public_line);
  if (!s.sshd.start()) {
    std::fprintf(stderr, "sshd did not start:\n%s\n", s.sshd.log().c_str());
    return false;
  }
  s.target.port = s.sshd.port();
  s.file = s.sshd.dir() / "out.txt";
  write_text_file(s.file);
  return true;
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
  if (mode.empty()) {
    Served s;
    if (!serve(s)) return 1;
    if (const int rc = run_connect(s.target, 50); rc != 0) return rc;
    return run_cat(s.target, s.file.string());
  }
  if (mode == "serve") {
    Served s;
    if (!serve(s)) return 1;
    std::printf("port %u\nkey %s\nfile %s\n", s.target.port, s.target.key.private_path.c_str(), s.file.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "connect" && argc >= 4) return run_connect(target_of(argv), argc > 4 ? std::atoi(argv[4]) : 50);
  if (mode == "once" && argc >= 4) return run_once(target_of(argv));
  if (mode == "cat" && argc >= 5) return run_cat(target_of(argv), argv[4]);
  std::fprintf(stderr, "usage: %s [serve | connect PORT KEY [N] | once PORT KEY | cat PORT KEY FILE]\n", argv[0]);
  return 2;
}
