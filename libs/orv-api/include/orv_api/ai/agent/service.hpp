// The AI agent's service: the "aiAgent:" channels, the run list, the start
// checks, limits and gates, the journal of active runs, the status and the
// servers a run may use. Every mutex is held for one short step and never
// together with another; a run's lock may be held while the run list is
// taken, never the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orv_api/ai/agent/probe.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_api/ai/profiles.hpp"
#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_api/once.hpp"
#include "orv_core/json.hpp"
#include "orv_policy/ai.hpp"

namespace orv_api {
class Core;
}
namespace orv_api::ai {
class AiService;
namespace slots {
class ConnSlots;
}
}  // namespace orv_api::ai
namespace orv_api::ssh {
class SshService;
}
namespace orv_api::guard {
class GuardService;
}
namespace orv_ssh::session {
class SshConnection;
}

namespace orv_api::ai::agent {

// A gate's refusal: a rule word and a rendered message.
struct Refusal {
  std::string rule;
  std::string message;
};

using CardHook = std::function<void(std::string_view kind, const Json& payload)>;

// Events leave in the order they were queued, on one thread of their own, so
// that a run's lock never waits on a window or on the card hook.
class Outbox {
 public:
  struct Item {
    std::optional<std::string> window;  // none: every window
    std::string event;
    Json payload;
    std::optional<std::string> hook_kind;
  };
  Outbox(std::function<void(Item&)> deliver);
  ~Outbox();
  void push(Item item);
  // Blocks until every queued item was delivered.
  void drain();
  void stop();

 private:
  void loop();
  std::function<void(Item&)> deliver_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool ended_ = false;  // the thread has delivered its last item
  std::thread thread_;
};

class AgentService : public std::enable_shared_from_this<AgentService> {
  struct Private {};

 public:
  AgentService(Private, std::shared_ptr<AiService> ai, std::shared_ptr<ssh::SshService> ssh,
               std::shared_ptr<guard::GuardService> guard);
  ~AgentService();
  static std::shared_ptr<AgentService> create(std::shared_ptr<AiService> ai, std::shared_ptr<ssh::SshService> ssh,
                                              std::shared_ptr<guard::GuardService> guard);

  const std::shared_ptr<AiService> ai;
  const std::shared_ptr<Core> core;
  const std::shared_ptr<ssh::SshService> ssh;
  const std::shared_ptr<guard::GuardService> guard;
  // The monotonic clock of every run's waits; tests move it on.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  // How long shutdown waits for the runs to end.
  std::chrono::milliseconds shutdown_wait{3000};

  // Nothing for a channel that is not the agent's.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  std::shared_ptr<run::Run> run_of(std::string_view run_id) const;
  std::vector<std::shared_ptr<run::Run>> runs_copy() const;
  void set_slots(std::shared_ptr<slots::ConnSlots> value) { slots_.set(std::move(value)); }
  void set_card_hook(CardHook hook) { card_hook_.set(std::move(hook)); }
  void set_stop_hook(std::function<void()> hook) { stop_hook_.set(std::move(hook)); }
  std::shared_ptr<slots::ConnSlots> slots() const;

  // ---- Settings, limits, gates ----
  Json agent_settings() const;
  bool allow_session_approval_setting() const;
  Limits limits() const;
  std::optional<Refusal> global_block() const;
  std::optional<Refusal> global_block_quiet() const { return global_block(); }
  std::optional<Refusal> server_block(const orv_ssh::session::SshConnection* conn, const Json& entry) const;
  bool allow_write() const;
  std::vector<std::string> extra_sensitive() const;
  // Whether the server behind this connection has the timeout program,
  // probed once per connection.
  bool remote_has_timeout(const std::string& session_id,
                          const std::shared_ptr<orv_ssh::session::SshConnection>& conn);
  void stop_forbidden();
  void on_policy_reload();
  std::optional<std::string> tool_mode(const profiles::ProfileData& profile) const;

  // ---- Start, status, servers ----
  Json start(std::string_view window, const Json& request);
  Json status() const;
  void emit_state();
  Json servers() const;
  run::Srv make_srv(std::size_t position, std::string_view session_id, const Json* entry) const;
  Json add_server(std::string_view run_id, std::string_view session_id);
  Json probe(std::string_view profile_id);

  // ---- Journal, end, stop ----
  std::filesystem::path journal_path() const;
  std::vector<Json> journal_read() const;
  void journal_write(const std::vector<Json>& list) const;
  void journal_add(std::string_view run_id, std::int64_t started_at);
  static bool journal_remove(std::vector<Json>& list, std::string_view run_id);
  void run_ended(const run::Run& run);
  void stop_all();
  void shutdown();

  // Events of runs and of the service leave through here, in order.
  void send(Outbox::Item item) { outbox_.push(std::move(item)); }
  // Waits until every queued event reached the window.
  void drain_events() { outbox_.drain(); }

 private:
  Reply dispatch(std::string_view window, std::string_view channel, const Args& args);
  Json launch(run::RunArgs args, bool preview_notice, std::size_t goal_chars);
  std::optional<Json> probe_cache_entry(const std::string& profile_id) const;
  Json probe_out(const profiles::ProfileData& profile, std::string_view result, const probe::Findings& steps,
                 Clock::time_point start, std::optional<std::pair<std::uint32_t, std::uint32_t>> usage,
                 std::optional<orv_ai::AiError> error);

  OnceSlot<std::function<void()>> stop_hook_;
  OnceSlot<std::shared_ptr<slots::ConnSlots>> slots_;
  OnceSlot<CardHook> card_hook_;
  mutable std::mutex runs_mu_;
  std::vector<std::shared_ptr<run::Run>> runs_;
  bool shut_ = false;  // under runs_mu_: shutdown has let the ended runs go
  mutable std::mutex last_state_mu_;
  std::optional<Json> last_state_;
  mutable std::mutex journal_mu_;
  std::mutex timeout_mu_;
  std::map<std::string, std::pair<const void*, bool>> timeout_cache_;
  std::atomic<bool> latch_{false};
  Outbox outbox_;
};

}  // namespace orv_api::ai::agent
