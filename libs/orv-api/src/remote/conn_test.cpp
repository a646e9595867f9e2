#include <atomic>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "orv_api/core.hpp"
#include "orv_api/remote/conn_test.hpp"
#include "orv_api/remote/plan.hpp"
#include "orv_api/remote/prompts.hpp"
#include "orv_api/remote/rdp_driver.hpp"
#include "orv_api/remote/transport.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rdp/connect.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_vnc/bridge.hpp"

namespace orv_api::remote {
namespace {

using orv_vnc::negotiate::Fingerprint;

// Never asks and never pins. A certificate without a pin is accepted only
// when no password would travel inside it.
class TestCerts final : public orv_vnc::negotiate::CertCheck {
 public:
  TestCerts(std::shared_ptr<Inner> inner, std::string host, std::uint16_t port, std::string_view kind,
            bool sends_password)
      : inner_(std::move(inner)), host_(std::move(host)), port_(port), kind_(kind), sends_password_(sends_password) {}

  asio::awaitable<bool> check(Fingerprint digest) override {
    {
      std::lock_guard lock(mu_);
      seen_ = digest;
    }
    const auto pinned = inner_->core->known_hosts.lock()->check_pinned(kind_, host_, port_, digest);
    using O = orv_store::known_hosts::HostKeyCheck::Outcome;
    if (pinned.outcome == O::Match) co_return true;
    if (pinned.outcome == O::Changed) {
      changed_ = true;
      co_return false;
    }
    if (sends_password_) {
      unconfirmed_ = true;
      co_return false;
    }
    co_return true;
  }

  std::optional<std::string> fingerprint() const {
    std::lock_guard lock(mu_);
    if (!seen_) return std::nullopt;
    return orv_store::known_hosts::tls_fingerprint(*seen_);
  }
  // The refusal the test reports itself, if the check refused.
  std::optional<Json> refusal() const {
    if (changed_)
      return test_result(false, "certRejected", orv_i18n::Msg("be.api.remote.rdpCertChanged").render());
    if (unconfirmed_)
      return test_result(false, "certRejected", orv_i18n::Msg("be.api.remote.testCertUnconfirmed").render());
    return std::nullopt;
  }

 private:
  std::shared_ptr<Inner> inner_;
  std::string host_;
  std::uint16_t port_;
  std::string_view kind_;
  bool sends_password_;
  mutable std::mutex mu_;
  std::optional<Fingerprint> seen_;
  std::atomic<bool> changed_{false};
  std::atomic<bool> unconfirmed_{false};
};

class TestCreds final : public orv_vnc::negotiate::Credentials {
 public:
  TestCreds(std::string user, std::optional<orv_vault::SecretString> password)
      : user_(std::move(user)), password_(std::move(password)) {}
  asio::awaitable<std::optional<orv_vnc::negotiate::Secret>> get(bool with_user) override {
    if (!password_) co_return std::nullopt;
    orv_vnc::negotiate::Secret secret;
    secret.password = password_->bytes();
    if (with_user) secret.user = user_;
    co_return secret;
  }

 private:
  std::string user_;
  std::optional<orv_vault::SecretString> password_;
};

struct Route {
  IoBox stream;
  std::optional<jump::JumpLease> lease;
};

asio::awaitable<std::expected<Route, TransportFailure>> test_route(Inner& inner, const ServerEntry& entry) {
  const std::string host = entry.host();
  const std::uint16_t port = entry.port();
  Route route;
  if (const auto via = entry.via_id()) {
    if (!inner.ssh)
      co_return std::unexpected(TransportFailure{"tunnelFailed", orv_i18n::Msg("be.api.remote.noTunnel").render()});
    auto lease = co_await acquire_tunnel(inner.ssh->state(), *via, inner.core->focused_window(), new_id());
    if (!lease) co_return std::unexpected(TransportFailure{"tunnelFailed", std::move(lease.error().message)});
    route.lease.emplace(std::move(*lease));
    auto channel = co_await open_channel(*route.lease, host, port);
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    route.stream = std::move(*channel);
    co_return route;
  }
  auto direct = co_await dial(host, port, dial_timeout(inner.core->settings));
  if (!direct) co_return std::unexpected(std::move(direct.error()));
  route.stream = std::move(*direct);
  co_return route;
}

std::string timeout_text() { return orv_i18n::Msg("be.api.common.negotiationTimeout").render(); }

Json with_fp(Json result, const TestCerts& certs) {
  if (auto fp = certs.fingerprint()) result["certFp"] = *fp;
  return result;
}

// Answers our own greeting as a viewer would, choosing security None, then
// closes its end; errors and early ends are ignored.
asio::awaitable<void> scripted_viewer(std::shared_ptr<orv_vnc::bridge::ViewEnd> view) {
  std::array<std::uint8_t, 12> buf{};
  const auto read_exactly = [&view, &buf](std::size_t n) -> asio::awaitable<bool> {
    std::size_t got = 0;
    while (got < n) {
      auto r = co_await view->read_chunk(std::span(buf).subspan(got, n - got));
      if (!r || *r == 0) co_return false;
      got += *r;
    }
    co_return true;
  };
  static constexpr std::array<std::uint8_t, 12> kVersion{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'};
  static constexpr std::uint8_t kNone = 1;
  if (co_await read_exactly(12) && co_await view->write_all(kVersion) && co_await read_exactly(2) &&
      co_await view->write_all(std::span(&kNone, 1)))
    co_await read_exactly(1);
  co_await view->close();
}

asio::awaitable<Json> test_vnc(std::shared_ptr<Inner> inner, const policy::RemotePolicy& rules,
                               const ServerEntry& entry, std::optional<orv_vault::SecretString> password) {
  auto plan = vnc_session_plan(rules, entry);
  if (!plan) co_return test_result(false, "policy");
  auto route = co_await test_route(*inner, entry);
  if (!route) co_return test_result(false, route.error().code, route.error().message);

  auto executor = co_await asio::this_coro::executor;
  auto [view, bridge] = orv_vnc::bridge::view_pair(executor);
  asio::co_spawn(executor, scripted_viewer(view), asio::detached);

  const std::string secret(password ? password->view() : "");
  TestCreds creds(entry.username().value_or(""), password);
  TestCerts certs(inner, entry.host(), entry.port(), "vnc-tls", password.has_value());
  password.reset();
  auto gauge = std::make_shared<Gauge>(0);
  auto handshake = orv_vnc::negotiate::front(std::move(route->stream), bridge, creds, certs, plan->options());
  auto budgeted = co_await with_budget(std::move(handshake), gauge);
  if (!budgeted) {
    const auto error = orv_vnc::negotiate::VncError{orv_vnc::negotiate::VncError::Kind::Io, timeout_text(), {},
                                                     std::make_error_code(std::errc::timed_out)};
    co_return with_fp(test_result(false, "io", rdp::scrub(describe(error), {secret})), certs);
  }
  auto& result = *budgeted;
  if (result) {
    Json ok = test_result(true);
    ok["tls"] = result->second.tls;
    ok["security"] = security_text(result->second.security);
    co_return with_fp(std::move(ok), certs);
  }
  if (auto refusal = certs.refusal()) co_return with_fp(std::move(*refusal), certs);
  co_return with_fp(test_result(false, result.error().code(), rdp::scrub(describe(result.error()), {secret})), certs);
}

asio::awaitable<Json> test_rdp(std::shared_ptr<Inner> inner, const policy::RemotePolicy& rules,
                               const ServerEntry& entry, std::optional<orv_vault::SecretString> password) {
  auto plan = rdp_plan(rules, entry);
  if (!plan) co_return test_result(false, "policy");
  if (plan->legacy_security)
    co_return test_result(false, "unsupported", orv_i18n::Msg("be.api.remote.rdpLegacyUnsupportedShort").render());
  auto options = rdp_options(entry, *plan, DesktopRequest{800, 600, 100});
  options.sound = false;
  options.monitors.reset();
  if (options.username.empty() && plan->security_mode == orv_rdp::connect::SecurityMode::TlsOnly)
    password = orv_vault::SecretString("");
  if (!password)
    co_return test_result(false, "needsPassword", orv_i18n::Msg("be.api.remote.rdpTestNeedsPassword").render());

  auto route = co_await test_route(*inner, entry);
  if (!route) co_return test_result(false, route.error().code, route.error().message);
  const std::string secret(password->view());
  TestCerts certs(inner, entry.host(), entry.port(), "rdp-tls", !password->empty());
  auto gauge = std::make_shared<Gauge>(0);
  auto attempt = orv_rdp::connect::connect(std::move(route->stream), options, std::move(password->bytes()), certs);
  password.reset();
  auto budgeted = co_await with_budget(std::move(attempt), gauge);
  if (!budgeted) {
    const auto error = orv_rdp::RdpError::from_io(std::make_error_code(std::errc::timed_out), timeout_text());
    co_return with_fp(test_result(false, "io", rdp::scrub(rdp::describe_rdp(error), {secret, options.username})), certs);
  }
  auto& result = *budgeted;
  if (result) {
    Json ok = test_result(true);
    ok["nla"] = result->nla();
    ok["tls"] = true;
    co_return with_fp(std::move(ok), certs);
  }
  if (auto refusal = certs.refusal()) co_return with_fp(std::move(*refusal), certs);
  const auto& error = result.error();
  if (error.tag == orv_rdp::RdpError::Tag::NlaUnsupported && plan->require_nla)
    co_return with_fp(test_result(false, "policy", orv_i18n::Msg("be.api.remote.rdpPolicyNlaUnsupported").render()),
                      certs);
  co_return with_fp(test_result(false, orv_rdp::as_str(error.code()), rdp::scrub(rdp::describe_rdp(error), {secret, options.username})),
                    certs);
}

}  // namespace

Json test_result(bool ok, std::optional<std::string_view> code, std::optional<std::string_view> message) {
  Json out = Json::object();
  out["ok"] = ok;
  if (code) out["code"] = std::string(*code);
  if (message) out["message"] = std::string(*message);
  return out;
}

asio::awaitable<Json> test_connection(std::shared_ptr<Inner> inner, policy::RemotePolicy rules, ServerEntry entry,
                                      std::optional<orv_vault::SecretString> password, bool rdp) {
  if (rdp) co_return co_await test_rdp(std::move(inner), rules, entry, std::move(password));
  co_return co_await test_vnc(std::move(inner), rules, entry, std::move(password));
}

}  // namespace orv_api::remote
