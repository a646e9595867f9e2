// One tool call of an external AI tool through the agent's tool pipeline:
// checked and prepared, screened by the guard, shown as an approval card,
// and, once approved with matching digests and its guard ticket consumed,
// run on the SSH connection a terminal tab already holds; the output is
// shaped for the model. Everything that depends on who asked is reached
// through ToolHost, so the pipeline holds no service. Fails closed: any
// guard, ticket, digest or slot problem ends the call before anything runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_ai/lang.hpp"
#include "orv_ai/types.hpp"
#include "orv_api/ai/agent/prepare.hpp"
#include "orv_api/ai/slots.hpp"
#include "orv_api/guard/decision.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_core/secret.hpp"

namespace orv_ssh::session {
class SshConnection;
}

namespace orv_api::ai::agent::executor {

using orv_core::Json;
using prepare::Rejection;

struct ToolCall {
  std::string id;
  std::string name;
  Json args;
};

struct ExecServer {
  std::string alias;       // as the call named it ("s1")
  std::string session_id;  // whose connection runs the command
  std::string server_id;   // catalogue id
  std::string name;
  std::string grade;
};

struct HostLimits {
  std::uint64_t timeout_sec = 0;
  std::uint64_t output_limit_kb = 0;
  std::chrono::milliseconds approval_wait{0};
};

struct SensitivePolicy {
  std::vector<std::string> extra_patterns;
  bool deny = false;
};

struct Proposal {
  std::string tool_call_id;
  std::string tool;
  ExecServer server;
  std::string command;         // shown on the card
  std::string command_sha256;
  std::string script_sha256;   // of the script, else of the command
  guard::GuardDecision guard;  // on `command`
  std::optional<std::string> script;
  std::optional<std::string> path;
  std::optional<std::string> original_command;  // set by the host when an edit replaces the card
  Json args;
  std::string kind;  // "read" or "write"
  std::uint64_t timeout_sec = 0;
  std::uint64_t output_limit_kb = 0;
  bool sensitive = false;
  bool sensitive_allowable = false;
};

namespace decision {
struct Approve {
  std::string command_sha256;  // what the user saw and approved
  std::string script_sha256;
};
struct Deny {
  std::optional<std::string> note;
};
struct Edit {
  Proposal proposal;  // already checked, prepared and guarded by the host
};
struct Cancel {};
struct Expire {};
struct Stop {};
}  // namespace decision
using Decision = std::variant<decision::Approve, decision::Deny, decision::Edit, decision::Cancel, decision::Expire,
                              decision::Stop>;

namespace outcome {
struct Refused {
  Rejection rejection;
};
struct Blocked {
  Rejection rejection;  // code "guardBlock"
  std::string rule_id;
  std::string rule_name;
};
struct Denied {
  std::optional<std::string> note;
};
struct Expired {};
struct Cancelled {};
struct Stopped {
  std::string reason;
};
struct Ran {
  std::optional<std::int64_t> exit_code;
  std::string sha256;  // of `text`
  std::uint64_t duration_ms = 0;
  std::size_t bytes = 0;  // of `text`
  std::size_t masked = 0;
  bool timed_out = false;
  bool cancelled = false;
  bool withheld = false;
  std::string text;  // the shaped output
  bool error = false;
};
}  // namespace outcome
using ToolOutcome = std::variant<outcome::Refused, outcome::Blocked, outcome::Denied, outcome::Expired,
                                 outcome::Cancelled, outcome::Stopped, outcome::Ran>;

class ToolHost {
 public:
  virtual ~ToolHost() = default;

  virtual std::expected<ExecServer, Rejection> server(std::string_view alias) = 0;
  // Waits for the session's connection slot; a stop reason when it gives up.
  virtual std::expected<slots::SlotGuard, std::string> slot(const ExecServer& server) = 0;
  virtual guard::GuardDecision guard_check(const ExecServer& server, std::string_view command,
                                           std::string_view call_id) = 0;
  virtual void guard_discard(const std::string& check_id) = 0;
  // Shows the card, or replaces it after an edit.
  virtual void present(const Proposal& proposal) = 0;
  virtual Decision wait_decision(std::chrono::milliseconds wait) = 0;
  // "approved", "denied", "expired", "stopped", "cancelled", "mismatch" or "ticket".
  virtual void close_card(std::string_view call_id, std::string_view state) = 0;
  // Redeems the approved ticket for this command's digest and the server;
  // the error is the ticket error's code.
  virtual std::expected<void, std::string> consume(const std::string& check_id, const ExecServer& server,
                                                   std::string_view command) = 0;
  virtual std::shared_ptr<orv_ssh::session::SshConnection> connection(const ExecServer& server) = 0;
  virtual bool has_timeout(const ExecServer& server,
                           const std::shared_ptr<orv_ssh::session::SshConnection>& connection) = 0;
  virtual HostLimits limits() = 0;
  virtual SensitivePolicy policy_sensitive() = 0;
  virtual std::vector<orv_core::SecretString> vault_secrets(const ExecServer& server) = 0;
  // The host keeps `stop` so that a stop request ends the running command.
  virtual void exec_started(std::string_view call_id, std::stop_source stop) = 0;
  virtual void exec_ended(std::string_view call_id) = 0;
  virtual std::optional<std::string> stopped() = 0;
  virtual void exec_chunk(std::string_view call_id, bool is_stderr, std::string_view bytes) = 0;
  // "execStart" and "execEnd".
  virtual void event(std::string_view name, const Json& payload) = 0;
  // The fields of an "approval" hold the command as proposed under "command";
  // the host writes it as its audit policy says, masked or left out.
  virtual void audit(orv_core::audit::Level level, std::string_view name, const ExecServer& server, Json fields) = 0;
  virtual std::string envelope_id() = 0;
  virtual orv_ai::Lang lang() = 0;
};

// The agent's tools that MCP clients may call: every server tool with the
// "server" argument, without "reason", closed to other arguments.
std::vector<orv_ai::ToolSpec> external_specs();

class ToolExecutor {
 public:
  explicit ToolExecutor(std::vector<orv_ai::ToolSpec> specs) : specs_(std::move(specs)) {}

  // Synchronous; blocks in the slot, the wait for a decision and the run.
  ToolOutcome run_tool(ToolHost& host, ToolCall call) const;
  // After an approval whose ticket was consumed.
  static ToolOutcome run_approved(ToolHost& host, const ToolCall& call, const ExecServer& server,
                                  const std::string& command, const std::optional<std::string>& script);

 private:
  std::vector<orv_ai::ToolSpec> specs_;
};

}  // namespace orv_api::ai::agent::executor
