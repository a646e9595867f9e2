// The agent loop's own cost per tool call, run by hand:
//
//   orv-agent-loop-bench [rounds (4)]
//
// The whole back end on a scratch data folder holds one terminal tab on a
// loopback sshd. Each round is one run whose scripted model (the fake
// provider, answering at once) lists a folder: the first listing's card is
// approved with a session grant for the folder, then 50 listings of its
// sub-folders (one each: the agent refuses a third identical call) run under
// the grant and a plain answer ends the run. One step is the time from one
// model request reaching the provider to the next one: the answer, the
// dispatch, the checks, the command on the tab's connection, the output
// shaping and the next request. Beside each step the peer makes the same
// request (the agent's own body for that step) with `curl` to the provider
// and runs the same line the agent sent with `ssh -S` over an OpenSSH master
// on the same sshd; the peer's step is the sum of the two. Since the remote
// shell's start can dwarf the rest, each step is also split: the agent's time
// outside its command ("execStart" to "execEnd") set beside `curl` alone:
// that is the figure for the loop's own cost, as the sum of two new
// processes' times is no like for the back end's in-process steps.
// Outputs are checked; rounds alternate which goes first, after one
// uncounted run. The logins start in an empty home, so the account's
// start-up files are not what is measured.
//
// The run pauses once at its step limit; that step holds the wait for the
// continue word and is left out.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_tab.hpp"
#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "openssh_master.hpp"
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

constexpr std::size_t kGranted = 50;
constexpr const char* kPeerHeader = "X-Bench-Peer";

std::string sub_folder(std::size_t k) { return "d" + std::to_string(k); }

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// The events of the round's run and the tab's state.
class RunSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override { take(event, args); }
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override { take(event, args); }

  void expect(std::string run_id) {
    std::lock_guard lock(mu_);
    run_ = std::move(run_id);
    card_ = Json();
    sent_.clear();
    exits_.clear();
    command_ms_.clear();
    paused_at_.reset();
    end_reason_.reset();
  }
  Json card() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return card_.is_object(); })) die("no card");
    return card_;
  }
  // The time of a step-limit pause, or none when the run ended first.
  std::optional<Clock::time_point> wait_paused_or_ended() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 120s, [&] { return paused_at_ || end_reason_; })) die("the run neither paused nor ended");
    return end_reason_ ? std::nullopt : paused_at_;
  }
  std::string wait_ended() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 120s, [&] { return end_reason_.has_value(); })) die("the run did not end");
    return *end_reason_;
  }
  // The lines sent to the server and the exit codes, in order.
  std::vector<Json> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<int> exits() {
    std::lock_guard lock(mu_);
    return exits_;
  }
  // Each command's time from its start to its end event.
  std::vector<double> command_ms() {
    std::lock_guard lock(mu_);
    return command_ms_;
  }
  bool wait_connected(const std::string& session) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return connected_ == session; });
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
      if (kind == "execStart") {
        sent_.push_back(e["actualCommand"]);
        exec_started_ = now;
      }
      if (kind == "execEnd") {
        exits_.push_back(e["result"].value("exitCode", -1));
        command_ms_.push_back(std::chrono::duration<double, std::milli>(now - exec_started_).count());
      }
      if (kind == "state" && e.value("pause", "") == "stepLimit") paused_at_ = now;
      if (kind == "ended") end_reason_ = e.value("reason", std::string("?"));
    } else {
      return;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string run_;
  Json card_;
  std::vector<Json> sent_;
  std::vector<int> exits_;
  Clock::time_point exec_started_;
  std::vector<double> command_ms_;
  std::optional<Clock::time_point> paused_at_;
  std::optional<std::string> end_reason_;
  std::string connected_;
};

// The model: a listing of `folder`, then one of each sub-folder for the next
// kGranted requests, then a plain answer. A peer's request gets a listing and
// counts for nothing. The run's requests are kept with their arrival times.
class Model {
 public:
  explicit Model(std::string folder) : folder_(std::move(folder)) {}

  void begin_run() {
    std::lock_guard lock(mu_);
    arrivals_.clear();
    bodies_.clear();
  }
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // The path the agent asks on.
  std::string target() {
    std::lock_guard lock(mu_);
    return target_;
  }
  test_support::HttpReply operator()(const test_support::HttpRequest& request) {
    const auto now = Clock::now();
    if (request.header(kPeerHeader)) return fake::stream(fake::stream_body(fake::Dialect::OpenAi, listing(1)));
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      arrivals_.push_back(now);
      bodies_.push_back(request.body);
      target_ = request.target;
      n = arrivals_.size();
    }
    fake::Answer answer;
    if (n <= 1 + kGranted) {
      answer = listing(n);
    } else {
      answer.text = {"done"};
    }
    return fake::stream(fake::stream_body(fake::Dialect::OpenAi, answer));
  }

 private:
  fake::Answer listing(std::size_t n) const {
    fake::Answer a;
    const std::string path = n == 1 ? folder_ : folder_ + "/" + sub_folder(n - 1);
    a.tools = {{"call_" + std::to_string(n), "list_dir", Json{{"path", path}}.dump()}};
    return a;
  }

  std::string folder_;
  std::mutex mu_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<std::string> bodies_;
  std::string target_;
};

struct RunFigures {
  std::vector<double> steps;    // ms, one per granted listing but the paused one
  std::vector<double> outside;  // the same steps without their command's own time
  std::vector<std::string> bodies;  // the request of each granted listing's step
  std::vector<std::string> lines;   // what the agent sent for each granted listing
};

// One run: the card approved with a grant for `folder`, the granted listings
// timed, every command checked to have run.
RunFigures ours(orv_api::Api& api, RunSink& sink, Model& model, const std::string& tab, const std::string& folder) {
  model.begin_run();
  sink.expect("");
  Json started = must(api, "aiAgent:start", {Json{{"goal", "bench"}, {"sessionIds", {tab}}, {"readOnly", true}}});
  if (started["ok"] != true) die("the start was refused: " + started.dump());
  const std::string run_id = started["runId"];
  sink.expect(run_id);
  Json card = started["snapshot"]["openProposal"].is_object() ? started["snapshot"]["openProposal"] : sink.card();
  if (!card["grantOffer"].is_object()) die("the card offers no grant: " + card.dump());
  Json approved = must(api, "aiAgent:approve", {Json{{"runId", run_id},
                                                     {"toolCallId", card["toolCallId"]},
                                                     {"commandSha256", card["commandSha256"]},
                                                     {"guardCheckId", card["guard"]["checkId"]},
                                                     {"grant", Json{{"scopeDir", folder}}}}});
  if (approved["ok"] != true) die("the approval was refused: " + approved.dump());
  const auto paused = sink.wait_paused_or_ended();
  if (paused) {
    Json resumed = must(api, "aiAgent:continue", {run_id, "moreSteps"});
    if (resumed["ok"] != true) die("the continue was refused: " + resumed.dump());
  }
  const std::string reason = sink.wait_ended();
  if (reason != "done") {
    const auto bodies = model.bodies();
    const Json last = bodies.empty() ? Json() : Json::parse(bodies.back(), nullptr, false);
    die("the run ended with " + reason + "; the model last heard: " +
        (last.is_object() ? last["messages"].back().dump() : std::string("nothing")));
  }

  const auto sent = sink.sent();
  const auto exits = sink.exits();
  const auto command_ms = sink.command_ms();
  if (sent.size() != 1 + kGranted || exits.size() != sent.size()) {
    die(std::to_string(sent.size()) + " commands ran, " + std::to_string(1 + kGranted) + " expected");
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (exits[i] != 0) die("a listing failed");
    if (!sent[i].is_string()) die("the listing went unwrapped: the peer could not run the same line");
  }
  RunFigures out;
  for (std::size_t i = 1; i < sent.size(); ++i) out.lines.push_back(sent[i].get<std::string>());
  const auto arrivals = model.arrivals();
  const auto bodies = model.bodies();
  if (arrivals.size() != 2 + kGranted) die(std::to_string(arrivals.size()) + " model requests");
  // Request i was answered with granted listing i; its step ends at request i + 1.
  for (std::size_t i = 1; i <= kGranted; ++i) {
    out.bodies.push_back(bodies[i]);
    if (paused && *paused >= arrivals[i] && *paused <= arrivals[i + 1]) continue;
    const double step = std::chrono::duration<double, std::milli>(arrivals[i + 1] - arrivals[i]).count();
    out.steps.push_back(step);
    out.outside.push_back(step - command_ms[i]);
  }
  return out;
}

struct PeerFigures {
  std::vector<double> curl, ssh, sum;
};

// Each step's request by `curl` and the agent's line by `ssh -S`, checked.
PeerFigures peer(const RunFigures& run, const OpenSshMaster& master, const std::string& url, const fs::path& dir,
                 const std::string& listed) {
  PeerFigures out;
  for (std::size_t i = 0; i < run.bodies.size(); ++i) {
    const fs::path body = dir / ("body-" + std::to_string(i) + ".json");
    std::ofstream(body, std::ios::binary) << run.bodies[i];
    const TimedOutput request = run_timed({"curl", "-sS", "--no-buffer", "-H", "Content-Type: application/json", "-H",
                                           "Authorization: Bearer sk-bench", "-H", std::string(kPeerHeader) + ": 1",
                                           "--data-binary", "@" + body.string(), url});
    if (request.status != 0 || request.out.find("list_dir") == std::string::npos) die("curl's answer differs");
    const TimedOutput command = run_timed(master.command(run.lines[i]));
    if (command.status != 0 || command.out.find(listed) == std::string::npos) die("ssh -S listed something else");
    out.curl.push_back(request.ms);
    out.ssh.push_back(command.ms);
    out.sum.push_back(request.ms + command.ms);
  }
  return out;
}

void append(std::vector<double>& to, const std::vector<double>& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  test_support::Sshd sshd;
  Target target;
  if (!start_with_key(sshd, target)) return 1;
  const OpenSshSetup setup = openssh_setup(target, sshd.dir());
  if (!setup.ok()) return 1;

  test_support::ScratchDir dir("agent-loop-bench");
  const auto data = dir / "data";
  fs::create_directories(data);
  const fs::path folder = dir / "listed";
  const std::string listed = "entry-17.txt";
  for (std::size_t k = 1; k <= kGranted; ++k) {
    const fs::path sub = folder / sub_folder(k);
    fs::create_directories(sub);
    for (int i = 0; i < 40; ++i) std::ofstream(sub / ("entry-" + std::to_string(i) + ".txt")) << i << '\n';
  }
  write_server_catalogue(data, target, Json{{"environment", "dev"}});
  auto model = std::make_shared<Model>(folder.string());
  fake::Provider provider(test_support::HttpServer::Script([model](const test_support::HttpRequest& r) { return (*model)(r); }));
  auto sink = std::make_shared<RunSink>();
  auto api = open_api_with_key(data, sink, target, sshd);
  if (!api) return 1;
  const std::string tab = open_agent_tab(*api, provider.url("/v1"));
  if (!sink->wait_connected(tab)) return 1;
  const auto master = OpenSshMaster::start(target, setup, dir.path());
  if (!master) return 1;

  // The uncounted run gives the first peer round its requests.
  RunFigures last = ours(*api, *sink, *model, tab, folder.string());
  const std::string url = provider.url(model->target());
  std::printf("the agent's line: %s\n", last.lines[0].c_str());
  std::vector<double> our_steps, our_outside, curl_steps, ssh_steps, peer_steps;
  for (int i = 0; i < rounds; ++i) {
    const auto one_peer = [&] {
      const PeerFigures p = peer(last, *master, url, dir.path(), listed);
      append(curl_steps, p.curl);
      append(ssh_steps, p.ssh);
      append(peer_steps, p.sum);
    };
    if (i % 2 == 1) one_peer();
    last = ours(*api, *sink, *model, tab, folder.string());
    append(our_steps, last.steps);
    append(our_outside, last.outside);
    if (i % 2 == 0) one_peer();
  }
  (void)must(*api, "ssh:close", {tab});
  api->shutdown();
  const double ours_ms = median(our_steps), peer_ms = median(peer_steps);
  std::printf("one list_dir step under a grant, %d rounds of %zu\n", rounds, kGranted);
  std::printf("  back end:       median %.2f ms over %zu steps\n", ours_ms, our_steps.size());
  std::printf("  curl:           median %.2f ms\n", median(curl_steps));
  std::printf("  ssh -S:         median %.2f ms\n", median(ssh_steps));
  std::printf("  curl + ssh -S:  median %.2f ms over %zu steps\n", peer_ms, peer_steps.size());
  // The loop's own cost: the step without its command, beside the request
  // alone, which is what a loop that only calls the model would spend.
  std::printf("  back end outside its command: median %.2f ms (10th to 90th percentile %.2f to %.2f), curl %.2f ms\n",
              median(our_outside), percentile(our_outside, 0.1), percentile(our_outside, 0.9), median(curl_steps));
  return 0;
}
