// open_client: preparation of one login, the first connection, the optional
// re-entry of a rejected password, and the finishing of success and failure.
#include <libssh/libssh.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "attempt.hpp"
#include "orv_diag/conn.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "key_blob.hpp"
#include "libssh_log.hpp"
#include "orv_core/base64.hpp"
#include "text.hpp"

namespace orv_ssh::connect {
namespace {

using Clock = std::chrono::steady_clock;
using orv_vault::SecretString;
using orv_vault::types::CredentialSecret;
using orv_vault::types::VaultKind;

std::uint64_t ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string_view label_for(plan::AuthStep step) { return records::method_label(step); }

// Reads a small file from the user's disk: at most 1 MiB.
std::optional<std::string> read_small_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > keys::kMaxKeyFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Whether an OpenSSH certificate blob (type, nonce, public fields, ...) holds
// the public key of a plain key blob (type, public fields): libssh 0.10
// attaches any certificate to any key.
bool certifies(std::span<const std::uint8_t> cert, std::span<const std::uint8_t> plain) {
  auto skip_string = [](std::span<const std::uint8_t>& p) {
    if (p.size() < 4) return false;
    const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (p.size() - 4 < n) return false;
    p = p.subspan(4 + n);
    return true;
  };
  if (!skip_string(cert) || !skip_string(cert) || !skip_string(plain) || plain.empty()) return false;
  return cert.size() >= plain.size() && std::equal(plain.begin(), plain.end(), cert.begin());
}

// Attaches an OpenSSH user certificate ("<type> <base64> [comment]") to the
// loaded key; empty text means none. libssh refuses a certificate whose key
// is not the private key's. The server checks the validity period.
std::expected<void, std::string> attach_certificate(std::string_view text, keys::LoadedKey& key) {
  const auto ws = std::string_view(" \t\r\n");
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  text = text.substr(b, text.find_last_not_of(ws) - b + 1);
  const auto sp = text.find(' ');
  const std::string type(text.substr(0, sp));
  std::string b64(sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1));
  b64 = b64.substr(0, b64.find(' '));
  ssh_key cert = nullptr;
  if (ssh_pki_import_cert_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &cert) != SSH_OK) {
    return std::unexpected(orv_i18n::Msg("be.ssh.cert.unreadable").render());
  }
  auto cert_blob = orv_core::base64::decode(b64);
  const auto plain_key = static_cast<ssh_key>(key.key->get());
  auto plain = public_blob(plain_key);
  if (!cert_blob || !plain || !certifies(cert_blob->span(), *plain)) {
    ssh_key_free(cert);
    return std::unexpected(orv_i18n::Msg("be.ssh.cert.notForKey").render());
  }
  // The loaded key stays as it was: the certificate goes onto a copy.
  ssh_key with_cert = ssh_key_dup(plain_key);
  const int rc = with_cert == nullptr ? SSH_ERROR : ssh_pki_copy_cert_to_privkey(cert, with_cert);
  ssh_key_free(cert);
  if (rc != SSH_OK) {
    if (with_cert != nullptr) ssh_key_free(with_cert);
    return std::unexpected(orv_i18n::Msg("be.ssh.cert.notForKey").render());
  }
  key.certificate = std::make_shared<const keys::PrivateKey>(with_cert);
  return {};
}

// Waits for the first connection, racing it against the password manager's
// early cancel signal.
class Finisher {
 public:
  Finisher(Ctx& ctx, budget::CancelGuard& guard, const records::ConnectOptions& options,
           const orv_store::servers::ServerEntry& entry, const CredentialSecret* account,
           Clock::time_point start)
      : ctx_(ctx), guard_(guard), options_(options), entry_(entry), account_(account),
        start_(start) {}

  failure::OpenError fail(const ConnectError& error, const std::string& method, bool from_attempt) {
    guard_.disarm();
    orv_core::Json detail = failure::fail_detail(options_.purpose, method, error, start_);
    orv_core::audit::Audit& audit = ctx_.env->audit();
    if (error.kind() == Kind::Cancelled) {
      audit.info("ssh.connect.cancel", ctx_.base.fields(std::move(detail)));
      return failure::OpenError::cancelled();
    }
    const std::uint64_t took = ms_since(start_);
    const std::string host = entry_.host();
    const std::uint16_t port = entry_.port();
    const std::string reason = error.reason();
    if (error.kind() == Kind::AuthFailed || error.kind() == Kind::ExternalRejected) {
      orv_diag::info("ssh.connect", "authentication failed",
                     {{"host", host}, {"port", port}, {"method", method}, {"took_ms", took}});
    } else {
      orv_diag::warn("ssh.connect", "connection failed",
                     {{"host", host},
                      {"port", port},
                      {"method", method},
                      {"purpose", records::purpose_label(options_.purpose)},
                      {"reason", reason},
                      {"took_ms", took}});
    }
    const bool proxy = options_.proxy_command.has_value();
    orv_diag::conn::Failure rec;
    {
      std::lock_guard lock(ctx_.detail_mu);
      if (auto code = failure::failure_code(error, proxy, ctx_.detail.code)) {
        failure::record_failure_code(options_.conn_id, *code);
        rec.code = resolved_code(*code);
      }
      rec.algorithms = ctx_.detail.algorithms;
    }
    rec.protocol = options_.purpose == records::Purpose::Sftp ? "sftp" : "ssh";
    rec.stage = std::string(failure::diag_stage(error, proxy, options_.chain.total));
    rec.reason = reason;
    rec.host = host;
    rec.port = port;
    if (account_) {
      rec.user = account_->username;
    } else if (auto u = entry_.username()) {
      rec.user = *u;
    }
    rec.tookMs = took;
    if (auto via = options_.chain.via_text()) rec.via = *via;
    orv_diag::conn::record(std::move(rec));
    audit.log(orv_core::audit::Level::Error, "ssh.connect.fail", ctx_.base.fields(std::move(detail)));

    std::optional<std::string> suffix;
    if (from_attempt) suffix = audit_fields::account_text(entry_, account_);
    std::string message = failure::describe_error(error, suffix);
    if (options_.chain.total >= 2) {
      message = orv_i18n::Msg("be.ssh.connect.hopSuffix")
                    .arg("text", message)
                    .arg("server", entry_.name())
                    .arg("step", options_.chain.step)
                    .arg("total", options_.chain.total)
                    .render();
    }
    return failure::OpenError::failed(std::move(message));
  }

 private:
  // The public code the failure-code list now holds for this connection.
  std::string resolved_code(const std::string& code) {
    auto taken = failure::take_failure_code(options_.conn_id);
    if (!taken) return {};
    failure::record_failure_code(options_.conn_id, code);
    return *taken;
  }

  Ctx& ctx_;
  budget::CancelGuard& guard_;
  const records::ConnectOptions& options_;
  const orv_store::servers::ServerEntry& entry_;
  const CredentialSecret* account_;
  Clock::time_point start_;
};

}  // namespace

OpenResult open_client(records::ConnectOptions options, const orv_store::servers::ServerEntry& entry,
                       const CredentialSecret* account, std::shared_ptr<ConnectEnv> env,
                       std::stop_token stop) {
  // Key loading and the handshake drive libssh on this thread.
  sync_libssh_log();
  // ---- preparation ----
  Ctx ctx;
  ctx.base.conn_id = options.conn_id;
  ctx.base.duplicate_of = options.duplicate_of;
  ctx.base.chain_for = options.chain.chain_for;
  ctx.base.server = audit_fields::server_ref(entry);
  ctx.base.user = audit_fields::user_ref(entry, account);
  ctx.base.via = options.chain.audit_via();
  ctx.entry = &entry;
  ctx.env = env;
  ctx.options = &options;
  ctx.stop = stop;
  const Clock::time_point start = Clock::now();

  const plan::Plan steps = failure::login_steps(entry, account);
  std::string method(label_for(steps.steps.front()));
  const bool account_has_password =
      account && account->password && !account->password->empty();
  if (steps.steps.front() == plan::AuthStep::Password && options.deferred && !account_has_password) {
    method = records::kMethodExternalPassword;
  }
  {
    orv_core::Json d = orv_core::Json::object();
    d["purpose"] = std::string(records::purpose_label(options.purpose));
    d["method"] = method;
    env->audit().info("ssh.connect.start", ctx.base.fields(std::move(d)));
  }
  budget::CancelGuard guard(ctx.base.clone(), [env]() -> orv_core::audit::Audit& { return env->audit(); },
                            options.purpose, method, start);
  Finisher finisher(ctx, guard, options, entry, account, start);

  // The login user.
  std::string user;
  if (account) {
    user = account->username;
  } else if (auto u = entry.username()) {
    user = *u;
  }
  if (user.empty()) {
    return std::unexpected(finisher.fail(
        ConnectError::raw(orv_i18n::Msg("be.ssh.connect.noUser").render()), method, false));
  }
  ctx.user = user;

  // Agent forwarding is prepared for shells only.
  if (options.forward_agent && options.purpose == records::Purpose::Shell) {
    auto targets = agent::resolve_here(options.agent_source);
    if (!targets) {
      env->notice(options.conn_id, records::NoticeKind::AgentForwardUnavailable, targets.error().message);
    } else {
      ctx.forwarding = AgentChoice{options.agent_source, std::move(*targets)};
    }
  }

  Creds creds;
  creds.plan = steps;
  const auto has = [&](plan::AuthStep s) {
    return std::find(steps.steps.begin(), steps.steps.end(), s) != steps.steps.end();
  };
  if (has(plan::AuthStep::Agent)) {
    auto targets = agent::resolve_here(options.agent_source);
    if (!targets) {
      return std::unexpected(finisher.fail(ConnectError::raw(targets.error().message), method, false));
    }
    creds.agent = AgentChoice{options.agent_source, std::move(*targets)};
  }
  if (has(plan::AuthStep::PublicKey)) {
    auto loaded = keys::load::load_key(*env, account, entry);
    if (!loaded) {
      if (loaded.error().cancelled) {
        return std::unexpected(finisher.fail(ConnectError(Kind::Cancelled), method, false));
      }
      return std::unexpected(finisher.fail(ConnectError::raw(loaded.error().message), method, false));
    }
    if (loaded->details) env->audit().info("key.passphrase", ctx.base.fields(*loaded->details));
    creds.key = std::move(loaded->key);
    if (account) {
      std::optional<std::string> cert;
      if (account->cert_path && !account->cert_path->empty()) {
        const std::string path = failure::expand_key_path(*account->cert_path);
        auto bytes = read_small_file(path);
        if (!bytes) {
          return std::unexpected(finisher.fail(
              ConnectError::raw(orv_i18n::Msg("be.ssh.connect.certUnreadable").arg("path", path).render()),
              method, false));
        }
        cert = orv_core::utf8::lossy(*bytes);
      } else if (account->certificate) {
        cert = std::string(account->certificate->view());
      }
      if (cert) {
        if (auto attached = attach_certificate(*cert, *creds.key); !attached) {
          return std::unexpected(finisher.fail(ConnectError::raw(attached.error()), method, false));
        }
      }
    }
  }

  // The password source.
  bool source_given = false;
  if (account) {
    const std::optional<SecretString>& pw =
        account->kind == VaultKind::Key ? account->login_password : account->password;
    if (pw && !pw->empty()) {
      creds.password = records::PwGiven{*pw};
      source_given = true;
    }
  }
  if (!source_given) {
    if (method == records::kMethodExternalPassword) {
      creds.password = records::PwExternal{};
    } else {
      creds.password = records::PwAsk{};
    }
  }
  std::shared_ptr<void> prefetch;
  if (std::holds_alternative<records::PwExternal>(creds.password) && options.deferred) {
    prefetch = options.deferred->prefetch();
  }

  // ---- first connection ----
  if (options.deferred) ctx.early_cancel = options.deferred->early_cancelled();
  auto attempt = connect_with_fallback(ctx, creds, options.profile);
  ctx.early_cancel.reset();

  std::optional<SecretString> reentered;
  bool typed_after_rejection = false;
  if (!attempt) {
    const ConnectError& e = attempt.error();
    const bool stored_rejection = account && account->kind == VaultKind::Password &&
                                  account_has_password && !std::holds_alternative<records::PwAsk>(creds.password) &&
                                  e.kind() == Kind::AuthFailed && options.purpose != records::Purpose::Test;
    const bool external_rejection = e.kind() == Kind::ExternalRejected && options.deferred &&
                                    options.deferred->manual_allowed();
    if (!stored_rejection && !external_rejection) {
      return std::unexpected(finisher.fail(e, method, true));
    }
    std::string message;
    std::optional<std::string> reason_tag;
    std::string audit_reason;
    if (stored_rejection) {
      message = orv_i18n::Msg("be.ssh.prompt.storedRejected").arg("user", user).arg("host", entry.host()).render();
      audit_reason = "stored-password-rejected";
    } else {
      message = orv_i18n::Msg("be.ssh.prompt.externalRejected")
                    .arg("reason", failure::external_rejected())
                    .arg("user", user)
                    .arg("host", entry.host())
                    .render();
      reason_tag = "externalRejected";
      audit_reason = "external-password-rejected";
    }
    {
      orv_core::Json d = orv_core::Json::object();
      d["purpose"] = std::string(records::purpose_label(options.purpose));
      d["reason"] = audit_reason;
      env->audit().warn("ssh.connect.retry", ctx.base.fields(std::move(d)));
    }
    records::PasswordPrompt p;
    p.host = entry.host();
    p.port = entry.port();
    p.server_id = entry.id();
    p.server_name = entry.name();
    p.user = user;
    p.message = std::move(message);
    p.reason = reason_tag;
    p.via = options.chain.via_text();
    p.hop = options.chain.hop();
    // Not under a time budget: only the caller's stop ends the wait.
    std::future<std::optional<SecretString>> fut = env->ask_password(std::move(p));
    while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (stop.stop_requested()) {
        return std::unexpected(finisher.fail(ConnectError(Kind::Cancelled), method, false));
      }
    }
    std::optional<SecretString> typed;
    try {
      typed = fut.get();
    } catch (const std::future_error&) {
    }
    if (!typed) return std::unexpected(finisher.fail(ConnectError(Kind::Cancelled), method, false));
    reentered = *typed;
    creds.password = records::PwGiven{std::move(*typed)};
    attempt = connect_with_fallback(ctx, creds, options.profile);
    if (!attempt) return std::unexpected(finisher.fail(attempt.error(), method, true));
    if (external_rejection) {
      typed_after_rejection = true;
      if (options.purpose != records::Purpose::Test) options.deferred->typed_accepted(*reentered);
    }
  }

  // ---- success ----
  Attempt& a = *attempt;
  if (!a.outcome.steps.empty()) {
    const std::string& first = a.outcome.steps.front();
    if (first == "agent") {
      method = records::kMethodAgent;
    } else if (first == "publickey") {
      method = records::kMethodKey;
    } else if (first == "password") {
      if (!(method == records::kMethodExternalPassword && a.outcome.external_used)) {
        method = records::kMethodPassword;
      }
    } else if (first == "keyboard-interactive") {
      method = records::kMethodKeyboard;
    }
  }
  guard.disarm();
  {
    orv_core::Json d = orv_core::Json::object();
    d["purpose"] = std::string(records::purpose_label(options.purpose));
    d["method"] = method;
    d["durationMs"] = ms_since(start);
    if (a.outcome.steps.size() > 1 || steps.is_explicit) d["steps"] = a.outcome.steps;
    if (a.outcome.cert_used) d["cert"] = true;
    env->audit().info("ssh.connect.ok", ctx.base.fields(std::move(d)));
  }
  records::OpenedClient out;
  out.connection = std::move(a.connection);
  out.method = method;
  out.user = user;
  out.steps = a.outcome.steps;
  out.host_key = a.host_key;
  if (a.outcome.typed_password) {
    out.typed_password = std::move(a.outcome.typed_password);
  } else if (reentered) {
    out.typed_password = std::move(reentered);
  }
  out.external_used = a.outcome.external_used;
  out.typed_after_rejection = typed_after_rejection;
  out.profile = a.profile;
  out.cert_used = a.outcome.cert_used;
  prefetch.reset();
  return out;
}

}  // namespace orv_ssh::connect
