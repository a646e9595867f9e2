// An approved MCP command, run by hand: from "mcp:approve" of a `uname -a`
// card to the tool call's answer, through the agent's pipeline on a terminal
// tab's own connection, beside `ssh -S` running `uname -a` through an open
// OpenSSH master pinned to the algorithms our connection negotiated, on the
// same loopback sshd. Rounds alternate who goes first; both outputs are
// checked against the server's `uname -a`. Median and 95th percentile; also
// the time from the tool call to its card's proposal event. Our
// pipeline sends the command under the server's `timeout`; OpenSSH runs both
// the bare command and that same line. The logins start in an empty home,
// so the account's start-up files are not what is measured.
//
//   orv-mcp-approve-bench [SAMPLES]   SAMPLES runs each (100)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "orv_api/ai/agent/exec_core.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/slots.hpp"
#include "orv_api/args.hpp"
#include "orv_api/core.hpp"
#include "orv_api/mcp/registry.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace bench;
using namespace std::chrono_literals;
using orv_core::Json;
namespace fs = std::filesystem;
namespace mcp = orv_api::mcp;
namespace be = orv_mcp::backend;

constexpr int kRounds = 10;
constexpr const char* kCommand = "uname -a";
// Far enough apart on the service clock that no rate, card or cool-down
// limit ever counts two calls together.
constexpr std::uint64_t kCallGapMs = 61'000;
constexpr std::uint64_t kStart = 20'000ull * 86'400'000;

// Remembers whether a terminal session reported itself connected.
class StateSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override {
    if (event == "mcp:event" && !args.empty() && args[0].is_object()) {
      const std::string type = args[0].value("type", "");
      std::lock_guard lock(mu_);
      if (type == "proposal") proposed_ = Clock::now();
      if (type == "progress") started_ = Clock::now();
      if (type == "execEnd") ended_ = Clock::now();
      return;
    }
    if (event != "ssh:state" || args.size() < 2 || args[1] != "connected" || !args[0].is_string()) return;
    std::lock_guard lock(mu_);
    connected_.push_back(args[0].get<std::string>());
  }
  // When the last card was proposed.
  Clock::time_point proposed() const {
    std::lock_guard lock(mu_);
    return proposed_;
  }
  // When the last command started and ended on the server's channel.
  std::pair<Clock::time_point, Clock::time_point> exec_times() const {
    std::lock_guard lock(mu_);
    return {started_, ended_};
  }
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override {
    emit(event, std::move(args));
  }
  bool connected(const std::string& id) const {
    std::lock_guard lock(mu_);
    return std::find(connected_.begin(), connected_.end(), id) != connected_.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> connected_;
  Clock::time_point proposed_, started_, ended_;
};

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Runs `argv` and returns its standard output; none when it fails.
std::optional<std::string> capture(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::unique_ptr<test_support::Process> start_master(const Target& t, const fs::path& config, const fs::path& socket,
                                                    const fs::path& log) {
  auto master = std::make_unique<test_support::Process>(
      std::vector<std::string>{"ssh", "-F", config.string(), "-M", "-S", socket.string(), "-N", "-p",
                               std::to_string(t.port), "127.0.0.1"},
      &log);
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (run_process({"ssh", "-F", config.string(), "-S", socket.string(), "-O", "check", "127.0.0.1"}).status == 0) {
      return master;
    }
    if (master->exited()) break;
    std::this_thread::sleep_for(20ms);
  }
  std::fprintf(stderr, "the OpenSSH master did not come up:\n%s\n", slurp(log).c_str());
  return nullptr;
}

struct Side {
  std::shared_ptr<mcp::McpService> service;
  std::shared_ptr<StateSink> sink;
  // Of each run: the call to its proposal event; approval to the command's
  // start, its run, its end to the answer.
  std::vector<double> proposal, before, during, after;
  std::string client_id;
  int calls = 0;
  int connection = 0;
};

// One approved call; the milliseconds from the approval to the answer, or
// none when the answer is not the expected output.
std::optional<double> approved_run(Side& side, const std::string& expected) {
  // A connection runs at most 200 commands: a fresh one every hundred.
  if (side.calls % 100 == 0) {
    const std::string conn_id = "b" + std::to_string(++side.connection);
    auto held = side.service->lock();
    mcp::Conn conn;
    conn.client_id = side.client_id;
    conn.lang = "en";
    side.service->state().conns.insert_or_assign(conn_id, std::move(conn));
  }
  const std::string conn_id = "b" + std::to_string(side.connection);
  const std::string call_id = conn_id + "-" + std::to_string(++side.calls);
  side.service->set_clock(kStart + static_cast<std::uint64_t>(side.calls) * kCallGapMs);
  const auto called = Clock::now();
  auto reply = std::async(std::launch::async, [&side, conn_id, call_id] {
    return side.service->handle_call({conn_id, side.client_id, {}}, "run_command",
                                     Json{{"server", "s1"}, {"command", kCommand}},
                                     be::CallCx{call_id, orv_mcp::CancelToken(), {}, orv_mcp::CancelToken()});
  });
  Json doc;
  const bool shown = test_support::eventually(
      [&] {
        auto held = side.service->lock();
        auto& cards = side.service->state().inbox.cards;
        if (cards.empty()) return false;
        doc = cards.front().document;
        return true;
      },
      20s);
  if (!shown) return std::nullopt;
  const auto span = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  side.proposal.push_back(span(called, side.sink->proposed()));
  const std::string id = doc["requestId"];
  side.service->card_shown(id, true);
  side.service->set_clock(side.service->now_ms() + 5'000);
  const Json request{{"requestId", id},
                     {"commandSha256", doc["commandSha256"]},
                     {"scriptSha256", doc["scriptSha256"]},
                     {"guardCheckId", doc["guard"]["checkId"]}};
  const auto t0 = Clock::now();
  const Json approved = side.service->approve(request);
  if (approved["ok"] != true) {
    std::fprintf(stderr, "approve refused: %s\n", approved.dump().c_str());
    return std::nullopt;
  }
  const be::ToolReply answer = reply.get();
  const double ms = ms_since(t0);
  const auto [started, ended] = side.sink->exec_times();
  side.before.push_back(span(t0, started));
  side.during.push_back(span(started, ended));
  side.after.push_back(span(ended, t0 + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double, std::milli>(ms))));
  if (answer.is_error || answer.text.find(expected) == std::string::npos) {
    std::fprintf(stderr, "unexpected answer: %s\n", answer.text.c_str());
    return std::nullopt;
  }
  return ms;
}

int run(int samples) {
  become_subreaper();
  test_support::Sshd sshd;
  Target t;
  if (!start_with_key(sshd, t)) return 1;
  const OpenSshSetup setup = openssh_setup(t, sshd.dir());
  if (!setup.ok()) {
    std::fprintf(stderr, "could not learn what OpenSSH negotiates\n");
    return 1;
  }
  test_support::ScratchDir data("mcp-approve-bench");
  write_server_catalogue(data.path(), t, Json{{"environment", "dev"}});
  std::ofstream(data.path() / "settings.json")
      << Json{{"ai", {{"enabled", true}, {"mcp", {{"enabled", true}}}}}}.dump();
  auto sink = std::make_shared<StateSink>();
  auto api = open_api_with_key(data.path(), sink, t, sshd);
  if (!api) return 1;

  auto ssh = std::make_shared<orv_api::ssh::SshService>(api->core(), orv_api::ssh::ServiceOptions{});
  auto agents = orv_api::ai::agent::AgentService::create(api->ai(), ssh, api->guard());
  agents->set_slots(orv_api::ai::slots::ConnSlots::create());
  Side side;
  side.sink = sink;
  side.service = mcp::McpService::create(api->core(), ssh);
  side.service->set_agent(agents);
  side.service->set_clock(kStart);
  int status = 1;
  [&] {
    std::vector<Json> args{"s", 80, 24};
    auto opened = ssh->call("main", "ssh:connect", orv_api::Args("ssh:connect", args));
    if (!(opened && *opened && (*opened)->is_string())) {
      std::fprintf(stderr, "the terminal tab did not open\n");
      return;
    }
    const std::string session = (*opened)->get<std::string>();
    if (!test_support::eventually([&] { return sink->connected(session); }, 30s)) {
      std::fprintf(stderr, "the terminal tab did not connect\n");
      return;
    }
    mcp::registry::NewClient c;
    c.label = "bench";
    c.display_name = "bench";
    c.claimed_kind = "codex";
    c.scope = Json::parse(R"({"servers":"openTabs","tools":{"read":true,"run":true}})");
    c.valid_days = 30;
    c.limit = 8;
    auto added = side.service->registry().add(c);
    if (!added) {
      std::fprintf(stderr, "the client was not added\n");
      return;
    }
    side.client_id = added->client_id;

    const fs::path socket = sshd.dir() / "m";
    auto master = start_master(t, setup.pinned_config, socket, sshd.dir() / "master.log");
    if (!master) return;
    const std::vector<std::string> mux{"ssh", "-F", setup.pinned_config.string(), "-S", socket.string(), "-p",
                                       std::to_string(t.port), "127.0.0.1", kCommand};
    const auto reference = capture(mux);
    if (!reference) {
      std::fprintf(stderr, "`ssh -S` did not run %s\n", kCommand);
      return;
    }
    const std::string expected = first_line(*reference);
    if (!approved_run(side, expected)) return;  // warm-up, and the output checked once before timing

    // The line our pipeline sends: the command under the server's `timeout`
    // with the policy's 60 s, the same for OpenSSH in the third column.
    const auto line = orv_api::ai::agent::exec_core::command_line(kCommand, std::nullopt, true, 60);
    std::vector<std::string> wrapped_mux = mux;
    wrapped_mux.back() = line.sent;
    std::vector<double> ours, openssh, wrapped;
    bool failed = false;
    const int per_round = std::max(1, samples / kRounds);
    auto run_ours = [&] {
      for (int i = 0; i < per_round; ++i) {
        if (auto ms = approved_run(side, expected)) ours.push_back(*ms); else failed = true;
      }
    };
    auto run_openssh = [&] {
      for (int i = 0; i < per_round; ++i) {
        const auto t0 = Clock::now();
        const auto out = capture(mux);
        const double ms = ms_since(t0);
        if (out && first_line(*out) == expected) openssh.push_back(ms); else failed = true;
      }
      for (int i = 0; i < per_round; ++i) {
        const auto t0 = Clock::now();
        const auto out = capture(wrapped_mux);
        const double ms = ms_since(t0);
        if (out && first_line(*out) == expected) wrapped.push_back(ms); else failed = true;
      }
    };
    for (int r = 0; r < kRounds; ++r) {
      if (r % 2 == 0) {
        run_ours();
        run_openssh();
      } else {
        run_openssh();
        run_ours();
      }
    }
    const double om = median(ours), pm = median(openssh);
    const double o95 = p95(ours), p95s = p95(openssh);
    std::printf("`%s` on a loopback sshd, %d runs each in %d alternating rounds; OpenSSH pinned to %s\n", kCommand,
                per_round * kRounds, kRounds, setup.pinned.text().c_str());
    std::printf("  mcp:approve to the answer   median %7.2f ms  p95 %7.2f ms\n", om, o95);
    std::printf("  ssh -S on an open master    median %7.2f ms  p95 %7.2f ms\n", pm, p95s);
    std::printf("  ratio (ours / OpenSSH)      median %7.2f     p95 %7.2f\n", pm > 0 ? om / pm : 0,
                p95s > 0 ? o95 / p95s : 0);
    const double wm = median(wrapped), w95 = p95(wrapped);
    std::printf("  ssh -S, our sent line       median %7.2f ms  p95 %7.2f ms  (ratio %.2f, p95 %.2f)\n", wm, w95,
                wm > 0 ? om / wm : 0, w95 > 0 ? o95 / w95 : 0);
    std::printf("  ours, median: approval to the command's start %.2f ms, on the channel %.2f ms, to the answer %.2f ms\n",
                median(side.before), median(side.during), median(side.after));
    std::printf("  tools/call to the proposal event: median %.2f ms, p95 %.2f ms\n", median(side.proposal),
                p95(side.proposal));
    if (failed) std::printf("  (A RUN FAILED)\n");
    status = failed ? 1 : 0;
  }();
  side.service->shutdown();
  agents->shutdown();
  ssh->shutdown();
  api->shutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 100;
  return run(samples);
}
