// The one entry through which the program opens an authenticated SSH
// connection, and the two caller-side interfaces it talks through.
//
// open_client prepares one login (user, steps, agent, key, certificate,
// password source), audits the start, runs the attempt with the legacy
// algorithm retry under a time budget that pauses while the user answers,
// offers one re-entry of a rejected stored or external password, and ends with
// the connection or a failure that is audited, recorded for diagnostics and
// ready to show. A jump chain is opened one hop at a time: each hop is one
// call whose options carry the previous hop's connection as parent.
//
// Blocking: the call runs on the caller's thread (never on a thread that must
// stay responsive) and returns when done; a stop request abandons it, which
// ends as a cancellation.
//
// Where libssh 0.10 decides things itself:
// - the server's host key is checked once the first key exchange is complete
//   and before anything is sent for authentication; libssh itself refuses a
//   host key that changes in a later key exchange;
// - the RSA signature hash (rsa-sha2-512, rsa-sha2-256, ssh-rsa) follows the
//   server's server-sig-algs extension inside libssh;
// - the agent step cannot tell how many identities the server refused: when
//   the server closes the session during it, the agent's identity count
//   stands for the number of refusals;
// - a user certificate is checked against the private key here; its validity
//   period is left to the server;
// - the disconnect message carries libssh's own description.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "orv_core/audit.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/keys.hpp"
#include "orv_ssh/records.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_store/servers.hpp"

namespace orv_ssh::connect {

// The caller's side of a connection: host-key checks and trust, questions to
// the user, notices, progress and the audit sink. Shared; called from any
// thread. The three questions answer later (their waiting time is not charged
// to the time budget); an implementation that cannot ask answers at once with
// refusal or nothing. The other operations return at once.
class ConnectEnv {
 public:
  virtual ~ConnectEnv() = default;

  virtual orv_store::known_hosts::HostKeyCheck check_host(std::string_view host,
                                                          std::uint16_t port,
                                                          std::span<const std::uint8_t> key) = 0;
  virtual std::expected<void, std::string> trust_host(std::string_view host, std::uint16_t port,
                                                      std::span<const std::uint8_t> key) = 0;
  // true: trust the key.
  virtual std::future<bool> ask_host_key(records::HostKeyPrompt prompt) = 0;
  // The typed password, or nothing when the user cancelled.
  virtual std::future<std::optional<orv_vault::SecretString>> ask_password(
      records::PasswordPrompt prompt) = 0;
  virtual std::future<std::optional<keys::passphrase::PassphraseAnswer>> ask_passphrase(
      keys::passphrase::PassphrasePrompt prompt) = 0;
  // The passphrase host of key loading, or null.
  virtual keys::passphrase::PassphraseHost* passphrases() = 0;
  virtual void notice(std::string_view conn_id, records::NoticeKind kind,
                      std::optional<std::string> detail) = 0;
  virtual void progress(std::string_view conn_id, records::ProgressStage stage,
                        std::optional<std::string> detail) = 0;
  virtual orv_core::audit::Audit& audit() = 0;
};

// A password that arrives later, from a password manager or a batch gate.
class DeferredSecret {
 public:
  virtual ~DeferredSecret() = default;

  // again: a fetch after the server refused the first password.
  virtual std::future<std::expected<orv_vault::SecretString, records::DeferredError>> resolve(
      bool again) = 0;
  // Whether the user may type the password when the manager's fails.
  virtual bool manual_allowed() { return false; }
  // The manager's name for the "external" progress stage.
  virtual std::optional<std::string> provider() { return std::nullopt; }
  // Work started ahead of time; held until open_client returns.
  virtual std::shared_ptr<void> prefetch() { return nullptr; }
  // The server refused the manager's password.
  virtual void rejected() {}
  // Becomes ready when the user cancels the manager's unlock early.
  virtual std::optional<std::shared_future<void>> early_cancelled() { return std::nullopt; }
  // A password typed by hand was accepted (the manager may offer to store it).
  virtual void typed_accepted(const orv_vault::SecretString& password) { (void)password; }
};

using OpenResult = std::expected<records::OpenedClient, failure::OpenError>;

OpenResult open_client(records::ConnectOptions options, const orv_store::servers::ServerEntry& entry,
                       const orv_vault::types::CredentialSecret* account, std::shared_ptr<ConnectEnv> env,
                       std::stop_token stop = {});

}  // namespace orv_ssh::connect
