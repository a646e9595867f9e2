// One agent run: its fixed identity, its state behind one lock and one wake
// signal, its events, snapshot and budget, and the steps from its first model
// turn to its end. The state lock is held only for short steps, never while
// the model, the guard, a slot or a command is waited on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <tuple>
#include <variant>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv_ai/lang.hpp"
#include "orv_ai/types.hpp"
#include "orv_api/ai/agent/ports.hpp"
#include "orv_api/guard/decision.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_core/secret.hpp"

namespace orv_api::ai::agent {

class AgentService;
using orv_core::Json;
using Clock = std::chrono::steady_clock;

struct Limits {
  std::uint64_t max_steps = 20;
  std::uint64_t max_minutes = 30;
  std::uint64_t usage_limit = 200000;
  std::uint64_t command_timeout_sec = 60;
  std::uint64_t output_limit_kb = 16;
  std::uint64_t max_servers = 3;

  Json to_json() const;
};

// Whole milliseconds of a duration, 0 when negative.
std::uint64_t whole_ms(Clock::duration d);
// Wall-clock milliseconds since 1970, 0 before.
std::int64_t now_ms();

}  // namespace orv_api::ai::agent

namespace orv_api::ai::agent::run {

struct Srv {
  std::string alias;
  std::string session_id;
  std::string name;
  std::string grade;
  std::optional<std::string> server_id;
  std::optional<std::string> os_name;
  std::optional<std::string> ai_notes;
  std::optional<std::pair<std::string, std::string>> disabled;  // rule, message

  Json to_json() const;
};

struct Raw {
  std::string tool_call_id;
  std::string out;
  std::string err;
  bool truncated = false;
};

// The user's answer on a card.
struct Decision {
  enum class Kind { Approve, Deny, Reject };
  Kind kind = Kind::Deny;
  // Approve: a grant request, holding its scope folder or none.
  std::optional<std::optional<std::string>> grant;
  std::optional<std::string> note;  // Deny
  std::string text;                 // Reject: the result for the model
};

struct Pending {
  std::optional<Decision> decision;
  std::string tool_call_id;
  std::string tool;
  std::string command;
  std::string digest;
  std::string check_id;
  std::optional<std::string> script;
  Json card;
  std::string kind;
  std::size_t server_index = 0;
  bool needs_human = false;
  bool sensitive_allowable = false;
  bool grant_offered = false;
  bool edited = false;
};

struct Grant {
  std::string id;
  std::string server;
  std::string tool;
  std::optional<std::string> scope;
  Clock::time_point expiry;
  std::uint64_t expires_at = 0;
  std::uint32_t uses_left = 50;

  Json to_json(const Json& server_json) const;
};

struct Question {
  std::string id;
  std::string text;
  std::vector<std::string> choices;
};

struct St {
  std::optional<Pending> card;
  std::vector<Srv> servers;
  std::vector<Json> timeline;
  std::vector<std::string> notes;
  std::vector<Grant> grants;
  std::deque<Raw> raw;
  std::vector<std::string> flagged;
  std::vector<orv_core::SecretString> secrets;
  std::optional<Question> question;
  std::optional<std::string> answer;
  std::optional<std::string> resume_word;
  Clock::duration paused_total{};
  std::string state = "planning";
  std::map<std::string, std::uint32_t> repeats;
  std::map<std::string, std::tuple<std::string, std::string, std::uint64_t>> recent;
  std::uint64_t seq = 0;
  std::optional<std::string> pause;
  std::optional<std::string> end_reason;
  std::uint64_t step_limit = 0;
  std::uint64_t steps = 0;
  std::uint64_t usage_in = 0;
  std::uint64_t usage_out = 0;
  std::optional<std::string> stop;
  std::uint64_t grant_seq = 0;
  std::uint64_t raw_bytes = 0;
  std::uint64_t execs = 0, approved = 0, denied = 0, edited = 0, blocked = 0;
  // Ends the command running now; a stop request fires it.
  std::function<void()> exec_stop_fire;
  std::uint32_t failure_streak = 0;
  bool usage_estimated = false;
  bool injection_seen = false;
};

// A tool call's outcome: a result for the model, or the end of the run.
struct ToolRes {
  bool end = false;
  std::string reason;  // end only
  std::string text;
  bool is_error = false;

  static ToolRes result(std::string text, bool is_error) { return {false, {}, std::move(text), is_error}; }
  // An end carries no text: what the model was sent is not the user's summary.
  static ToolRes finish(std::string reason) { return {true, std::move(reason), {}, false}; }
};

struct Identity {
  std::string profile_id;
  std::string provider;
  std::string model;
  std::string endpoint_host;
};

using Entry = std::pair<std::uint64_t, orv_ai::Message>;
using History = std::vector<Entry>;

struct TurnResult {
  std::string text;
  // Calls and bad calls, in order.
  std::vector<std::variant<orv_ai::ToolCall, orv_ai::ToolArgsInvalid>> items;
  std::optional<orv_ai::AiError> stream_error;
  std::optional<Json> raw;
};

struct RunArgs {
  std::shared_ptr<AgentService> service;
  std::string window;
  std::string goal;
  std::vector<Srv> servers;
  bool read_only = true;
  Limits limits;
  std::shared_ptr<ports::ModelPort> port;
  bool text_mode = false;
  Identity identity;
  std::vector<orv_core::SecretString> secrets;
  bool parallel_off = false;
  orv_ai::Lang lang = orv_ai::Lang::en();
};

// The pause kinds and the one word that continues each.
std::optional<std::string_view> continue_word(std::string_view pause);

class Run : public std::enable_shared_from_this<Run> {
  struct Private {};

 public:
  Run(Private, RunArgs args);
  static std::shared_ptr<Run> create(RunArgs args);

  const orv_ai::Lang lang;
  const std::string id;
  const std::string window;
  const std::string goal;
  const Identity identity;
  const std::string short_id;
  const Clock::time_point started;
  const std::shared_ptr<AgentService> service;
  const std::shared_ptr<ports::ModelPort> port;
  const Limits limits;
  const std::int64_t started_at;
  const bool text_mode;
  const bool read_only;
  const bool parallel_off;

  mutable std::mutex st_mu;
  St st;
  std::condition_variable wake;
  std::atomic<std::uint64_t> turns{0};
  std::atomic<bool> ended{false};

  // ---- Loop (engine.cpp) ----
  std::pair<std::string, std::optional<std::string>> main_loop();
  void drive();
  TurnResult model_turn(const History& history, std::optional<orv_ai::AiError>& failed);
  ToolRes call_tool(const std::string& call_id, const std::string& tool, const Json& args, bool repaired);
  ToolRes ask_user(const std::string& call_id, const Json& args);
  ToolRes command_tool(const std::string& call_id, const std::string& tool, const Json& args, bool repaired);
  guard::GuardDecision guard_check(const Srv& server, const std::string& command, const std::string& call_id) const;
  Json build_proposal(const std::string& call_id, const std::string& tool, const Srv& server, std::string_view kind,
                      const std::string& command, const std::optional<std::string>& script,
                      const std::optional<std::string>& original, const Json& args,
                      const guard::GuardDecision& decision, bool repaired, bool sensitive, bool sensitive_allowable,
                      const std::optional<std::string>& path) const;
  std::optional<std::string> matching_grant(const Json& card, const std::string& tool, const std::string& alias,
                                            const std::optional<std::string>& path,
                                            const guard::GuardDecision& decision);
  // Executes the open card's command; nothing when there was no card or its
  // ticket could not be redeemed.
  std::optional<ToolRes> run_approved(const std::string& call_id, const std::string& tool, const Srv& server);
  void note_output(const std::string& alias, std::string_view text);
  void disable_server(St& s, std::string_view alias, std::string_view rule, std::string message);
  void refresh_servers();

  // ---- State (run.cpp) ----
  void set_state(St& s, std::string_view state, std::optional<std::string_view> pause = std::nullopt,
                 std::optional<std::string> message = std::nullopt);
  std::optional<std::string> pause_for(std::string_view kind, std::optional<std::string> message,
                                       std::string_view word);
  bool provider_pause(const orv_ai::AiError& error);
  void request_stop(std::string_view reason);
  std::optional<std::string> stopped() const;
  bool is_ended() const { return ended.load(); }
  static std::optional<Json> live(bool ended, bool stopping);
  std::optional<Json> live_check() const;
  void finish_run(std::string reason, std::optional<std::string> summary);
  Clock::time_point now() const;

  // ---- Events (run.cpp) ----
  void emit(St& s, std::string_view kind, Json payload);
  void emit_budget(St& s);
  Json budget_json(const St& s) const;
  Json snapshot() const;
  void audit(orv_core::audit::Level level, std::string_view event, const Srv* server, Json detail) const;
  // `detail` with the command as the guard's own records hold it: masked, or
  // left out when the policy keeps only digests.
  Json with_command(std::string_view command, Json detail) const;
  std::string mask(std::string_view text) const;
  void keep_raw(St& s, Raw raw) const;
  static const Raw* raw_of(const St& s, std::string_view tool_call_id);

  // ---- Cards and grants (run.cpp) ----
  void close_card();
  ToolRes reject(const std::string& call_id, const std::string& tool, std::string_view reason,
                 std::string_view message, std::optional<std::pair<std::string, std::string>> rule = std::nullopt);

  // ---- The user's operations (api.cpp) ----
  Json api_approve(const std::string& call_id, const std::string& digest, const std::string& check_id,
                   bool allow_sensitive, std::optional<std::optional<std::string>> grant);
  Json api_deny(const std::string& call_id, std::optional<std::string> note);
  Json api_edit(const std::string& call_id, const std::string& command);
  void api_handoff(const std::string& call_id, const std::string& action);
  Json api_answer(const std::string& call_id, const std::string& answer);
  Json api_interject(const std::string& message);
  Json api_continue(const std::string& word);
  Json api_revoke_grant(const std::string& grant_id);
  Json raw(const std::string& call_id) const;
};

// "[earlier output omitted: ...]" for an old tool output.
std::string old_output_note(const orv_ai::Lang& lang, std::string_view text);
std::uint64_t line_count(std::string_view text);
// The history as sent: old tool outputs replaced, within 256 KiB when it can.
std::vector<orv_ai::Message> trimmed(const History& history, const orv_ai::Lang& lang);

}  // namespace orv_api::ai::agent::run
