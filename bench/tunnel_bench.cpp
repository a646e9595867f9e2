// Hand-run measurement of the tunnels beside OpenSSH's client on the same
// loopback sshd and the same targets:
//
//   orv-tunnel-bench [MIB] [CONNECTIONS] [ROUNDS] [CLIENTS,...]   (1024 MiB; 2000; 3 rounds; 1,4,16)
//
// Throughput: MIB mebibytes of a known pattern written into a local forward
// whose target is a sink that checks and drops them, timed until the sink
// has them all; beside `ssh -N -L` pinned to the cryptography this library
// negotiates.
// Connection rate: CONNECTIONS short SOCKS5 connections (greeting, connect,
// a few bytes echoed and checked, close) from each number of parallel clients
// through a dynamic forward; beside `ssh -N -D`, with the median and 99th
// percentile of a single connection's time and the count of slow ones. Only
// connections that carried their bytes count toward a rate, so a side that
// fails fast does not look faster. MIB 0 measures only the connections.
// Both sides stay up for the whole run, get one uncounted warm-up round, and
// take turns, the one going first alternating by round, so that a loaded
// machine's swings fall on both; the ratios are the medians of the rounds',
// with the lowest and highest beside them.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/ports.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace bench;
using orv_core::Json;

class NullSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
};

int connect_to(std::uint16_t port) {
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The bytes a throughput run sends: position n holds n % kPatternPeriod, so
// a lost, doubled or reordered piece shows at the sink.
constexpr std::size_t kPatternPeriod = 251;
constexpr std::size_t kChunk = 256 * 1024;

const std::vector<char>& pattern() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kChunk + kPatternPeriod);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i % kPatternPeriod);
    return b;
  }();
  return bytes;
}

// Accepts connections; a sink checks what arrives against the pattern and
// drops it, an echo sends it back.
class Peer {
 public:
  explicit Peer(bool echo) : echo_(echo) {
    fd_ = test_support::listen_loopback(port_, 512);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::thread([this, c] {
          std::vector<char> buf(kChunk);
          std::uint64_t at = 0;
          for (;;) {
            ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            if (echo_) {
              ::send(c, buf.data(), std::size_t(n), MSG_NOSIGNAL);
            } else {
              if (std::memcmp(buf.data(), pattern().data() + at % kPatternPeriod, std::size_t(n)) != 0) {
                corrupt.store(true);
              }
              at += std::uint64_t(n);
              received.fetch_add(std::uint64_t(n));
            }
          }
          ::close(c);
        }).detach();
      }
    });
  }
  ~Peer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> corrupt{false};

 private:
  bool echo_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

// Seconds to push `bytes` through `port` until `sink` has them all.
double push(std::uint16_t port, Peer& sink, std::uint64_t bytes) {
  const std::uint64_t before = sink.received.load();
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = connect_to(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (fd < 0) return -1;
  const auto t0 = Clock::now();
  std::uint64_t sent = 0;
  while (sent < bytes) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunk, bytes - sent));
    ssize_t w = ::send(fd, pattern().data() + sent % kPatternPeriod, n, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += std::uint64_t(w);
  }
  ::shutdown(fd, SHUT_WR);
  while (sink.received.load() - before < sent) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double secs = ms_since(t0) / 1000.0;
  ::close(fd);
  if (sent < bytes || sink.corrupt.load()) {
    std::fprintf(stderr, "  the local forward lost or changed bytes\n");
    return -1;
  }
  return secs;
}

// One SOCKS5 connection that echoes `probe` and gets it back whole.
bool socks_once(std::uint16_t port, std::uint16_t target, const std::string& probe) {
  int fd = connect_to(port);
  if (fd < 0) return false;
  unsigned char req[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(target >> 8), std::uint8_t(target & 0xff)};
  bool ok = ::send(fd, req, sizeof req, MSG_NOSIGNAL) == ssize_t(sizeof req);
  unsigned char reply[12];
  std::size_t got = 0;
  while (ok && got < sizeof reply) {
    ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) ok = false;
    else got += std::size_t(n);
  }
  ok = ok && reply[1] == 0 && reply[3] == 0 &&
       ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) == ssize_t(probe.size());
  std::string echoed(probe.size(), '\0');
  got = 0;
  while (ok && got < echoed.size()) {
    ssize_t n = ::recv(fd, echoed.data() + got, echoed.size() - got, 0);
    if (n <= 0) ok = false;
    else got += std::size_t(n);
  }
  ::close(fd);
  return ok && echoed == probe;
}

// A run of SOCKS5 connections: their rate, and how long single ones took
// (a delayed acknowledgement shows as a tail of about 40 ms).
struct SocksRun {
  double rate = 0;  // connections that carried their bytes, per second
  double p50_ms = 0;
  double p99_ms = 0;
  int slow = 0;  // connections over kSlowMs
};
constexpr double kSlowMs = 20;

SocksRun socks_rate(std::uint16_t port, std::uint16_t target, int total, int parallel) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<double> took(static_cast<std::size_t>(total));
  const auto t0 = Clock::now();
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < parallel; ++i) {
      clients.emplace_back([&] {
        for (int n = next.fetch_add(1); n < total; n = next.fetch_add(1)) {
          const std::string probe = "probe " + std::to_string(n);
          const auto c0 = Clock::now();
          if (!socks_once(port, target, probe)) failed.fetch_add(1);
          took[static_cast<std::size_t>(n)] = ms_since(c0);
        }
      });
    }
  }
  const double secs = ms_since(t0) / 1000.0;
  if (failed.load()) std::fprintf(stderr, "  %d of %d SOCKS connections failed\n", failed.load(), total);
  SocksRun run;
  run.rate = (total - failed.load()) / secs;
  run.slow = static_cast<int>(std::count_if(took.begin(), took.end(), [](double ms) { return ms > kSlowMs; }));
  std::sort(took.begin(), took.end());
  if (!took.empty()) {
    run.p50_ms = took[took.size() / 2];
    run.p99_ms = took[std::min(took.size() - 1, took.size() * 99 / 100)];
  }
  return run;
}

// `ssh -N` with the forward, until it is killed.
struct SshClient {
  pid_t pid = -1;
  SshClient(const std::vector<std::string>& argv) {
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~SshClient() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::vector<std::string> ssh_argv(const OpenSshSetup& setup, const bench::Target& t, std::vector<std::string> forward) {
  std::vector<std::string> argv{"ssh", "-N", "-o", "ExitOnForwardFailure=yes", "-i", t.key.private_path.string(),
                                "-p", std::to_string(t.port)};
  for (auto& f : forward) argv.push_back(f);
  argv.push_back(test_support::current_user() + "@127.0.0.1");
  return with_config(argv, setup.pinned_config);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::uint64_t bytes = mib_count << 20;
  std::vector<int> client_counts;
  {
    std::string list = argc > 4 ? argv[4] : "1,4,16";
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      client_counts.push_back(std::max(1, std::atoi(list.substr(at, comma - at).c_str())));
      at = comma + 1;
    }
  }
  orv_i18n::set_language("en");
  become_subreaper();

  test_support::Sshd sshd;
  bench::Target target;
  if (!start_with_key(sshd, target)) return 1;
  const OpenSshSetup setup = openssh_setup(target, sshd.dir());
  Peer sink(false);
  Peer echo(true);

  test_support::ScratchDir data("tunnel-bench");
  const std::uint16_t local_port = test_support::free_port();
  const std::uint16_t socks_port = test_support::free_port();
  {
    Json forwards = Json::array(
        {Json{{"id", "l"}, {"kind", "local"}, {"bindPort", local_port}, {"targetHost", "127.0.0.1"},
              {"targetPort", sink.port()}},
         Json{{"id", "d"}, {"kind", "dynamic"}, {"bindPort", socks_port}}});
    write_server_catalogue(data.path(), target, Json{{"forwards", forwards}});
  }
  auto api = open_api_with_key(data.path(), std::make_shared<NullSink>(), target, sshd);
  if (!api) return 1;
  for (const char* rule : {"l", "d"}) {
    auto r = api->call_from("main", "tunnels:open", {Json{{"serverId", "s"}, {"ruleId", rule}}});
    if (!r || (*r)["ok"] != true) {
      std::fprintf(stderr, "tunnels:open %s failed: %s\n", rule, r ? r->dump().c_str() : r.error().message.c_str());
      return 1;
    }
  }

  const std::uint16_t ssh_local = test_support::free_port();
  const std::uint16_t ssh_socks = test_support::free_port();
  SshClient theirs_client(ssh_argv(setup, target,
                                   {"-L", std::to_string(ssh_local) + ":127.0.0.1:" + std::to_string(sink.port()),
                                    "-D", std::to_string(ssh_socks)}));

  // ssh listens only once it has logged in; the warm-up must reach it.
  if (!test_support::eventually([&] { return test_support::tcp_open(ssh_local) && test_support::tcp_open(ssh_socks); },
                                std::chrono::seconds(30))) {
    std::fprintf(stderr, "ssh -L/-D did not start listening\n");
    return 1;
  }
  std::printf("pairing: %s\n", setup.pinned.text().c_str());
  // Warm-up, not counted: each side's first connections and first large
  // write pay for caches and windows the rounds then find ready.
  for (const auto& [forward, socks] : {std::pair{local_port, socks_port}, std::pair{ssh_local, ssh_socks}}) {
    if (bytes > 0 && push(forward, sink, std::min<std::uint64_t>(bytes, 64ull << 20)) < 0) return 1;
    for (const int clients : client_counts) socks_rate(socks, echo.port(), std::min(connections, 200), clients);
  }
  std::vector<double> push_ratios;
  std::vector<std::vector<double>> rate_ratios(client_counts.size());
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    if (bytes > 0) {
      double ours = 0;
      double theirs = 0;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == ours_first) ours = push(local_port, sink, bytes);
        else theirs = push(ssh_local, sink, bytes);
      }
      if (ours < 0 || theirs < 0) return 1;
      push_ratios.push_back(theirs / ours);
      std::printf("round %d: local forward %llu MiB ours %.2f s (%.1f MiB/s), ssh -L %.2f s (%.1f MiB/s), ratio %.2f\n",
                  round + 1, static_cast<unsigned long long>(mib_count), ours, mib(bytes) / ours, theirs,
                  mib(bytes) / theirs, theirs / ours);
    }
    for (std::size_t c = 0; c < client_counts.size(); ++c) {
      SocksRun ours;
      SocksRun theirs;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == ours_first) ours = socks_rate(socks_port, echo.port(), connections, client_counts[c]);
        else theirs = socks_rate(ssh_socks, echo.port(), connections, client_counts[c]);
      }
      rate_ratios[c].push_back(ours.rate / theirs.rate);
      std::printf("round %d (%s first): SOCKS5 from %d clients ours %.0f/s, ssh -D %.0f/s, ratio %.2f\n", round + 1,
                  ours_first ? "ours" : "ssh", client_counts[c], ours.rate, theirs.rate, ours.rate / theirs.rate);
      std::printf("  one connection: ours median %.2f ms, 99th %.2f ms, %d over %.0f ms; "
                  "ssh -D median %.2f ms, 99th %.2f ms, %d over %.0f ms\n",
                  ours.p50_ms, ours.p99_ms, ours.slow, kSlowMs, theirs.p50_ms, theirs.p99_ms, theirs.slow, kSlowMs);
    }
  }
  if (bytes > 0) {
    const auto [lo, hi] = std::minmax_element(push_ratios.begin(), push_ratios.end());
    std::printf("local forward, %llu MiB: median ratio %.2f over %d rounds (%.2f to %.2f)\n",
                static_cast<unsigned long long>(mib_count), median(push_ratios), rounds, *lo, *hi);
  }
  for (std::size_t c = 0; c < client_counts.size(); ++c) {
    const auto [lo, hi] = std::minmax_element(rate_ratios[c].begin(), rate_ratios[c].end());
    std::printf("SOCKS5, %d connections from %d clients: median ratio %.2f over %d rounds (%.2f to %.2f)\n",
                connections, client_counts[c], median(rate_ratios[c]), rounds, *lo, *hi);
  }
  api->shutdown();
  return 0;
}
