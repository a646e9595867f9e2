// One connection attempt: its context and credentials, what stops it, the
// host-key verifier, the authentication walk and the attempt functions.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "orv_ssh/agent.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/budget.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/keys.hpp"
#include "orv_ssh/plan.hpp"
#include "orv_ssh/records.hpp"
#include "orv_ssh/session.hpp"

namespace orv_ssh::connect {

using failure::ConnectError;
using failure::Kind;

struct AgentChoice {
  plan::AgentSource source;
  std::vector<agent::Target> targets;
};

// Built once per open_client call and lent to every attempt.
struct Ctx {
  audit_fields::AuditBase base;
  std::string user;
  std::optional<AgentChoice> forwarding;
  std::mutex detail_mu;
  failure::AttemptDetail detail;
  const orv_store::servers::ServerEntry* entry = nullptr;
  std::shared_ptr<ConnectEnv> env;
  const records::ConnectOptions* options = nullptr;
  std::stop_token stop;
  // Ready when the password manager's unlock was cancelled early (first
  // connection only).
  std::optional<std::shared_future<void>> early_cancel;
};

struct Creds {
  plan::Plan plan;
  std::optional<AgentChoice> agent;
  records::PwSource password = records::PwAsk{};
  std::optional<keys::LoadedKey> key;
};

struct AuthOutcome {
  std::vector<std::string> steps;
  std::optional<orv_vault::SecretString> typed_password;
  std::optional<orv_vault::SecretString> keyboard_password;
  bool keyboard_answered = false;
  bool external_used = false;
  bool cert_used = false;
};

struct Attempt {
  std::shared_ptr<session::SshConnection> connection;
  AuthOutcome outcome;
  std::optional<records::HostKeyFact> host_key;
  config::AlgorithmProfile profile = config::AlgorithmProfile::Modern;
};

// What stops waiting inside an attempt: the caller's stop or early cancel
// (Cancelled), or the budget running out (Timeout).
class Stopper {
 public:
  Stopper(const Ctx& ctx, std::shared_ptr<budget::Budget> budget)
      : ctx_(ctx), budget_(std::move(budget)) {}

  // The failure that ends the attempt now, if any.
  std::optional<ConnectError> check() const;
  // How long one wait may last before the next check.
  std::chrono::milliseconds slice() const;
  const std::shared_ptr<budget::Budget>& budget() const { return budget_; }

  // Waits for a question's answer as a question period (not charged to the
  // budget); Cancelled when the caller stops meanwhile.
  template <class T>
  std::expected<T, ConnectError> answer(std::future<T> fut) const {
    auto guard = budget::Budget::open_question(budget_);
    while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (cancelled()) return std::unexpected(ConnectError(Kind::Cancelled));
    }
    try {
      return fut.get();
    } catch (const std::future_error&) {
      return std::unexpected(ConnectError(Kind::Cancelled));
    }
  }

  bool cancelled() const;

 private:
  const Ctx& ctx_;
  std::shared_ptr<budget::Budget> budget_;
};

// Repeats a nonblocking libssh call until it stops answering `again`, waiting
// on the session's socket in between.
template <class F>
std::expected<int, ConnectError> drive(ssh_session session, const Stopper& stop, int again, F&& fn);

// Waits for the socket to be readable (or writable when libssh has output
// pending), at most one slice.
void wait_socket(ssh_session session, const Stopper& stop);

class HostVerifier {
 public:
  HostVerifier(std::shared_ptr<ConnectEnv> env, const orv_store::servers::ServerEntry& entry,
               audit_fields::AuditBase base, std::shared_ptr<std::atomic<bool>> rejected,
               audit_fields::ChainInfo chain);

  // Accept (true) or refuse the presented key blob; the question is a
  // question period of the stopper's budget. Cancelled when the caller stopped
  // while the question was open.
  std::expected<bool, ConnectError> verify(const std::vector<std::uint8_t>& blob,
                                           const Stopper& stop);
  std::optional<records::HostKeyFact> fact() const;

 private:
  void record(std::string_view status, const std::vector<std::uint8_t>& blob);
  bool refuse();

  std::string host_;
  std::uint16_t port_;
  audit_fields::AuditBase base_;
  audit_fields::ChainInfo chain_;
  std::optional<std::vector<std::uint8_t>> accepted_;
  std::shared_ptr<ConnectEnv> env_;
  std::shared_ptr<std::atomic<bool>> rejected_;
  mutable std::mutex fact_mu_;
  std::optional<records::HostKeyFact> fact_;
};

// The authentication walk over a session whose handshake has succeeded.
// `out` holds what the walk learnt also when it fails.
std::expected<void, ConnectError> run_walk(ssh_session session, Ctx& ctx, const Creds& creds,
                                           const Stopper& stop,
                                           std::optional<orv_vault::SecretString> given,
                                           AuthOutcome& out);

std::expected<Attempt, ConnectError> connect_inner(Ctx& ctx, const Creds& creds,
                                                   std::shared_ptr<budget::Budget> budget,
                                                   std::shared_ptr<std::atomic<bool>> rejected,
                                                   config::AlgorithmProfile profile);
std::expected<Attempt, ConnectError> connect_once(Ctx& ctx, const Creds& creds,
                                                  config::AlgorithmProfile profile);
std::expected<Attempt, ConnectError> connect_with_fallback(Ctx& ctx, const Creds& creds,
                                                           config::AlgorithmProfile profile);

// ---- template definitions ----

template <class F>
std::expected<int, ConnectError> drive(ssh_session session, const Stopper& stop, int again, F&& fn) {
  for (;;) {
    const int rc = fn();
    if (rc != again) return rc;
    // Some calls keep answering `again` once the server has gone.
    if ((ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) return SSH_ERROR;
    if (auto e = stop.check()) return std::unexpected(*e);
    wait_socket(session, stop);
  }
}

}  // namespace orv_ssh::connect
