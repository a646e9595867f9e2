/*
 * Connects to one server of a batch job, runs the command there and turns the result into the
 * ending of its row, with nobody present to answer questions. BatchEnv answers prompts at once
 * with a refusal and keeps the first one about a host key or password. connect_and_run opens the
 * connection, marks the row as running, executes and builds the ending; if opening fails,
 * connect_ending uses the kept refusal to tell a skipped row from a failed one. An empty result
 * means the run was stopped and has no ending to report.
 */
#include "orv_api/batch/server_run.hpp"

#include <future>
#include <thread>

#include "../core/uuid.hpp"
#include "orv_api/core.hpp"
#include "orv_api/no_questions.hpp"
#include "orv_extpm/manager.hpp"
#include "orv_extpm/types.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_api::batch {

namespace {

using orv_ssh::records::Hop;

// The future is already fulfilled when it is returned, so code waiting on it does not block. It
// keeps the shared state alive after the promise is gone.
template <class T>
std::future<T> ready(T value) {
  std::promise<T> p;
  p.set_value(std::move(value));
  return p.get_future();
}

// True for a hop ahead of the last one: 1 of 2 is a jump host, 2 of 2 is the target itself. A
// missing hop counts as the target.
bool before_end(const std::optional<Hop>& hop) { return hop && hop->first < hop->second; }

class BatchEnv final : public orv_ssh::connect::ConnectEnv {
 public:
  // core_ is declared before keys_, so it is copied before the parameter is moved from. Swapping
  // the two members would leave core_ empty.
  explicit BatchEnv(std::shared_ptr<Core> core) : core_(core), keys_(std::move(core)) {}

  orv_store::known_hosts::HostKeyCheck check_host(std::string_view host, std::uint16_t port,
                                                  std::span<const std::uint8_t> key) override {
    return core_->known_hosts.lock()->check(host, port, key);
  }
  std::expected<void, std::string> trust_host(std::string_view host, std::uint16_t port,
                                              std::span<const std::uint8_t> key) override {
    auto trusted = core_->known_hosts.lock()->trust(host, port, key);
    if (!trusted) return std::unexpected(trusted.error().display());
    return {};
  }
  std::future<bool> ask_host_key(orv_ssh::records::HostKeyPrompt prompt) override {
    record(Refusal{Refusal::Kind::HostKey, prompt.previous_fingerprint.has_value(), before_end(prompt.hop), {}});
    return ready(false);
  }
  std::future<std::optional<orv_vault::SecretString>> ask_password(orv_ssh::records::PasswordPrompt prompt) override {
    record(Refusal{Refusal::Kind::Password, false, before_end(prompt.hop), prompt.reason});
    return ready(std::optional<orv_vault::SecretString>());
  }
  // Unlike the other two questions this leaves no refusal behind, so an unanswered passphrase does
  // not by itself decide the ending.
  std::future<std::optional<orv_ssh::keys::passphrase::PassphraseAnswer>> ask_passphrase(
      orv_ssh::keys::passphrase::PassphrasePrompt) override {
    return ready(std::optional<orv_ssh::keys::passphrase::PassphraseAnswer>());
  }
  orv_ssh::keys::passphrase::PassphraseHost* passphrases() override { return &keys_; }
  void notice(std::string_view, orv_ssh::records::NoticeKind, std::optional<std::string>) override {}
  void progress(std::string_view, orv_ssh::records::ProgressStage, std::optional<std::string>) override {}
  orv_core::audit::Audit& audit() override { return *core_->audit; }

  std::optional<Refusal> refusal() const {
    std::lock_guard lock(mu_);
    return refusal_;
  }

 private:
  // The first refusal wins, since a later question must not hide what stopped the connection
  // first. The lock pairs with the one in refusal().
  void record(Refusal r) {
    std::lock_guard lock(mu_);
    if (!refusal_) refusal_ = std::move(r);
  }

  std::shared_ptr<Core> core_;
  keys::NoQuestions keys_;
  mutable std::mutex mu_;
  std::optional<Refusal> refusal_;
};

// The pointer refers into plan and is valid only as long as plan is. Plans of another kind give
// null, which callers have to check.
const orv_vault::types::CredentialSecret* account_of(const ssh::SecretPlan& plan) {
  if (const auto* s = std::get_if<ssh::PlanStored>(&plan)) return &s->secret;
  if (const auto* e = std::get_if<ssh::PlanExternal>(&plan)) return &e->account;
  return nullptr;
}

}  // namespace

// The order of the tests sets the meaning. A recorded refusal outranks the engine's error, and a
// jump host outranks the finer reasons, because the server's own key or password was not what
// failed.
Ending connect_ending(const orv_store::servers::ServerEntry& entry, const ssh::SecretPlan& plan,
                      const std::optional<Refusal>& refusal, const orv_ssh::failure::OpenError& error) {
  const auto account = [&] { return orv_ssh::audit_fields::account_text(entry, account_of(plan)); };
  if (refusal && refusal->kind == Refusal::Kind::HostKey) {
    return Ending::of(Status::Skipped, refusal->jump      ? SkipReason::JumpHostKeyUnknown
                                       : refusal->changed ? SkipReason::HostKeyChanged
                                                          : SkipReason::HostKeyUnknown);
  }
  if (refusal) {
    if (refusal->jump) return Ending::of(Status::Skipped, SkipReason::JumpNeedsInput);
    if (refusal->reason == "externalRejected") {
      return Ending::failed(orv_i18n::Msg("be.api.batch.externalRejectedFor")
                                .arg("reason", orv_i18n::Msg("be.ssh.connect.externalRejected").render())
                                .arg("account", account())
                                .render());
    }
    // A non-empty password in the account means that it was tried and a prompt still followed, so
    // the row fails as a wrong password. With none, the row is skipped for lack of one.
    const auto* acc = account_of(plan);
    if (acc != nullptr && acc->password && !acc->password->empty()) {
      return Ending::failed(orv_i18n::Msg("be.api.batch.storedPasswordWrong").arg("account", account()).render());
    }
    return Ending::of(Status::Skipped, SkipReason::NoPassword);
  }
  // A stop of the job has already been handled by connect_and_run before this call, so a cancelled
  // open with an external plan is read as the external store being locked.
  if (error.is_cancelled() && std::holds_alternative<ssh::PlanExternal>(plan)) {
    return Ending::of(Status::Skipped, SkipReason::ExternalLocked);
  }
  Ending e = Ending::failed(std::string(error.message()));
  if (entry.via_id() && !error.is_cancelled()) {
    // The hop is read out of the error text. For hop 1 of 2 the row stays failed and keeps its
    // message, with the jump reason added to it.
    const auto hop = ssh::failed_hop_of(error.message());
    if (before_end(hop)) e.skip = SkipReason::JumpFailed;
  }
  return e;
}

// The two literals must match the error strings of exec_run exactly. Any other text is passed
// along inside the general message.
std::string exec_error_text(std::string_view text) {
  if (text == "pty refused") return orv_i18n::Msg("be.api.batch.ptyRefused").render();
  if (text == "exec refused") return orv_i18n::Msg("be.api.batch.execRefused").render();
  return orv_i18n::Msg("be.api.batch.execFailed").arg("error", text).render();
}

std::string lost_connection_text(const ssh::Connection& conn) {
  // The engine's own cause reads as a failed connect; only a lost jump host
  // adds something the user can act on.
  const auto jump = conn.lost_jump();
  if (!jump) return orv_i18n::Msg("be.api.batch.connectionLost").render();
  return orv_i18n::Msg("be.api.batch.connectionLostWith")
      .arg("reason", orv_i18n::Msg("be.ssh.jump.lost").arg("name", *jump).render())
      .render();
}

std::optional<Ending> connect_and_run(Job& job, std::size_t index, const RunCtx& ctx, const ServerWork& work,
                                      std::stop_token stop) {
  auto env = std::make_shared<BatchEnv>(ctx.core);
  ssh::DeferredHook hook;
  // Only an external plan whose reference can be read gets a hook; otherwise hook stays empty. The
  // lambda captures by value, so it does not depend on this function's locals, and the unlocked
  // state is queried when the inner callback is called, not now.
  if (const auto* external = std::get_if<ssh::PlanExternal>(&work.plan)) {
    if (auto ref = orv_extpm::types::ExternalRef::deserialize(external->reference.view())) {
      hook = [gate = ctx.gates->gate(ref->profile_id), core = ctx.core, profile = ref->profile_id,
              stop](std::shared_ptr<orv_ssh::connect::DeferredSecret> inner) {
        return gated_deferred(
            std::move(inner), [core, profile] { return core->extpm->is_unlocked(profile); }, gate, stop);
      };
    }
  }
  auto opened = ctx.ssh->open_with(detail::uuid_v4(), ctx.window, work.entry, work.plan, std::nullopt,
                                   orv_ssh::records::Purpose::Batch, env, stop, hook);
  // The stop is tested before the result, so a connection that opened just as the job was stopped
  // is still handed over for closing, and its row gets no connect error.
  if (stop.stop_requested()) {
    if (opened) ctx.ssh->close_later(opened->connection);
    return std::nullopt;
  }
  if (!opened) return connect_ending(work.entry, work.plan, env->refusal(), opened.error());
  auto conn = opened->connection;
  // Closed in the background whatever happens next, so that a row never waits for it.
  struct CloseOnDrop {
    const RunCtx& ctx;
    std::shared_ptr<ssh::Connection> conn;
    // This runs after a return expression has been evaluated, so the is_closed() checks below see
    // the connection before it is handed over for closing. ctx is held by reference and must
    // outlive this call.
    ~CloseOnDrop() { ctx.ssh->close_later(std::move(conn)); }
  } closer{ctx, conn};
  job.set_status(index, Status::Running);
  auto outcome = conn->exec_run(work.command, work.stdin_text, kCaptureLimit, work.pty, stop);
  // A command that ended in the same step as the stop keeps its ending.
  if (!outcome && stop.stop_requested()) return std::nullopt;
  // A command whose connection went away did not end on its own: the row
  // says the connection was lost, whatever the channel saw of it.
  if (!outcome) {
    return Ending::failed(conn->is_closed() ? lost_connection_text(*conn) : exec_error_text(outcome.error()));
  }
  Ending e;
  e.stdout_text = orv_core::utf8::lossy(outcome->stdout_bytes);
  e.stderr_text = orv_core::utf8::lossy(outcome->stderr_bytes);
  e.stdout_truncated = outcome->stdout_truncated;
  e.stderr_truncated = outcome->stderr_truncated;
  e.exit_code = outcome->exit_code;
  e.signal = outcome->signal;
  // An absent exit code does not compare equal to 0, so Ok needs both a reported 0 and no signal.
  // Exit code 1, a signal, or neither being reported all give Failed.
  e.status = outcome->exit_code == 0u && !outcome->signal ? Status::Ok : Status::Failed;
  if (!outcome->exit_code && !outcome->signal) {
    e.error = conn->is_closed() ? lost_connection_text(*conn) : orv_i18n::Msg("be.api.batch.noExitStatus").render();
  }
  return e;
}

}  // namespace orv_api::batch
