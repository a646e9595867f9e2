// The authentication walk: the plan's steps one at a time, following the
// server's list of methods that can continue, with the steps the server asks
// for after a partial success.
#include <unistd.h>

#include <deque>

#include "agent_login_view.hpp"
#include "agent_protocol.hpp"
#include "attempt.hpp"
#include "libssh_error.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "text.hpp"

namespace orv_ssh::connect {
namespace {

using plan::AuthStep;
using orv_vault::SecretString;

// Skipped means nothing was sent to the server, so run_steps leaves the method list and the
// failure flag as they were.
enum class StepKind { Success, Partial, Failure, Skipped };
struct StepResult {
  StepKind kind = StepKind::Skipped;
  unsigned methods = 0;  // SSH_AUTH_METHOD_* the server lists
};

// The key step and the agent step share the publickey bit, so a list without publickey rules out
// both at once.
unsigned method_bit(AuthStep step) {
  switch (step) {
    case AuthStep::PublicKey:
    case AuthStep::Agent:
      return SSH_AUTH_METHOD_PUBLICKEY;
    case AuthStep::Password:
      return SSH_AUTH_METHOD_PASSWORD;
    case AuthStep::KeyboardInteractive:
      return SSH_AUTH_METHOD_INTERACTIVE;
  }
  return 0;
}

std::vector<std::string> method_names(unsigned bits) {
  std::vector<std::string> out;
  if (bits & SSH_AUTH_METHOD_NONE) out.emplace_back("none");
  if (bits & SSH_AUTH_METHOD_PUBLICKEY) out.emplace_back("publickey");
  if (bits & SSH_AUTH_METHOD_PASSWORD) out.emplace_back("password");
  if (bits & SSH_AUTH_METHOD_HOSTBASED) out.emplace_back("hostbased");
  if (bits & SSH_AUTH_METHOD_INTERACTIVE) out.emplace_back("keyboard-interactive");
  return out;
}

// A NUL-terminated copy for libssh, wiped when released.
orv_vault::SecretBytes c_text(std::string_view text) {
  orv_vault::SecretBytes b(text);
  // The length is given because a string_view built from "\0" alone would stop at the NUL and
  // append nothing.
  b.append(std::string_view("\0", 1));
  return b;
}


// Serves one login: the fields carry what one step learned into the next. It holds references to
// the context, credentials, stopper and outcome, so all four must outlive it.
class Walk {
 public:
  Walk(ssh_session s, Ctx& ctx, const Creds& creds, const Stopper& stop,
       std::optional<SecretString> given, AuthOutcome& out)
      : s_(s), ctx_(ctx), creds_(creds), stop_(stop), password_(std::move(given)), out_(out) {}

  std::expected<void, ConnectError> run_steps();

 private:
  using Result = std::expected<StepResult, ConnectError>;

  Result run(AuthStep step, bool after_key);
  std::optional<std::pair<AuthStep, bool>> implicit_next();
  Result publickey_step();
  Result agent_step();
  Result password_step(bool after_key);
  Result keyboard_step();
  Result send_known();
  Result send_password(const SecretString& password);
  Result map(int rc);
  std::expected<std::optional<SecretString>, ConnectError> ask(std::string message,
                                                               std::optional<std::string> reason);
  void notice_second_factor() {
    ctx_.env->notice(ctx_.options->conn_id, records::NoticeKind::SecondFactorNeeded, std::nullopt);
  }
  std::string host() const { return ctx_.entry->host(); }

  ssh_session s_;
  Ctx& ctx_;
  const Creds& creds_;
  const Stopper& stop_;
  std::vector<AuthStep> tried_;
  // Methods from the server's last partial success or refusal. Until one arrives, no step is
  // filtered out and no implicit step is added.
  std::optional<unsigned> remaining_;
  bool partial_seen_ = false;
  bool failed_seen_ = false;
  // Why the agent step was skipped, reported at the end only if the server refused no step.
  std::optional<ConnectError> pending_error_;
  // Starts as the given password and is replaced by a resolved or typed one; keyboard_step reuses
  // it for hidden password prompts.
  std::optional<SecretString> password_;
  AuthOutcome& out_;
};

Walk::Result Walk::map(int rc) {
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      return StepResult{StepKind::Success, 0};
    case SSH_AUTH_PARTIAL:
      return StepResult{StepKind::Partial, static_cast<unsigned>(ssh_userauth_list(s_, nullptr))};
    case SSH_AUTH_DENIED:
      return StepResult{StepKind::Failure, static_cast<unsigned>(ssh_userauth_list(s_, nullptr))};
    default:
      // Anything else, SSH_AUTH_ERROR included, ends the walk. agent_step and keyboard_step
      // therefore deal with the codes that need other handling before they call map.
      return std::unexpected(failure::classify(lib_error(s_)));
  }
}

// Planned steps run first, and implicit_next refills the queue once it is empty. Take a plan of
// PublicKey then Password where the key brings a partial success: if password is listed, the
// planned step runs; if only keyboard-interactive is listed, Password is dropped and implicit_next
// decides what follows.
std::expected<void, ConnectError> Walk::run_steps() {
  std::deque<std::pair<AuthStep, bool>> queue;
  for (AuthStep step : creds_.plan.steps) queue.emplace_back(step, false);
  for (;;) {
    if (queue.empty()) {
      auto next = implicit_next();
      if (!next) break;
      queue.push_back(*next);
    }
    auto [step, after_key] = queue.front();
    queue.pop_front();
    if (std::find(tried_.begin(), tried_.end(), step) != tried_.end()) continue;
    // A step dropped here is not marked as tried, so implicit_next may still bring Password back
    // if a later list allows it.
    if (remaining_ && (*remaining_ & method_bit(step)) == 0) continue;
    // Marked before it runs, so that a skipped step is not taken up again either.
    tried_.push_back(step);
    Result r = run(step, after_key);
    if (!r) return std::unexpected(r.error());
    switch (r->kind) {
      case StepKind::Success:
        out_.steps.emplace_back(plan::wire_name(step));
        return {};
      case StepKind::Partial:
        out_.steps.emplace_back(plan::wire_name(step));
        remaining_ = r->methods;
        partial_seen_ = true;
        break;
      case StepKind::Failure:
        remaining_ = r->methods;
        failed_seen_ = true;
        break;
      case StepKind::Skipped:
        break;
    }
  }
  if (failed_seen_) return std::unexpected(ConnectError(Kind::AuthFailed));
  // With no refusal to report, the agent's problem says more than a bare AuthFailed, which is left
  // for the remaining cases.
  if (pending_error_) return std::unexpected(*pending_error_);
  return std::unexpected(ConnectError(Kind::AuthFailed));
}

// Adds a step that the plan lacks or that was filtered out of it. Keyboard-interactive may follow
// a plain refusal and even an explicit plan, while Password needs a partial success and a plan
// that is not explicit.
std::optional<std::pair<AuthStep, bool>> Walk::implicit_next() {
  if (!remaining_) return std::nullopt;
  const bool may_ask = partial_seen_ && !creds_.plan.is_explicit;
  const auto tried = [&](AuthStep s) { return std::find(tried_.begin(), tried_.end(), s) != tried_.end(); };
  if (failure::wants_keyboard(method_names(*remaining_)) && !tried(AuthStep::KeyboardInteractive)) {
    if (may_ask) notice_second_factor();
    return std::pair{AuthStep::KeyboardInteractive, false};
  }
  if (may_ask && (*remaining_ & SSH_AUTH_METHOD_PASSWORD) && !tried(AuthStep::Password)) {
    notice_second_factor();
    // The flag only picks the prompt text in password_step.
    return std::pair{AuthStep::Password, true};
  }
  return std::nullopt;
}

Walk::Result Walk::run(AuthStep step, bool after_key) {
  switch (step) {
    case AuthStep::PublicKey:
      return publickey_step();
    case AuthStep::Agent:
      return agent_step();
    case AuthStep::Password:
      return password_step(after_key);
    case AuthStep::KeyboardInteractive:
      return keyboard_step();
  }
  return StepResult{};
}

Walk::Result Walk::publickey_step() {
  if (!creds_.key || !creds_.key->key) return StepResult{StepKind::Skipped, 0};
  // libssh chooses rsa-sha2-512, rsa-sha2-256 or ssh-rsa for RSA keys from the
  // server's server-sig-algs extension itself; it offers the certificate of a
  // key that carries one.
  const auto& signer = creds_.key->certificate ? creds_.key->certificate : creds_.key->key;
  auto key = static_cast<ssh_key>(signer->get());
  auto rc = drive(s_, stop_, SSH_AUTH_AGAIN, [&] { return ssh_userauth_publickey(s_, nullptr, key); });
  if (!rc) return std::unexpected(rc.error());
  Result r = map(*rc);
  // A partial success counts too: the server accepted the certificate even though it wants more.
  if (r && creds_.key->certificate &&
      (r->kind == StepKind::Success || r->kind == StepKind::Partial)) {
    out_.cert_used = true;
  }
  return r;
}

// Lists the agent's identities first, so that an unreachable or empty agent is skipped before
// libssh is involved, then lets libssh log in through a LoginView built on the same stream.
Walk::Result Walk::agent_step() {
  if (!creds_.agent) return StepResult{StepKind::Skipped, 0};
  auto stream = agent::connect_stream(creds_.agent->source, creds_.agent->targets);
  if (!stream) {
    // Kept rather than returned, so that later steps still get their turn.
    pending_error_ = ConnectError::raw(stream.error().message);
    return StepResult{StepKind::Skipped, 0};
  }
  auto identities = agent::protocol::request_identities(stream->fd(), agent::kAnswerLimit);
  if (!identities) {
    const std::string why(agent::protocol::describe(identities.error()));
    // An agent that was reached but gave no usable list ends the walk at once, unlike one that
    // could not be reached.
    return std::unexpected(
        ConnectError::raw(orv_i18n::Msg("be.ssh.agent.replyError").arg("error", why).render()));
  }
  const std::size_t count = identities->size();
  if (count == 0) {
    pending_error_ = ConnectError::raw(
        orv_i18n::Msg("be.ssh.agent.noKeys").arg("source", agent::source_name(creds_.agent->source)).render());
    return StepResult{StepKind::Skipped, 0};
  }
  // libssh offers what its agent lists, in that order: it talks to a view of
  // the agent that lists certificates first.
  auto view = agent::LoginView::start(*std::move(stream), agent::order_identities(*std::move(identities)));
  if (!view) return std::unexpected(ConnectError::other("no socket pair for the agent"));
  // The descriptor is taken out of the view, so the path where libssh refuses it has to close it.
  const int client_fd = view->take_client_fd();
  if (ssh_set_agent_socket(s_, client_fd) != SSH_OK) {
    ::close(client_fd);
    return std::unexpected(failure::classify(lib_error(s_)));
  }
  // A cancelled connection must not wait for an agent that waits for the user.
  std::stop_callback on_stop(ctx_.stop, [&view] { view->cancel(); });
  // on_stop is declared after view and so is destroyed before it. Its destructor waits for a
  // callback running on another thread, which keeps cancel() from reaching a view that is gone.
  auto rc = drive(s_, stop_, SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(s_, nullptr); });
  if (!rc) return std::unexpected(rc.error());
  // A lost connection is tested first, since the code below would turn it into an ordinary refusal
  // and the walk would go on. With 6 identities the user is told of too many keys, with 4 only
  // that the server closed the connection.
  if ((*rc == SSH_AUTH_DENIED || *rc == SSH_AUTH_ERROR) && ssh_is_connected(s_) == 0) {
    if (count >= 5) return std::unexpected(ConnectError::raw(orv_i18n::Msg("be.ssh.agent.tooManyKeys").render()));
    return std::unexpected(ConnectError(Kind::ClosedByServer));
  }
  if (*rc == SSH_AUTH_ERROR) {
    // Checked before the error is read as a refusal, so that a cancelled login ends the walk
    // instead of moving on to the next step.
    if (stop_.cancelled()) return std::unexpected(ConnectError(Kind::Cancelled));
    // An agent that fails to sign leaves the server's last answer standing.
    return StepResult{StepKind::Failure, static_cast<unsigned>(ssh_userauth_list(s_, nullptr))};
  }
  return map(*rc);
}

// An error ends the walk, while an empty optional means no answer came: password_step turns that
// into Cancelled, keyboard_step into an empty answer.
std::expected<std::optional<SecretString>, ConnectError> Walk::ask(std::string message,
                                                                   std::optional<std::string> reason) {
  records::PasswordPrompt p;
  p.host = host();
  p.port = ctx_.entry->port();
  p.server_id = ctx_.entry->id();
  p.server_name = ctx_.entry->name();
  p.user = ctx_.user;
  p.message = std::move(message);
  p.reason = std::move(reason);
  p.via = ctx_.options->chain.via_text();
  p.hop = ctx_.options->chain.hop();
  return stop_.answer(ctx_.env->ask_password(std::move(p)));
}

Walk::Result Walk::send_password(const SecretString& password) {
  const orv_vault::SecretBytes text = c_text(password.view());
  const char* p = reinterpret_cast<const char*>(text.data());
  auto rc = drive(s_, stop_, SSH_AUTH_AGAIN, [&] { return ssh_userauth_password(s_, nullptr, p); });
  if (!rc) return std::unexpected(rc.error());
  return map(*rc);
}

// Sends password_, or an empty password if none is held. After a refused external password it may
// ask the provider once more with resolve(true); a different password is then sent once, while the
// same one is not repeated and the first result stands.
Walk::Result Walk::send_known() {
  const SecretString sent = password_ ? *password_ : SecretString();
  Result r = send_password(sent);
  if (!r) return r;
  const bool lists_password = (r->methods & SSH_AUTH_METHOD_PASSWORD) != 0;
  const bool lists_keyboard = (r->methods & SSH_AUTH_METHOD_INTERACTIVE) != 0;
  // A list with keyboard-interactive but no password skips the second resolve, as the walk can go
  // on to keyboard_step with the password it holds.
  if (r->kind != StepKind::Success && out_.external_used && ctx_.options->deferred &&
      (lists_password || !lists_keyboard)) {
    ctx_.env->progress(ctx_.options->conn_id, records::ProgressStage::External,
                       ctx_.options->deferred->provider());
    auto again = stop_.answer(ctx_.options->deferred->resolve(true));
    if (!again) return std::unexpected(again.error());
    if (!*again) {
      if (again->error().kind == records::DeferredError::Kind::Cancelled) {
        return std::unexpected(ConnectError(Kind::Cancelled));
      }
      // A provider that fails the second time does not hide the server's answer to the first
      // password.
      return r;
    }
    if (!(**again == sent)) {
      password_ = std::move(**again);
      return send_password(*password_);
    }
  }
  return r;
}

// A given password is sent without a question and an external one is fetched first; otherwise the
// user is asked. A provider that reports Failed falls back to one typed password, while its other
// errors end the walk.
Walk::Result Walk::password_step(bool after_key) {
  if (std::holds_alternative<records::PwGiven>(creds_.password)) return send_known();
  const std::string user = ctx_.user;
  if (std::holds_alternative<records::PwExternal>(creds_.password)) {
    const auto& deferred = ctx_.options->deferred;
    if (!deferred) return std::unexpected(ConnectError::raw(failure::external_rejected()));
    ctx_.env->progress(ctx_.options->conn_id, records::ProgressStage::External, deferred->provider());
    auto got = stop_.answer(deferred->resolve(false));
    if (!got) return std::unexpected(got.error());
    if (*got) {
      // Set before send_known, which asks the provider a second time only when it sees this flag.
      // The typed fallback below leaves it unset.
      out_.external_used = true;
      ctx_.env->progress(ctx_.options->conn_id, records::ProgressStage::Auth, std::nullopt);
      password_ = std::move(**got);
      return send_known();
    }
    const records::DeferredError& e = got->error();
    switch (e.kind) {
      case records::DeferredError::Kind::Cancelled:
        return std::unexpected(ConnectError(Kind::Cancelled));
      case records::DeferredError::Kind::Message:
        return std::unexpected(ConnectError::raw(e.text));
      case records::DeferredError::Kind::Failed: {
        auto typed = ask(orv_i18n::Msg("be.ssh.prompt.externalFailed")
                             .arg("why", e.text)
                             .arg("user", user)
                             .arg("host", host())
                             .render(),
                         "externalFailed");
        if (!typed) return std::unexpected(typed.error());
        if (!*typed) return std::unexpected(ConnectError(Kind::Cancelled));
        out_.typed_password = **typed;
        password_ = std::move(**typed);
        return send_known();
      }
    }
  }
  // Nothing known: ask.
  const std::uint32_t tries = ctx_.options->purpose == records::Purpose::Test ? 1 : 3;
  std::optional<std::uint32_t> retry;
  for (;;) {
    std::string message;
    if (retry) {
      message = orv_i18n::Msg("be.ssh.prompt.passwordRetry")
                    .arg("left", *retry)
                    .arg("user", user)
                    .arg("host", host())
                    .render();
    } else if (after_key) {
      message = orv_i18n::Msg("be.ssh.prompt.passwordAfterKey").arg("user", user).arg("host", host()).render();
    } else {
      message = orv_i18n::Msg("be.ssh.prompt.password").arg("user", user).arg("host", host()).render();
    }
    auto typed = ask(std::move(message), std::nullopt);
    if (!typed) return std::unexpected(typed.error());
    if (!*typed) return std::unexpected(ConnectError(Kind::Cancelled));
    // With three tries, the first refusal sets retry to 2, the second to 1, and the third answer
    // makes left 0. A test has one try, so its first answer gives 0 right away.
    const std::uint32_t left = (retry ? *retry : tries) - 1;
    if (left == 0) {
      out_.typed_password = **typed;
      password_ = std::move(**typed);
      return send_known();
    }
    Result r = send_password(**typed);
    if (!r) return r;
    switch (r->kind) {
      case StepKind::Success:
        out_.typed_password = std::move(**typed);
        return r;
      case StepKind::Partial:
        // Copied here and moved below, because a later keyboard-interactive step may need the same
        // password from password_.
        out_.typed_password = **typed;
        password_ = std::move(**typed);
        return r;
      default:
        if (r->methods & SSH_AUTH_METHOD_PASSWORD) {
          retry = left;
          typed->reset();  // wiped before the next question
          continue;
        }
        out_.typed_password = **typed;
        password_ = std::move(**typed);
        return send_known();
    }
  }
}

// The first call opens the method. SSH_AUTH_INFO means prompts are waiting, and each later call
// sends the answers and brings either the next round or the final result.
Walk::Result Walk::keyboard_step() {
  constexpr int kMaxRounds = 8;
  auto rc = drive(s_, stop_, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s_, nullptr, nullptr); });
  int answered = 0;
  for (;;) {
    if (!rc) return std::unexpected(rc.error());
    if (*rc != SSH_AUTH_INFO) return map(*rc);
    out_.keyboard_answered = true;
    const int n = ssh_userauth_kbdint_getnprompts(s_);
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* prompt_c = ssh_userauth_kbdint_getprompt(s_, static_cast<unsigned>(i), &echo);
      const std::string prompt = prompt_c ? prompt_c : "";
      const bool asks_password = failure::is_password_prompt(prompt);
      SecretString answer;
      // The held password answers only a hidden prompt that is recognised as asking for one. A
      // prompt that is echoed or worded otherwise goes to the user.
      if (!echo && asks_password && password_ && !password_->empty()) {
        answer = *password_;
      } else {
        std::string message(orv_core::utf8::trim_white_space(prompt));
        if (message.empty()) message = ctx_.user + "@" + host();
        auto typed = ask(std::move(message), std::nullopt);
        if (!typed) return std::unexpected(typed.error());
        if (*typed) {
          answer = std::move(**typed);
          // Only the outcome records this answer; password_ stays as it was, so a later password
          // prompt may ask the user again.
          if (!answer.empty() && asks_password) out_.keyboard_password = answer;
        }
      }
      const orv_vault::SecretBytes text = c_text(answer.view());
      ssh_userauth_kbdint_setanswer(s_, static_cast<unsigned>(i),
                                    reinterpret_cast<const char*>(text.data()));
    }
    ++answered;
    rc = drive(s_, stop_, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s_, nullptr, nullptr); });
    if (answered >= kMaxRounds) {
      if (!rc) return std::unexpected(rc.error());
      return StepResult{StepKind::Failure, 0};
    }
  }
}

}  // namespace

// The outcome is written as the walk goes, so it can hold accepted steps or a typed password even
// when an error is returned.
std::expected<void, ConnectError> run_walk(ssh_session session, Ctx& ctx, const Creds& creds,
                                           const Stopper& stop,
                                           std::optional<orv_vault::SecretString> given,
                                           AuthOutcome& out) {
  Walk walk(session, ctx, creds, stop, std::move(given), out);
  return walk.run_steps();
}

}  // namespace orv_ssh::connect
