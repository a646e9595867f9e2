// The questions a remote-desktop handshake puts to the user: the VNC
// password and trust in a server's TLS certificate, with the certificate
// pins they leave behind; the prompt gauge, and the handshake budget that
// counts only seconds in which no question is open.
//
// Questions wait without holding a network worker: the asker polls the
// prompt registry between short timer waits, so aborting the task drops the
// question.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "orv_api/remote/session.hpp"
#include "orv_api/remote/strand.hpp"
#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vnc/io.hpp"

namespace orv_api::remote {

// Open questions of one generation.
using Gauge = std::atomic<std::uint32_t>;

// Raises the gauge for its lifetime.
class GaugeHold {
 public:
  explicit GaugeHold(std::shared_ptr<Gauge> gauge);
  GaugeHold(const GaugeHold&) = delete;
  GaugeHold& operator=(const GaugeHold&) = delete;
  ~GaugeHold();

 private:
  std::shared_ptr<Gauge> gauge_;
};

struct BudgetOptions {
  std::chrono::nanoseconds tick = std::chrono::seconds(1);
  unsigned ticks = 30;
};
struct BudgetTimeout {};

// Completes once `options.ticks` ticks have passed with the gauge at 0.
asio::awaitable<void> budget_ticker(std::shared_ptr<Gauge> gauge, BudgetOptions options);

namespace detail {

// The race itself, to be run on a strand. None when the budget was spent.
template <class T>
asio::awaitable<std::optional<T>> race_budget(asio::awaitable<T> work, std::shared_ptr<Gauge> gauge,
                                              BudgetOptions options) {
  using namespace asio::experimental::awaitable_operators;
  auto won = co_await (std::move(work) || budget_ticker(std::move(gauge), options));
  if (won.index() == 0) co_return std::move(std::get<0>(won));
  co_return std::nullopt;
}

}  // namespace detail

// `work`'s result, or the time-out once the budget is spent; the loser is
// cancelled.
template <class T>
asio::awaitable<std::expected<T, BudgetTimeout>> with_budget(asio::awaitable<T> work,
                                                             std::shared_ptr<Gauge> gauge,
                                                             BudgetOptions options = {}) {
  auto won = co_await on_own_strand(detail::race_budget(std::move(work), std::move(gauge), options));
  if (won) co_return std::move(*won);
  co_return std::unexpected(BudgetTimeout{});
}

// Asks in `window` (every window when none) and waits without a time-out;
// null when the question was cancelled or could not be asked. The gauge is
// raised while the question is open.
asio::awaitable<Json> ask(Inner& inner, std::optional<std::string> window, std::string_view event,
                          Json payload, std::shared_ptr<Gauge> gauge);

// The VNC engine's password source for one handshake attempt.
class Creds final : public orv_vnc::negotiate::Credentials {
 public:
  // `stored`: the session's remembered password, for the first attempt only.
  // `retry`: from the second attempt on; the question says "rejected".
  Creds(std::shared_ptr<Inner> inner, std::shared_ptr<RSession> session, std::shared_ptr<Gauge> gauge,
        std::uint64_t generation, std::optional<orv_vault::SecretString> stored, bool retry);

  asio::awaitable<std::optional<orv_vnc::negotiate::Secret>> get(bool with_user) override;
  // The password handed out last came from storage, not from the user.
  bool used_stored() const;
  // The password handed out last and whether the user typed it; moved out.
  std::optional<std::pair<orv_vault::SecretString, bool>> take_success();

 private:
  std::shared_ptr<Inner> inner_;
  std::shared_ptr<RSession> session_;
  std::shared_ptr<Gauge> gauge_;
  std::uint64_t generation_;
  mutable std::mutex stored_mu_;
  std::optional<orv_vault::SecretString> stored_;
  mutable std::mutex accepted_mu_;
  std::optional<std::pair<orv_vault::SecretString, bool>> accepted_;
  bool retry_;
};

// The certificate check of one attempt, for VNC and RDP.
class Certs final : public orv_vnc::negotiate::CertCheck {
 public:
  Certs(std::string host, std::shared_ptr<Inner> inner, std::shared_ptr<RSession> session,
        std::shared_ptr<Gauge> gauge, std::uint64_t generation, std::uint16_t port, bool rdp,
        bool pinned_only);

  asio::awaitable<bool> check(orv_vnc::negotiate::Fingerprint digest) override;
  // "remote.cert.trust" with the result "trusted", "new", "changed-accepted"
  // or "rejected".
  void audit_cert(std::string_view fingerprint, std::string_view result) const;
  // RDP only: the state "authenticating" under the generation rule.
  void authenticating() const;

  std::string_view pin_kind() const { return rdp_ ? "rdp-tls" : "vnc-tls"; }
  // Whether the user was asked and trusted the certificate: the handshake
  // then waited on a person, longer than some servers wait.
  bool trusted_by_asking() const { return trusted_by_asking_; }

 private:
  struct Question {
    Json payload;
    std::string fingerprint;
    std::string_view decision;
  };
  // The decision without asking, or the question to put.
  std::variant<bool, Question> first_step(const orv_vnc::negotiate::Fingerprint& digest) const;
  bool settle(const orv_vnc::negotiate::Fingerprint& digest, const Question& q, const Json& answer) const;
  std::optional<std::string> owner() const;

  std::string host_;
  std::shared_ptr<Inner> inner_;
  std::shared_ptr<RSession> session_;
  std::shared_ptr<Gauge> gauge_;
  std::uint64_t generation_;
  std::uint16_t port_;
  bool rdp_;
  bool pinned_only_;
  bool trusted_by_asking_ = false;
};

}  // namespace orv_api::remote
