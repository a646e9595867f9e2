// The MCP service: the paired clients, the live MCP connections, the pairing
// book and the hand-offs between the user's decisions and the bridges that
// wait for them. Its state sits behind one lock; events that carry the
// state's sequence number are sent while it is held, so their numbers follow
// the order of the changes. Always owned by a shared_ptr.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/ai/agent/executor.hpp"
#include "orv_api/args.hpp"
#include "orv_api/core.hpp"
#include "orv_api/mcp/cli.hpp"
#include "orv_api/mcp/inbox.hpp"
#include "orv_api/mcp/limits.hpp"
#include "orv_api/mcp/pairing.hpp"
#include "orv_api/mcp/registry.hpp"
#include "orv_api/mcp/scope.hpp"
#include "orv_api/mcp/settings.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_core/pool.hpp"
#include "orv_core/secret.hpp"
#include "orv_mcp/backend.hpp"
#include "orv_mcp/listener.hpp"

namespace orv_api::ai::agent {
class AgentService;
}

namespace orv_api::mcp::host {
class McpToolHost;
}

namespace orv_api::mcp {

using Json = orv_core::Json;

// One live MCP connection, from its session's opening to its closing.
struct Conn {
  std::string lang;  // the prompt language's code at the opening
  std::string client_id;
  scope::Aliases aliases;
  std::uint64_t opened_at = 0;  // Unix milliseconds
  // Set by the service when it closes the connection itself.
  std::optional<std::string> end_reason;
  std::uint32_t requests = 0;
  std::uint32_t approved = 0;
  std::uint32_t denied = 0;
  // The aliases whose command output this connection received.
  std::vector<std::string> output_from;
  bool received_sensitive = false;
};

// An allowed pairing waiting for its bridge: the secret is handed out once.
struct PairOut {
  std::string client_id;
  std::optional<orv_core::SecretString> secret;
  std::int64_t expires_at = 0;  // seconds since 1970
};

struct State {
  pairing::Pairing pairing;
  // Cards, the pairing request the windows show and the event counter.
  inbox::Inbox inbox;
  limits::Limits limits;
  std::map<std::string, Conn> conns;
  std::map<std::string, orv_core::SecretString> rotations;
  std::map<std::string, PairOut> pair_out;
  std::set<std::string> pair_waits;  // pair ids a bridge waits on
  std::set<std::string> new_location;
  std::map<std::string, std::int64_t> notice_days;
  std::set<std::string> paused;  // sessions kept from MCP clients
  std::map<std::string, std::uint64_t> calls;  // admitted tool calls per client
  // Per refusal word: when it was last audited and the refusals since.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> auth_fail;
};

// Why MCP may not run: the reason word and its message.
struct Block {
  std::string reason;
  std::string message;
};

// The bridge program shipped beside the main program.
struct BridgeSource {
  std::filesystem::path path;
  std::optional<orv_mcp::backend::Digest> sha256;
};

// The file "varnhelm-mcp" beside `exe` when it is a regular file.
std::optional<BridgeSource> bridge_source_beside(const std::filesystem::path& exe);
// The same beside the running program.
std::optional<BridgeSource> shipped_bridge_source();

// Why something failed: a code word and its message.
struct Problem {
  std::string code;
  std::string message;
};

class McpService : public std::enable_shared_from_this<McpService> {
 public:
  // (title, body, tag) in place of the desktop notification.
  using NotifyHook = std::function<void(std::string_view, std::string_view, std::string_view)>;

  // `ssh` may be empty: no terminal sessions are then offered.
  static std::shared_ptr<McpService> create(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh);
  McpService(const McpService&) = delete;
  McpService& operator=(const McpService&) = delete;
  ~McpService();

  const std::shared_ptr<Core>& core() const { return core_; }
  registry::Registry& registry() { return *registry_; }

  // The fixed clock when one is set (not 0), else the system clock; Unix ms.
  std::uint64_t now_ms() const;
  void set_clock(std::uint64_t ms) { clock_.store(ms); }
  void set_notify_hook(NotifyHook hook);

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  // Only with lock() held.
  State& state() { return state_; }

  // ---- Events (callers hold the state lock) -------------------------------
  void emit_ev(State& st, Json payload);
  void notice(State& st, std::string_view kind, const std::optional<std::string>& client_id,
              std::string message);
  void pair_closed(State& st, const std::string& pair_id, std::string_view reason);
  Json client_json(const State& st, const registry::Client& client);
  Json clients_for(const State& st);
  void emit_clients(State& st);
  // {"type": "inbox", "snapshot"} with the snapshot numbered as the event.
  void emit_inbox(State& st);
  // Without the state lock: "mcp:state" when the status changed.
  void emit_state();
  Json status();

  // ---- Settings and policy -------------------------------------------------
  Json ai_settings() const;
  Json mcp_settings() const;
  bool user_enabled() const;
  // The MCP view of the administrator policy.
  Json policy_info() const;
  std::optional<Block> block() const;
  // The same with the policy view the caller holds already.
  std::optional<Block> block(const Json& policy) const;
  bool client_allowed_by_policy(std::string_view kind) const;
  std::size_t max_clients() const;
  bool latched() const { return latched_.load(); }

  // ---- Records and notifications ------------------------------------------
  void audit(orv_core::audit::Level level, std::string_view event, Json detail) const;
  void os_notify(std::string_view title, std::string_view body, std::string_view tag);
  void auth_fail_audit(std::string_view word);

  // ---- What the back end asks ----------------------------------------------
  std::vector<orv_mcp::backend::Digest> expected_for_backend();
  orv_mcp::backend::PairStart pair_start(const orv_mcp::backend::Hello& hello,
                                         const orv_mcp::backend::PeerInfo& peer);
  // Every open terminal session, in the order of the session list.
  std::vector<scope::ServerInfo> all_servers();
  // {"servers": [rows]} for one session's client and connection.
  Json servers_for(const orv_mcp::backend::SessionCtx& session);
  // The same for a client's scope and a policy view the caller holds already.
  Json servers_for(const orv_mcp::backend::SessionCtx& session, const scope::Scope& scope, const Json& policy);
  // A server's effective AI notes with its vault secrets and the usual
  // secret shapes masked; nothing when it has no notes.
  std::optional<std::string> masked_ai_notes(std::string_view server_id, std::string_view lang) const;
  std::vector<orv_mcp::backend::ToolDef> tools_for(const std::string& client_id);
  orv_mcp::backend::ToolReply handle_call(const orv_mcp::backend::SessionCtx& session, const std::string& name,
                                          const Json& arguments, const orv_mcp::backend::CallCx& call);
  // Counts the pipeline's outcome against the limits and the connection and
  // builds the AI tool's answer.
  orv_mcp::backend::ToolReply finish_call(const orv_mcp::backend::SessionCtx& session, std::string_view tool,
                                          const host::McpToolHost& call_host,
                                          ai::agent::executor::ToolOutcome outcome);
  // Audits "mcp.tool.rejected" and gives the refusal text with the error flag.
  orv_mcp::backend::ToolReply reject_reply(const orv_mcp::backend::SessionCtx& session, std::string_view tool,
                                           std::string_view reason,
                                           std::optional<std::string_view> sentence = std::nullopt);
  // Runs a job that may block for long on the tool-call pool.
  bool spawn_call(std::function<void()> job) { return calls_.spawn(std::move(job)); }

  // Wakes the tool calls waiting for a card's decision.
  void decision_signal();
  std::uint32_t decision_count() const { return decisions_.load(); }
  // Until the count differs from `seen` or `most` has passed.
  void wait_decision_change(std::uint32_t seen, std::chrono::milliseconds most);

  // The agent's guard, slots and services that run the approved commands;
  // set once after both services exist. Without it no call runs.
  void set_agent(std::weak_ptr<ai::agent::AgentService> agent);
  std::shared_ptr<ai::agent::AgentService> agent() const;

  // The built-in agent's card events ("proposal", "decision", "execStart",
  // "ended") mirrored into the inbox.
  void builtin_event(std::string_view kind, const Json& payload);

  // ---- Answers to cards ----------------------------------------------------------
  void card_shown(const std::string& request_id, bool visible);
  Json deny(const std::string& request_id, const Json& note);
  Json approve(const Json& request);
  // Checks and screens the edited command, lets the waiting call show it
  // under the same card and answers the new document.
  Json decide_edit(const Json& request);
  Json continue_connection(const std::string& connection_id);

  // ---- Pairing with a code -------------------------------------------------
  Json pair_submit_code(const std::string& pair_id, std::string_view typed);
  Json pair_allow(const Json& request);
  void pair_deny(const std::string& pair_id);

  // ---- Clients -----------------------------------------------------------------
  Json set_scope(const std::string& id, const Json& scope);
  void stop_client(const std::string& id);
  // `reason`: "user", "revokeAll" or "tabEnded".
  void revoke(const std::string& id, std::string_view reason);
  void revoke_all();

  // ---- AI command-line tools ---------------------------------------------------
  // One detection record a tool kind; a changed fault is audited once.
  Json cli_detect();
  // Stores or, without a string, clears the user's path for one kind.
  std::expected<Json, ApiError> cli_set_path(std::string_view kind, const Json& path);

  // ---- Policy ------------------------------------------------------------------
  // Reconciles, takes away the cards the policy now forbids and closes the
  // connections of the clients it no longer admits.
  void on_policy_reload();

  // ---- Listener ---------------------------------------------------------------
  // Starts or stops the listener to match block(), then sends the status.
  void reconcile();
  std::optional<std::string> endpoint() const;
  void set_bridge_source(std::optional<BridgeSource> source);
  // Copies the bridge program; the failure's message otherwise.
  std::optional<std::string> install_bridge();
  // Closes the client's live connections while a listener runs.
  void close_client(const std::string& id);
  // Adjusts the options before each start (tests).
  void set_options_hook(std::function<void(orv_mcp::listener::ListenerOptions&)> hook);

  // ---- Channels ----------------------------------------------------------------
  // The "mcp:" channels this service answers; nothing for the others.
  std::optional<Reply> call(std::string_view label, std::string_view channel, const Args& args);
  void stop_all();

  void shutdown();

 private:
  McpService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh);

  const std::shared_ptr<Core> core_;
  const std::shared_ptr<ssh::SshService> ssh_;
  std::atomic<std::uint64_t> clock_{0};
  std::unique_ptr<registry::Registry> registry_;
  orv_core::BlockingPool calls_{"mcp-call"};

  std::mutex mu_;
  State state_;

  std::atomic<std::uint32_t> decisions_{0};
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  mutable std::mutex agent_mu_;
  std::weak_ptr<ai::agent::AgentService> agent_;

  std::mutex last_mu_;
  std::optional<Json> last_status_;

  std::mutex hook_mu_;
  NotifyHook notify_hook_;

  std::atomic<bool> latched_{false};
  std::mutex off_note_mu_;
  std::optional<std::filesystem::path> off_note_;  // the note written, while it stands

  // The "ai" section changed in one load-change-save cycle, then announced.
  std::expected<void, ApiError> update_ai(const std::function<void(Json&)>& change);
  void start_listener();
  void stop_listener(std::string_view reason);
  // Keeps the note beside the socket that tells a bridge the policy turned
  // MCP off, while it does.
  void note_policy_off(bool off);
  Json set_enabled(bool on);
  Json rename(const std::string& id, const std::string& name);
  void after_revoke(const std::vector<std::string>& ids, std::string_view reason);
  // A new secret for the bridge to fetch at its next handshake.
  Json rotate(const std::string& id);

  std::mutex reconcile_mu_;  // one reconcile at a time
  mutable std::mutex listener_mu_;
  std::optional<orv_mcp::listener::ListenerHandle> listener_;
  std::mutex failure_mu_;
  std::optional<Problem> listen_failure_;
  std::mutex source_mu_;
  std::optional<BridgeSource> bridge_source_;
  std::mutex problem_mu_;
  std::optional<Problem> bridge_problem_;
  std::mutex search_mu_;
  cli::Search search_ = cli::Search::from_env();
  std::mutex faults_mu_;
  std::map<std::string, std::string> cli_faults_;  // kind -> fault signature
  std::mutex options_mu_;
  std::function<void(orv_mcp::listener::ListenerOptions&)> options_hook_;
};

}  // namespace orv_api::mcp
