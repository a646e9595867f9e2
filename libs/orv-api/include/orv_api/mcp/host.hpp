// The tool host of one MCP tool call: what the agent's tool pipeline asks of
// whoever made the call, answered from the MCP service, the terminal's SSH
// connection, the guard and the approvals inbox. One host lives from the
// call's admission to its answer; dropping it takes a card still waiting
// out of the inbox and gives back the client's pending place.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_api/ai/agent/executor.hpp"
#include "orv_api/mcp/registry.hpp"
#include "orv_api/mcp/scope.hpp"
#include "orv_mcp/backend.hpp"
#include "orv_mcp/cancel.hpp"

namespace orv_api::mcp {
class McpService;
struct State;
}

namespace orv_api::mcp::host {

namespace ex = ai::agent::executor;
using orv_core::Json;

// "c-" and the first four characters after every leading "c-".
std::string short_id(std::string_view client_id);

// Why the call must stop now: "stopAll", the connection's close reason,
// "revoked", "clientGone" for a request cancelled because the agent's
// connection ended (`session_end` fired), "userStop" for another cancelled
// request, or "policy"; nothing otherwise.
std::optional<std::string> stop_check(McpService& service, const orv_mcp::backend::SessionCtx& session,
                                      const orv_mcp::CancelToken& cancel, const orv_mcp::CancelToken& session_end);

// The time-out, output limit and approval wait the MCP policy allows.
ex::HostLimits limits_from(const Json& policy);

// "r-" and 12 random lowercase hexadecimal characters.
std::string new_card_id();

// The tab's catalogue server id, or none for a session opened without one.
std::optional<std::string> catalogue_id(const ex::ExecServer& server);

// The guard check of a command an MCP client asks to run on a tab; its ticket
// binds the tab's session, its catalogue server and the command.
guard::GuardRequest guard_request(const ex::ExecServer& server, std::string_view command, std::string actor_label,
                                  std::string_view connection_id, std::string_view call_id);

// What the call's answer is built from once the pipeline ends.
struct CallState {
  std::optional<std::string> card_id;
  std::optional<std::string> request_id;
  std::optional<std::string> command_sha;
  std::optional<std::string> alias;
  std::optional<std::string> refusal;  // "tooManyPending" or "repeatRefused"
  std::optional<std::string> close_reason;
  // The stop reason that kept an approved command from starting.
  std::optional<std::string> stopped_before_start;
  std::shared_ptr<std::atomic<bool>> exec_done;
  bool pending_reserved = false;
  bool edited = false;
};

class McpToolHost final : public ex::ToolHost {
 public:
  McpToolHost(std::shared_ptr<McpService> service, registry::Client client, orv_mcp::backend::SessionCtx session,
              scope::Scope scope, orv_mcp::CancelToken cancel, orv_mcp::CancelToken session_end);
  McpToolHost(const McpToolHost&) = delete;
  McpToolHost& operator=(const McpToolHost&) = delete;
  ~McpToolHost() override;

  CallState call_state() const;

  std::expected<ex::ExecServer, ex::Rejection> server(std::string_view alias) override;
  std::expected<ai::slots::SlotGuard, std::string> slot(const ex::ExecServer& server) override;
  guard::GuardDecision guard_check(const ex::ExecServer& server, std::string_view command,
                                   std::string_view call_id) override;
  void guard_discard(const std::string& check_id) override;
  void present(const ex::Proposal& proposal) override;
  ex::Decision wait_decision(std::chrono::milliseconds wait) override;
  void close_card(std::string_view call_id, std::string_view state) override;
  std::expected<void, std::string> consume(const std::string& check_id, const ex::ExecServer& server,
                                           std::string_view command) override;
  std::shared_ptr<orv_ssh::session::SshConnection> connection(const ex::ExecServer& server) override;
  bool has_timeout(const ex::ExecServer& server,
                   const std::shared_ptr<orv_ssh::session::SshConnection>& connection) override;
  ex::HostLimits limits() override;
  ex::SensitivePolicy policy_sensitive() override;
  std::vector<orv_core::SecretString> vault_secrets(const ex::ExecServer& server) override;
  void exec_started(std::string_view call_id, std::stop_source stop) override;
  void exec_ended(std::string_view call_id) override;
  std::optional<std::string> stopped() override;
  void exec_chunk(std::string_view call_id, bool is_stderr, std::string_view bytes) override;
  void event(std::string_view name, const Json& payload) override;
  void audit(orv_core::audit::Level level, std::string_view name, const ex::ExecServer& server,
             Json fields) override;
  std::string envelope_id() override;
  orv_ai::Lang lang() override;

  // The card document; the caller holds the service state lock.
  Json proposal_json(State& st, const ex::Proposal& proposal, const std::string& card_id, std::uint64_t expires_at,
                     bool waiting_previous) const;

 private:
  // With the state lock held: first in the queue carries the top mark.
  void emit_closed(State& st, const std::string& card_id, std::string_view reason);

  const std::shared_ptr<McpService> service_;
  const registry::Client client_;
  const orv_mcp::backend::SessionCtx session_;
  const scope::Scope scope_;
  const orv_mcp::CancelToken cancel_;
  const orv_mcp::CancelToken session_end_;  // fired: the agent's connection is gone, not just this call
  mutable std::mutex mu_;  // the call lock; taken inside the state lock, never around it
  CallState call_;
};

}  // namespace orv_api::mcp::host
