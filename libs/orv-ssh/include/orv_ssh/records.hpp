// The records of one SSH connection request shared by the whole connection
// engine: options, purpose and method labels, the success result, the
// questions and reports the engine sends through the caller's environment,
// and the password source of a login.
//
// The caller-side interfaces (`ConnectEnv`, `DeferredSecret`) live with the
// connection entry in namespace orv_ssh::connect; the live connection is
// orv_ssh::session::SshConnection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/config.hpp"
#include "orv_ssh/plan.hpp"
#include "orv_vault/secret.hpp"

namespace orv_ssh::session {
class SshConnection;
}
namespace orv_ssh::connect {
class DeferredSecret;
}

namespace orv_ssh::records {

// Yields the audit sink of a connection when an event is written; the
// transport's source holds the connection's environment.
using AuditSource = std::function<orv_core::audit::Audit&()>;

// Why a connection is made.
enum class Purpose : std::uint8_t { Shell = 0, Sftp = 1, Test = 2, Batch = 3, Tunnel = 4, Forward = 5 };

// "shell", "sftp", "test", "batch", "tunnel", "forward".
std::string_view purpose_label(Purpose purpose);

// Method labels of audit events and OpenedClient.
inline constexpr std::string_view kMethodKey = "key";
inline constexpr std::string_view kMethodAgent = "agent";
inline constexpr std::string_view kMethodPassword = "password";
inline constexpr std::string_view kMethodKeyboard = "keyboard-interactive";
inline constexpr std::string_view kMethodExternalPassword = "externalPassword";

// The label of a step: "key", "agent", "password", "keyboard-interactive".
std::string_view method_label(plan::AuthStep step);

struct ConnectOptions {
  std::string conn_id;
  audit_fields::ChainInfo chain;
  std::optional<std::string> duplicate_of;
  plan::AgentSource agent_source;
  bool forward_agent = false;
  std::optional<std::string> proxy_command;
  std::shared_ptr<connect::DeferredSecret> deferred;
  std::shared_ptr<session::SshConnection> parent;
  std::uint32_t keepalive_secs = 0;  // 0: none
  std::uint32_t keepalive_count = 0;
  std::uint32_t time_limit_secs = 0;  // one attempt's budget; 0 counts as 1
  config::AlgorithmProfile profile = config::AlgorithmProfile::Modern;
  Purpose purpose = Purpose::Shell;
};

// What was decided about the server's key in one attempt.
struct HostKeyFact {
  std::string algorithm;
  std::string fingerprint;  // "SHA256:..."
  std::string status;       // "trusted", "new" or "changed"

  bool operator==(const HostKeyFact&) const = default;
};

struct OpenedClient {
  std::shared_ptr<session::SshConnection> connection;
  std::string method;              // final method label
  std::string user;
  std::vector<std::string> steps;  // wire names of the methods that succeeded
  std::optional<HostKeyFact> host_key;
  std::optional<orv_vault::SecretString> typed_password;
  bool external_used = false;
  bool typed_after_rejection = false;
  config::AlgorithmProfile profile = config::AlgorithmProfile::Modern;
  bool cert_used = false;
};

using Hop = std::pair<std::uint32_t, std::uint32_t>;  // (step, total)

struct HostKeyPrompt {
  std::string host;
  std::uint16_t port = 22;
  std::string algorithm;
  std::string fingerprint;
  std::optional<std::string> previous_fingerprint;  // present when the stored key differs
  std::optional<std::string> via;
  std::optional<Hop> hop;  // present when the chain's total is 2 or more
};

struct PasswordPrompt {
  std::string host;
  std::uint16_t port = 22;
  std::string server_id;
  std::string server_name;
  std::string user;
  std::string message;                // complete question, already rendered
  std::optional<std::string> reason;  // "externalRejected" or "externalFailed"
  std::optional<std::string> via;
  std::optional<Hop> hop;
};

enum class ProgressStage : std::uint8_t {
  Tcp = 0,
  HostKey = 1,
  External = 2,
  ExternalSync = 3,
  Auth = 4,
  Channel = 5,
};

// "tcp", "hostKey", "external", "externalSync", "auth", "channel".
std::string_view stage_label(ProgressStage stage);

enum class NoticeKind : std::uint8_t {
  AgentForwardRefused = 0,
  AgentForwardBlocked = 1,
  AgentForwardUnavailable = 2,
  CertExpiresSoon = 3,
  SecondFactorNeeded = 4,
};

// "agentForwardRefused", "agentForwardBlocked", "agentForwardUnavailable",
// "certExpiresSoon", "secondFactorNeeded".
std::string_view notice_label(NoticeKind kind);

// Why a deferred password did not arrive.
struct DeferredError {
  enum class Kind : std::uint8_t { Cancelled, Failed, Message };
  Kind kind = Kind::Cancelled;
  std::string text;  // Failed: the reason; Message: an interface text that ends the login

  static DeferredError cancelled() { return {Kind::Cancelled, {}}; }
  static DeferredError failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
  static DeferredError message(std::string text) { return {Kind::Message, std::move(text)}; }
};

// Where the login's password comes from.
struct PwGiven {
  orv_vault::SecretString password;
};
struct PwExternal {};  // from the options' DeferredSecret during the walk
struct PwAsk {};       // unknown: the walk asks the user
using PwSource = std::variant<PwGiven, PwExternal, PwAsk>;

}  // namespace orv_ssh::records
