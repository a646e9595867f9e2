// The agent's tests: a real back end (fixture.hpp) with the agent switched
// on, runs driven by a scripted model port, and readers of the run events.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/guard/service.hpp"
#include "test_support/wait.hpp"

namespace aitest {

namespace agent = orv_api::ai::agent;

// A model whose answers the test scripts: one list of stream events per turn.
// An answer may wait for release(), so that a test can act while the model
// is "thinking"; cancel() ends such a wait.
class ScriptedPort final : public agent::ports::ModelPort {
 public:
  using Events = std::vector<orv_ai::StreamEvent>;
  struct Turn {
    Turn(Events e = {}, bool h = false, std::optional<orv_ai::AiError> f = std::nullopt)
        : events(std::move(e)), hold(h), fail(std::move(f)) {}
    Events events;
    bool hold = false;
    std::optional<orv_ai::AiError> fail;
  };

  void push(Turn turn) {
    std::lock_guard lock(mu_);
    turns_.push_back(std::move(turn));
  }
  void say(std::string text) { push({{orv_ai::event::Text{std::move(text)}}}); }
  void call(std::string id, std::string name, Json args) {
    push({{orv_ai::ToolCall{std::move(id), std::move(name), std::move(args), std::nullopt}}});
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  std::expected<void, orv_ai::AiError> turn(const orv_ai::ChatRequest& request,
                                            const agent::ports::EventFn& on_event) override {
    Turn next;
    {
      std::unique_lock lock(mu_);
      requests_.push_back(request);
      if (cancelled_) return {};
      if (turns_.empty()) {
        next.events = {orv_ai::event::Text{"nothing more"}};
      } else {
        next = std::move(turns_.front());
        turns_.pop_front();
      }
      if (next.hold) {
        cv_.wait(lock, [&] { return released_ || cancelled_; });
        released_ = false;
      }
    }
    if (next.fail) return std::unexpected(*next.fail);
    for (auto& e : next.events) on_event(std::move(e));
    return {};
  }
  void cancel() override {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }
  std::vector<orv_ai::ChatRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Turn> turns_;
  std::vector<orv_ai::ChatRequest> requests_;
  bool released_ = false;
  bool cancelled_ = false;
};

class AgentApi : public AiApi {
 protected:
  void open_agent(Json agent = Json::object(), Json extra_ai = Json::object()) {
    agent["enabled"] = true;
    Json ai{{"enabled", true}, {"agent", agent}};
    for (auto& [k, v] : extra_ai.items()) ai[k] = v;
    open(Json{{"ui", {{"language", "en"}}}, {"ai", ai}});
  }
  agent::AgentService& svc() { return *api->agent(); }

  // A run over one made-up server, driven on its own thread.
  std::shared_ptr<agent::run::Run> drive(std::shared_ptr<ScriptedPort> port, bool text_mode = false,
                                         agent::Limits limits = {},
                                         std::shared_ptr<agent::AgentService> service = nullptr) {
    agent::run::RunArgs args;
    args.service = service ? std::move(service) : api->agent();
    args.window = "main";
    args.goal = "check the disk";
    agent::run::Srv s1;
    s1.alias = "s1";
    s1.session_id = "sess-1";
    s1.name = "web";
    s1.grade = "dev";
    args.servers = {s1};
    args.read_only = true;
    args.limits = limits;
    args.port = std::move(port);
    args.text_mode = text_mode;
    args.identity = {"p1", "openai", "m", "127.0.0.1"};
    auto run = agent::run::Run::create(std::move(args));
    spawn(run);
    return run;
  }
  // Drives a run on its own thread until it ends; the test's end stops it.
  void spawn(const std::shared_ptr<agent::run::Run>& run) {
    driven_.push_back(run);
    threads_.emplace_back([run] { run->drive(); });
  }
  bool ended(const std::shared_ptr<agent::run::Run>& run) {
    return test_support::eventually([&] { return run->is_ended(); }, std::chrono::seconds(20));
  }
  std::string end_reason(const std::shared_ptr<agent::run::Run>& run) {
    return ended(run) ? run->snapshot().value("endReason", std::string()) : "not ended";
  }
  bool paused(const std::shared_ptr<agent::run::Run>& run, std::string_view kind) {
    return test_support::eventually([&] { return run->snapshot().value("pause", std::string()) == kind; },
                                    std::chrono::seconds(20));
  }
  // The run's events in order, once every queued one reached the window.
  std::vector<Json> events(const std::shared_ptr<agent::run::Run>& run, std::string_view kind = {}) {
    run->service->drain_events();
    std::vector<Json> out;
    for (auto& e : sink->named("aiAgent:event")) {
      const Json& p = e.args.at(0);
      if (p["runId"] == run->id && (kind.empty() || p["kind"] == kind)) out.push_back(p);
    }
    return out;
  }
  // Whether the run's command output came to hold `text` within 20 s.
  bool streamed(const std::shared_ptr<agent::run::Run>& run, std::string_view text) {
    return test_support::eventually(
        [&] {
          for (auto& e : events(run, "execOutput")) {
            if (e["text"].get<std::string>().find(text) != std::string::npos) return true;
          }
          return false;
        },
        std::chrono::seconds(20));
  }
  void TearDown() override {
    if (api) api->shutdown();
    for (auto& r : driven_) r->request_stop("appClosing");
    for (auto& t : threads_) t.join();
    AiApi::TearDown();
  }
  std::vector<std::shared_ptr<agent::run::Run>> driven_;
  std::vector<std::thread> threads_;
};

}  // namespace aitest
