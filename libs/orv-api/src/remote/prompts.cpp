/*
 * Lets a connecting session ask the user for a VNC password or for trust in a TLS certificate,
 * without blocking a thread. Creds and Certs first try what is already known, a stored password or
 * a pinned certificate, and otherwise put a question to the owning window through ask. Each
 * question raises a gauge while it is open, and budget_ticker stands still while the gauge is
 * above zero, so the user's thinking time does not use up the connection's time. Locks are
 * released before a coroutine waits for an answer.
 */
#include "orv_api/remote/prompts.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/known_hosts.hpp"

namespace orv_api::remote {

namespace {

using orv_core::audit::Level;
using orv_vnc::negotiate::Fingerprint;

// How often an asker looks whether its question was answered.
constexpr std::chrono::milliseconds kAnswerPoll{25};

}  // namespace

// A null gauge is allowed and counts nothing. The destructor takes back exactly what was added
// here, also when a coroutine is destroyed halfway.
GaugeHold::GaugeHold(std::shared_ptr<Gauge> gauge) : gauge_(std::move(gauge)) {
  if (gauge_) gauge_->fetch_add(1);
}

GaugeHold::~GaugeHold() {
  if (gauge_) gauge_->fetch_sub(1);
}

asio::awaitable<void> budget_ticker(std::shared_ptr<Gauge> gauge, BudgetOptions options) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  unsigned counted = 0;
  while (counted < options.ticks) {
    timer.expires_after(options.tick);
    co_await timer.async_wait(asio::use_awaitable);
    // With 10 ticks of one second and a question open during four of them, the ticker returns
    // after about 14 seconds. The gauge is read only at the end of a tick, so a question opened
    // and answered between two readings goes unnoticed.
    if (!gauge || gauge->load() == 0) ++counted;
  }
}

// `inner` is a reference and `event` a view, so both must outlive the wait; the callers here pass
// a member they share and a literal. A null result means that no question could be opened, and
// both callers treat it as a no.
asio::awaitable<Json> ask(Inner& inner, std::optional<std::string> window, std::string_view event,
                          Json payload, std::shared_ptr<Gauge> gauge) {
  GaugeHold hold(std::move(gauge));
  auto& prompts = inner.core->prompts;
  const std::string id = prompts::new_id();
  auto question = prompts.open_in(id, window, event, std::move(payload));
  if (!question) co_return nullptr;

  // Leaving without the answer (the task was aborted) closes the dialog.
  struct Withdraw {
    prompts::Prompts& prompts;
    const std::optional<std::string>& window;
    std::string_view event;
    const std::string& id;
    bool armed = true;
    // The guard refers to locals and parameters of the coroutine. It is declared after them and so
    // destroyed before them, also when the waiting coroutine is destroyed.
    ~Withdraw() {
      if (armed) prompts.withdraw(window, event, id);
    }
  } withdraw{prompts, window, event, id};

  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (prompts.is_open(id)) {
    timer.expires_after(kAnswerPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // The question is closed by now, so there is no dialog left to withdraw.
  withdraw.armed = false;
  co_return question->wait(prompts::Prompts::Clock::now());
}

// ---- Creds --------------------------------------------------------------------

Creds::Creds(std::shared_ptr<Inner> inner, std::shared_ptr<RSession> session, std::shared_ptr<Gauge> gauge,
             std::uint64_t generation, std::optional<orv_vault::SecretString> stored, bool retry)
    : inner_(std::move(inner)),
      session_(std::move(session)),
      gauge_(std::move(gauge)),
      generation_(generation),
      stored_(std::move(stored)),
      retry_(retry) {}

asio::awaitable<std::optional<orv_vnc::negotiate::Secret>> Creds::get(bool with_user) {
  Json announce;
  std::optional<std::string> owner;
  {
    std::lock_guard lock(session_->mu);
    St& st = session_->st;
    // An attempt that has been replaced, or a session that is closing, must not change the state.
    // In that case `announce` stays null and no event goes out.
    if (st.generation == generation_ && !st.closing) {
      st.state = State::Authenticating;
      announce = inner_->state_json(*session_, st);
      owner = st.owner;
    }
  }
  // Sent after the lock is released, with the JSON and the owner that were read together under it.
  if (!announce.is_null()) inner_->emit(owner, std::move(announce));

  std::optional<std::string> user;
  if (with_user) {
    user = session_->entry.username().value_or("");
    // Without a user name this kind of login cannot be answered. Leaving here keeps the stored
    // password for a later call.
    if (user->empty()) co_return std::nullopt;
  }

  std::optional<orv_vault::SecretString> stored;
  {
    std::lock_guard lock(stored_mu_);
    // The stored password is handed out once. A second call on the same object finds it gone and
    // asks the user.
    stored = std::exchange(stored_, std::nullopt);
  }
  if (stored) {
    orv_vnc::negotiate::Secret secret{orv_vault::SecretBytes(stored->view()), user};
    std::lock_guard lock(accepted_mu_);
    // Kept for take_success, although the server has not judged it yet. The flag says whether the
    // user typed it: false here, true for an answer from the dialog.
    accepted_ = std::pair{std::move(*stored), false};
    co_return secret;
  }

  const ServerEntry& entry = session_->entry;
  Json payload = Json::object();
  payload["host"] = entry.host();
  payload["port"] = entry.port();
  payload["serverName"] = entry.name();
  payload["username"] = entry.username().value_or("");
  payload["prompt"] = orv_i18n::Msg("be.api.remote.vncPrompt").render();
  payload["kind"] = "vnc";
  if (retry_) payload["reason"] = "rejected";
  {
    std::lock_guard lock(session_->mu);
    // Read again because the tab may have changed windows since the state was reported.
    owner = session_->st.owner;
  }
  Json answer = co_await ask(*inner_, owner, "ssh:passwordPrompt", std::move(payload), gauge_);
  // A dismissed dialog or a question that never opened gives no string, and the login goes on
  // without a secret.
  if (!answer.is_string()) co_return std::nullopt;
  orv_vault::SecretString typed(answer.get_ref<const std::string&>());
  // Overwrites the characters in the JSON answer, since a plain string is not wiped when it is
  // freed. The equal length lets the same buffer be reused.
  answer.get_ref<std::string&>().assign(answer.get_ref<std::string&>().size(), '\0');
  orv_vnc::negotiate::Secret secret{orv_vault::SecretBytes(typed.view()), user};
  std::lock_guard lock(accepted_mu_);
  accepted_ = std::pair{std::move(typed), true};
  co_return secret;
}

// False also when nothing has been handed out yet, or after take_success has emptied the record.
bool Creds::used_stored() const {
  std::lock_guard lock(accepted_mu_);
  return accepted_ && !accepted_->second;
}

// Moves the secret out, so a second call gets nothing.
std::optional<std::pair<orv_vault::SecretString, bool>> Creds::take_success() {
  std::lock_guard lock(accepted_mu_);
  return std::exchange(accepted_, std::nullopt);
}

// ---- Certs --------------------------------------------------------------------

Certs::Certs(std::string host, std::shared_ptr<Inner> inner, std::shared_ptr<RSession> session,
             std::shared_ptr<Gauge> gauge, std::uint64_t generation, std::uint16_t port, bool rdp,
             bool pinned_only)
    : host_(std::move(host)),
      inner_(std::move(inner)),
      session_(std::move(session)),
      gauge_(std::move(gauge)),
      generation_(generation),
      port_(port),
      rdp_(rdp),
      pinned_only_(pinned_only) {}

std::optional<std::string> Certs::owner() const {
  std::lock_guard lock(session_->mu);
  return session_->st.owner;
}

// Decides without the user where it can. A bool is final; a Question means that check has to ask
// and pass the answer to settle.
std::variant<bool, Certs::Question> Certs::first_step(const Fingerprint& digest) const {
  const std::string fingerprint = orv_store::known_hosts::tls_fingerprint(digest);
  orv_store::known_hosts::HostKeyCheck found;
  {
    auto known = inner_->core->known_hosts.lock();
    // The store is locked for the lookup only, so it is free while the audit entry is written or
    // the user thinks.
    found = known->check_pinned(pin_kind(), host_, port_, digest);
  }
  using Outcome = orv_store::known_hosts::HostKeyCheck::Outcome;
  if (found.outcome == Outcome::Match) {
    audit_cert(fingerprint, "trusted");
    authenticating();
    return true;
  }
  const bool changed = found.outcome == Outcome::Changed;
  // With `pinned_only_`, a certificate that differs from the pinned one is refused unasked. A host
  // without a pin still leads to a question.
  if (changed && pinned_only_) {
    audit_cert(fingerprint, "rejected");
    return false;
  }
  Json payload = Json::object();
  payload["host"] = host_;
  payload["port"] = port_;
  payload["fingerprint"] = fingerprint;
  payload["algorithm"] = "x509-sha256";
  payload["kind"] = "tls";
  if (rdp_) payload["protocol"] = "rdp";
  if (changed) payload["previousFingerprint"] = found.stored;
  return Question{std::move(payload), fingerprint, changed ? "changed-accepted" : "new"};
}

bool Certs::settle(const Fingerprint& digest, const Question& q, const Json& answer) const {
  // Only a JSON true is consent. Null, the number 1 and the string "true" are all audited as
  // rejected.
  if (!(answer.is_boolean() && answer.get<bool>())) {
    audit_cert(q.fingerprint, "rejected");
    return false;
  }
  bool stored = false;
  {
    auto known = inner_->core->known_hosts.lock();
    stored = known->trust_pinned(pin_kind(), host_, port_, digest).has_value();
  }
  // A pin that could not be stored counts as a refusal, so no certificate is accepted here without
  // being remembered.
  if (!stored) {
    audit_cert(q.fingerprint, "rejected");
    return false;
  }
  audit_cert(q.fingerprint, q.decision);
  authenticating();
  return true;
}

// The digest is taken by value because the coroutine may be suspended for as long as the question
// is open.
asio::awaitable<bool> Certs::check(Fingerprint digest) {
  auto step = first_step(digest);
  if (auto* decided = std::get_if<bool>(&step)) co_return *decided;
  auto& q = std::get<Question>(step);
  auto window = owner();
  Json answer = co_await ask(*inner_, std::move(window), "ssh:hostKeyPrompt", q.payload, gauge_);
  const bool trusted = settle(digest, q, answer);
  // Set only on the path through the dialog; a decision from first_step leaves it as it was.
  trusted_by_asking_ = trusted;
  co_return trusted;
}

void Certs::audit_cert(std::string_view fingerprint, std::string_view result) const {
  Json detail = Json::object();
  detail["host"] = host_;
  detail["port"] = port_;
  detail["fp"] = fingerprint;
  detail["result"] = result;
  if (rdp_) detail["kind"] = "rdp-tls";
  inner_->audit(Level::Info, "remote.cert.trust", *session_, std::move(detail));
}

void Certs::authenticating() const {
  // For VNC this state is reported by Creds::get when a password is needed, so only RDP reports it
  // here.
  if (!rdp_) return;
  inner_->update(session_, generation_, Inner::to(State::Authenticating));
}

}  // namespace orv_api::remote
