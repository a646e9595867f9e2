// Time from an agent approval to the command's output, run by hand:
//
//   orv-agent-bench [rounds (50)]
//
// The whole back end on a scratch data folder holds one terminal tab on a
// loopback sshd; each round starts a run whose scripted model (the fake
// provider, answering at once) proposes one command, and is timed from the
// "aiAgent:approve" call to the first "execOutput" event of `echo`, and to
// the "execEnd" of a command printing 256 KiB. The peer is `ssh -S` over an
// OpenSSH master on the same sshd, pinned to the algorithms this library
// negotiates, timed from the spawn to its first output byte (for `echo`) and
// to the end of its output (for 256 KiB). The peer runs the very line the
// agent sends (wrapped in the server's `timeout` when the server has it), and
// every round checks that the agent sent that line. Both outputs are checked,
// the 256 KiB one byte for byte on both sides;
// both sides get an uncounted warm-up, and rounds alternate which goes first.
// The logins start in an empty home, so the account's start-up files are not
// what is measured.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_tab.hpp"
#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "openssh_master.hpp"
#include "orv_api/ai/agent/exec_core.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/event_sink.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = test_support::fake;
using namespace bench;
using namespace std::chrono_literals;
using orv_core::Json;

constexpr std::size_t kBig = 256 * 1024;

// The run events of the round's run, and the tab's state.
class RunSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override { take(event, args); }
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override { take(event, args); }

  void expect(std::string run_id) {
    std::lock_guard lock(mu_);
    run_ = std::move(run_id);
    card_ = Json();
    first_output_.reset();
    output_.clear();
    end_.reset();
    end_bytes_ = 0;
    end_exit_ = -1;
    ended_ = false;
    sent_.reset();
  }
  Json card() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return card_.is_object(); })) die("no card");
    return card_;
  }
  // The first output's time and text.
  std::pair<Clock::time_point, std::string> first_output() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return first_output_.has_value(); })) die("no output");
    return *first_output_;
  }
  // The end's time, and the output as the command's result counts it.
  std::pair<Clock::time_point, std::string> end() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 60s, [&] { return end_.has_value(); })) die("no end of the command");
    return {*end_, std::to_string(end_bytes_) + " bytes, exit " + std::to_string(end_exit_)};
  }
  // The line the run sent to the server: the wrapped line, or null when the
  // command went as it is.
  Json sent() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return sent_.has_value(); })) die("no start of the command");
    return *sent_;
  }
  void wait_ended() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return ended_; })) die("the run did not end");
  }
  bool wait_connected(const std::string& session) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return connected_ == session; });
  }
  [[noreturn]] static void die(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
  }

 private:
  void take(std::string_view event, const std::vector<Json>& args) {
    if (args.empty()) return;
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    if (event == "ssh:state" && args.size() > 1 && args[1] == "connected" && args[0].is_string()) {
      connected_ = args[0].get<std::string>();
    } else if (event == "aiAgent:event" && args[0].value("runId", "") == run_) {
      const Json& e = args[0];
      const std::string kind = e.value("kind", "");
      if (kind == "proposal") card_ = e["proposal"];
      if (kind == "execStart") sent_ = e["actualCommand"];
      if (kind == "execOutput" && e.value("stream", "") == "out") {
        output_ += e.value("text", "");
        if (!first_output_) first_output_ = {now, output_};
      }
      if (kind == "execEnd") {
        end_ = now;
        end_bytes_ = e["result"]["bytes"].value("out", std::uint64_t{0});
        end_exit_ = e["result"].value("exitCode", -1);
      }
      if (kind == "ended") ended_ = true;
    } else {
      return;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string run_;
  Json card_;
  std::optional<std::pair<Clock::time_point, std::string>> first_output_;
  std::string output_;
  std::optional<Clock::time_point> end_;
  std::uint64_t end_bytes_ = 0;
  int end_exit_ = -1;
  bool ended_ = false;
  std::optional<Json> sent_;
  std::string connected_;
};

// The model: the round's command first, then a plain answer that ends the run.
class Model {
 public:
  void next(std::string command) {
    std::lock_guard lock(mu_);
    fake::Answer call;
    call.tools = {{"call_" + std::to_string(++calls_), "run_command", Json{{"command", std::move(command)}}.dump()}};
    queue_.push_back(std::move(call));
  }
  test_support::HttpReply operator()(const test_support::HttpRequest&) {
    fake::Answer answer;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        answer.text = {"done"};
      } else {
        answer = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    return fake::stream(fake::stream_body(fake::Dialect::OpenAi, answer));
  }

 private:
  std::mutex mu_;
  std::deque<fake::Answer> queue_;
  int calls_ = 0;
};

// What the agent sends to the server for `command`.
struct Wrapping {
  bool wrapped = false;
  std::uint64_t timeout_sec = 0;
  std::string line(const std::string& command) const {
    return orv_api::ai::agent::exec_core::command_line(command, std::nullopt, wrapped, timeout_sec).sent;
  }
};

// One run of `command`: the time from the approval to the first output (or
// to the command's end when `to_end`), the output checked against `expected`
// and the line sent checked against `wrapping`'s. The wrapping is learnt from
// the first run.
double ours(orv_api::Api& api, RunSink& sink, Model& model, const std::string& tab, const std::string& command,
            const std::string& expected, bool to_end, std::optional<Wrapping>& wrapping) {
  model.next(command);
  sink.expect("");
  Json started = must(api, "aiAgent:start", {Json{{"goal", "bench"}, {"sessionIds", {tab}}, {"readOnly", false}}});
  if (started["ok"] != true) {
    std::fprintf(stderr, "the start was refused: %s\n", started.dump().c_str());
    std::abort();
  }
  const std::string run_id = started["runId"];
  sink.expect(run_id);
  // The card may have come before the start's reply: it is in the snapshot then.
  Json card = started["snapshot"]["openProposal"].is_object() ? started["snapshot"]["openProposal"] : sink.card();
  const auto t0 = Clock::now();
  Json approved = must(api, "aiAgent:approve", {Json{{"runId", run_id},
                                                     {"toolCallId", card["toolCallId"]},
                                                     {"commandSha256", card["commandSha256"]},
                                                     {"guardCheckId", card["guard"]["checkId"]}}});
  if (approved["ok"] != true) {
    std::fprintf(stderr, "the approval was refused: %s\n", approved.dump().c_str());
    std::abort();
  }
  const auto [at, text] = to_end ? sink.end() : sink.first_output();
  if (to_end ? text != std::to_string(expected.size()) + " bytes, exit 0" : text.find(expected) == std::string::npos) {
    std::fprintf(stderr, "%s; %zu bytes expected\n", text.c_str(), expected.size());
    RunSink::die("our output differs");
  }
  if (to_end) {
    // The whole output as the run kept it, compared byte for byte as the
    // peer's is: the window's stream holds only a bounded part of it.
    Json raw = must(api, "aiAgent:raw", {run_id, card["toolCallId"]});
    if (!raw.is_object() || raw.value("stdout", "") != expected || raw.value("truncatedCapture", true)) {
      RunSink::die("our kept output differs from the peer's");
    }
  }
  const Json sent = sink.sent();
  if (!wrapping) {
    wrapping = Wrapping{sent.is_string(), started["snapshot"]["limits"].value("commandTimeoutSec", std::uint64_t{0})};
  }
  if ((sent.is_string() ? sent.get<std::string>() : command) != wrapping->line(command)) {
    std::fprintf(stderr, "sent: %s\n", sent.dump().c_str());
    RunSink::die("the agent sent another line than the peer runs");
  }
  sink.wait_ended();
  return std::chrono::duration<double, std::milli>(at - t0).count();
}

// `ssh -S` over the master, checked: spawn to the end of its output when
// `whole`, else to its first output byte.
double peer(const std::vector<std::string>& argv, const std::string& expected, bool whole) {
  const TimedOutput run = run_timed(argv);
  if (run.status != 0) RunSink::die("ssh -S failed");
  if (whole ? run.out != expected : run.out.find(expected) == std::string::npos) {
    RunSink::die("the peer's output differs");
  }
  return whole ? run.ms : run.first_byte_ms;
}

void report(const char* what, const std::vector<double>& a, const std::vector<double>& b) {
  const double am = median(a), bm = median(b);
  std::printf("%s, %zu rounds\n  back end: median %.2f ms\n  ssh -S:   median %.2f ms\n  ratio %.2f\n", what, a.size(), am,
              bm, am / bm);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  test_support::Sshd sshd;
  Target target;
  if (!start_with_key(sshd, target)) return 1;
  const OpenSshSetup setup = openssh_setup(target, sshd.dir());
  if (!setup.ok()) return 1;

  test_support::ScratchDir dir("agent-bench");
  const auto data = dir / "data";
  fs::create_directories(data);
  write_server_catalogue(data, target, Json{{"environment", "dev"}});
  auto model = std::make_shared<Model>();
  fake::Provider provider(test_support::HttpServer::Script([model](const test_support::HttpRequest& r) { return (*model)(r); }));
  auto sink = std::make_shared<RunSink>();
  auto api = open_api_with_key(data, sink, target, sshd);
  if (!api) return 1;
  const std::string tab = open_agent_tab(*api, provider.url("/v1"));
  if (!sink->wait_connected(tab)) return 1;

  const auto master = OpenSshMaster::start(target, setup, dir.path());
  if (!master) return 1;
  const auto mux = [&](const std::string& command) { return master->command(command); };
  const std::string big_command = "head -c " + std::to_string(kBig) + " /dev/zero | tr '\\0' a";
  const std::string big(kBig, 'a');

  std::vector<double> echo_ours, echo_peer, big_ours, big_peer;
  std::optional<Wrapping> wrapping;
  // An uncounted run on each side first; ours learns how the agent wraps its
  // commands.
  (void)ours(*api, *sink, *model, tab, "echo agent-bench-warm-up", "agent-bench-warm-up", false, wrapping);
  (void)peer(mux(wrapping->line("echo agent-bench-warm-up")), "agent-bench-warm-up", false);
  std::printf("the agent's line: %s\n", wrapping->line("echo agent-bench-N").c_str());
  for (int i = 0; i < rounds; ++i) {
    const std::string word = "agent-bench-" + std::to_string(i);
    const std::string echo = "echo " + word;
    const auto one_ours = [&] {
      echo_ours.push_back(ours(*api, *sink, *model, tab, echo, word, false, wrapping));
      big_ours.push_back(ours(*api, *sink, *model, tab, big_command + " # " + word, big, true, wrapping));
    };
    const auto one_peer = [&] {
      echo_peer.push_back(peer(mux(wrapping->line(echo)), word, false));
      big_peer.push_back(peer(mux(wrapping->line(big_command + " # " + word)), big, true));
    };
    if (i % 2 == 0) {
      one_ours();
      one_peer();
    } else {
      one_peer();
      one_ours();
    }
  }
  (void)must(*api, "ssh:close", {tab});
  api->shutdown();
  report("approval to the first output line of echo", echo_ours, echo_peer);
  report("approval to the end of a 256 KiB output", big_ours, big_peer);
  return 0;
}
