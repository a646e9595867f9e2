// MCP round trips through the real socket, handshake and session (ping and
// tools/list), beside a bare echo of the same lines on the same kind of
// socket (socat UNIX-LISTEN,fork EXEC:cat). Rounds alternate who goes first;
// every answer is checked. Then 8 clients at once, calls per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "harness.hpp"
#include "stats.hpp"
#include "test_support/process.hpp"

namespace {

using namespace mcptest;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;
constexpr int kCalls = 1000;
constexpr int kThreads = 8;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// One line out, one line back, `n` times; the microseconds of each.
std::vector<double> round_trips(Client& c, const std::string& line, int n, bool echo) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    c.send_line(line);
    auto back = c.line();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    const bool ok = back && (echo ? *back == line : back->find("\"result\"") != std::string::npos);
    if (!ok) {
      std::fprintf(stderr, "bad answer: %s\n", back ? back->c_str() : "(none)");
      std::exit(1);
    }
  }
  return out;
}

double rate(const std::filesystem::path& path, bool echo) {
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      Client c(path);
      if (!echo && !c.start_mcp()) std::exit(1);
      round_trips(c, kPing, kCalls, echo);
    });
  }
  for (auto& t : threads) t.join();
  return kThreads * kCalls / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  Served served;
  if (!served.handle) return 1;
  SocketDir echo_dir;
  const auto echo_path = echo_dir.socket();
  test_support::Process socat({"socat", "UNIX-LISTEN:" + echo_path.string() + ",fork", "EXEC:cat"});
  if (!test_support::eventually([&] { return Client(echo_path).connected(); })) return 1;

  {
    Client ours(served.dir.socket());
    if (!ours.start_mcp()) return 1;
    Client echo(echo_path);
    for (const auto* line : {&kPing, &kList}) {
      std::vector<double> a, b;
      for (int r = 0; r < kRounds; ++r) {
        auto run_ours = [&] {
          auto v = round_trips(ours, *line, kCalls, false);
          a.insert(a.end(), v.begin(), v.end());
        };
        auto run_echo = [&] {
          auto v = round_trips(echo, *line, kCalls, true);
          b.insert(b.end(), v.begin(), v.end());
        };
        if (r % 2 == 0) {
          run_ours();
          run_echo();
        } else {
          run_echo();
          run_ours();
        }
      }
      const char* what = line == &kPing ? "ping" : "tools/list";
      std::printf("%-10s ours median %.1f us p99 %.1f us | echo median %.1f us p99 %.1f us | ratio %.2f (median)\n",
                  what, bench::median(a), p99(a), bench::median(b), p99(b), bench::median(a) / bench::median(b));
    }
  }
  // The eight clients below are all the listener serves at once.
  if (!test_support::eventually([&] { return served.handle->active_connections() == 0; })) return 1;
  double ours_rate = 0, echo_rate = 0;
  for (int r = 0; r < 4; ++r) {
    if (r % 2 == 0) {
      ours_rate += rate(served.dir.socket(), false);
      echo_rate += rate(echo_path, true);
    } else {
      echo_rate += rate(echo_path, true);
      ours_rate += rate(served.dir.socket(), false);
    }
  }
  std::printf("%d clients: ours %.0f calls/s | echo %.0f calls/s | ratio %.2f\n", kThreads, ours_rate / 4,
              echo_rate / 4, ours_rate / echo_rate);
  socat.stop();
  return 0;
}
