#include <optional>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/remote/conn_test.hpp"
#include "orv_api/remote/plan.hpp"
#include "orv_api/remote/prompts.hpp"
#include "orv_api/remote/rdp_driver.hpp"
#include "orv_api/remote/transport.hpp"
#include "orv_api/remote/vnc_driver.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/hex.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vnc/filter.hpp"

namespace orv_api::remote {
namespace {

using orv_core::audit::Level;
using orv_vnc::negotiate::VncError;
constexpr std::string_view kTarget = "api.remote";

// Milliseconds since `from`, 0 when the clock went backwards.
std::int64_t millis_since(Clock::time_point now, Clock::time_point from) {
  if (now < from) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

// The route's stream to host:port: over the held lease, or dialled directly.
asio::awaitable<std::expected<IoBox, TransportFailure>> reopen(Inner& inner, const std::optional<jump::JumpLease>& lease,
                                                               const std::string& host, std::uint16_t port) {
  if (lease) co_return co_await open_channel(*lease, host, port);
  co_return co_await dial(host, port, dial_timeout(inner.core->settings));
}

void log_handshake(const std::expected<std::pair<IoBox, orv_vnc::negotiate::Negotiated>, VncError>& result) {
  if (result) return orv_diag::debug(kTarget, "VNC negotiation finished");
  const std::string kind(result.error().code());
  using K = VncError::Kind;
  const K k = result.error().kind;
  if (k == K::AuthFailed || k == K::NeedsPassword || k == K::CertRejected)
    return orv_diag::info(kTarget, "VNC login refused", {{"kind", kind}});
  orv_diag::warn(kTarget, "VNC negotiation failed", {{"kind", kind}});
}

void log_pump_end(const orv_vnc::bridge::EndReason& reason) {
  using K = orv_vnc::bridge::EndReason::Kind;
  switch (reason.kind) {
    case K::ServerError: return orv_diag::warn(kTarget, "VNC server connection broke", {{"error", reason.error}});
    case K::Filter: return orv_diag::warn(kTarget, "VNC client message blocked by the filter; session closed");
    case K::View:
    case K::ServerEof: return orv_diag::debug(kTarget, "VNC pump ended");
  }
}

}  // namespace

asio::awaitable<void> run_vnc(Generation g, std::shared_ptr<policy::RemoteRules> rules) {
  const std::shared_ptr<Inner> inner = g.inner;
  const std::shared_ptr<RSession> s = g.session;
  const std::uint64_t gen = g.generation;
  const Clock::time_point started = inner->now();
  Json steps = Json::array({"connecting"});
  const Json via = inner->via_json(*s);

  Json start = Json::object();
  start["protocol"] = "vnc";
  start["purpose"] = g.reason;
  if (!via.is_null()) start["via"] = via;
  inner->audit(Level::Info, "remote.connect.start", *s, std::move(start));
  inner->update(s, gen, [](St&) {});

  auto plan = vnc_session_plan(rules->remote_rules(), s->entry);
  if (!plan) {
    inner->audit(Level::Warn, "remote.blocked", *s, Json{{"rule", plan.error().rule}, {"server", s->server_ref}});
    inner->fail(s, gen, "policy", std::move(plan.error().message), started);
    co_return;
  }

  std::optional<std::string> owner;
  {
    std::lock_guard lock(s->mu);
    owner = s->st.owner;
  }
  const std::string host = s->entry.host();
  const std::uint16_t port = s->entry.port();

  std::optional<jump::JumpLease> lease;
  IoBox server;
  if (plan->via_server) {
    steps.push_back("tunnel");
    inner->update(s, gen, Inner::to(State::Tunnel));
    if (!inner->ssh) {
      inner->fail(s, gen, "tunnelFailed", orv_i18n::Msg("be.api.remote.noTunnel").render(), started);
      co_return;
    }
    auto leased = co_await acquire_tunnel(inner->ssh->state(), *plan->via_server, owner.value_or("main"), s->id);
    if (!leased) {
      inner->fail(s, gen, "tunnelFailed", std::move(leased.error().message), started);
      co_return;
    }
    lease.emplace(std::move(*leased));
  }
  {
    auto opened = co_await reopen(*inner, lease, host, port);
    if (!opened) {
      inner->fail(s, gen, opened.error().code, std::move(opened.error().message), started);
      co_return;
    }
    server = std::move(*opened);
  }

  std::optional<orv_vault::SecretString> remembered;
  {
    std::lock_guard lock(s->mu);
    remembered = s->st.password;
  }
  auto gauge = std::make_shared<Gauge>(0);

  std::optional<std::pair<IoBox, orv_vnc::negotiate::Negotiated>> connected;
  std::optional<std::pair<orv_vault::SecretString, bool>> accepted;
  for (unsigned attempt = 1;; ++attempt) {
    steps.push_back("security");
    inner->update(s, gen, Inner::to(State::Security));
    Creds creds(inner, s, gauge, gen, attempt == 1 ? std::move(remembered) : std::nullopt, attempt >= 2);
    remembered.reset();
    Certs certs(host, inner, s, gauge, gen, port, false, false);
    auto handshake = orv_vnc::negotiate::front_inner(std::move(server), g.bridge, creds, certs, plan->options());
    auto budgeted = co_await with_budget(std::move(handshake), gauge);
    auto result = budgeted ? std::move(*budgeted)
                           : std::expected<std::pair<IoBox, orv_vnc::negotiate::Negotiated>, VncError>(
                                 std::unexpected(VncError{VncError::Kind::Io,
                                                          orv_i18n::Msg("be.api.common.negotiationTimeout").render(),
                                                          {},
                                                          std::make_error_code(std::errc::timed_out)}));
    log_handshake(result);
    if (result) {
      accepted = creds.take_success();
      connected.emplace(std::move(*result));
      break;
    }
    const VncError& error = result.error();
    if (error.kind == VncError::Kind::AuthFailed && attempt == 1 && creds.used_stored()) {
      {
        std::lock_guard lock(s->mu);
        s->st.password.reset();
      }
      auto opened = co_await reopen(*inner, lease, host, port);
      if (!opened) {
        inner->fail(s, gen, opened.error().code, std::move(opened.error().message), started);
        co_return;
      }
      server = std::move(*opened);
      continue;
    }
    inner->fail(s, gen, std::string(error.code()), describe(error), started);
    co_return;
  }

  steps.push_back("authenticating");
  auto& [stream, negotiated] = *connected;
  const bool tls = negotiated.tls;
  const bool encrypted = tls || plan->via_server.has_value();
  const std::string security = security_text(negotiated.security);
  if (accepted) {
    {
      std::lock_guard lock(s->mu);
      s->st.password = accepted->first;
    }
    if (accepted->second) inner->offer_save(s, owner.value_or("main"), std::move(accepted->first));
  }
  auto traffic = std::make_shared<Traffic>();
  if (!inner->update(s, gen, Inner::vnc_connected(security, encrypted, traffic, inner->now()))) co_return;

  const bool passthrough = negotiated.security.kind == orv_vnc::negotiate::Security::Kind::Passthrough;
  Json ok = Json::object();
  ok["protocol"] = "vnc";
  ok["purpose"] = g.reason;
  ok["security"] = security;
  ok["encrypted"] = encrypted;
  ok["tls"] = tls;
  ok["steps"] = steps;
  ok["durationMs"] = millis_since(inner->now(), started);
  if (!via.is_null()) ok["via"] = via;
  if (negotiated.fingerprint) ok["certFp"] = orv_core::hex::encode(*negotiated.fingerprint).substr(0, 16);
  if (passthrough) ok["passthrough"] = true;
  inner->audit(Level::Info, "remote.connect.ok", *s, std::move(ok));
  inner->mark_connected(s->entry.id());

  auto filter = passthrough ? orv_vnc::filter::ClientFilter::passthrough()
                            : orv_vnc::filter::ClientFilter::after_handshake(
                                  plan->view_only, static_cast<std::uint8_t>(plan->clipboard), plan->shared);
  auto on_clipboard = [inner, s](std::uint64_t bytes) {
    inner->audit(Level::Info, "remote.clipboard", *s, Json{{"direction", "out"}, {"bytes", bytes}});
  };
  auto end = co_await orv_vnc::bridge::pump_filtered(std::move(stream), std::move(g.bridge), std::move(filter),
                                                     traffic, std::move(on_clipboard));
  log_pump_end(end.reason);
  lease.reset();
  inner->after_pump(s, gen, end);
}

}  // namespace orv_api::remote

namespace orv_api::remote {

Drivers drivers(std::shared_ptr<policy::RemoteRules> rules) {
  Drivers d;
  d.vnc = [rules](Generation g) { return run_vnc(std::move(g), rules); };
  d.rdp = [rules](Generation g) { return run_rdp(std::move(g), rules); };
  d.gate = [rules](Inner&, const ServerEntry& entry) -> std::optional<Refusal> {
    const auto policy = rules->remote_rules();
    if (entry.protocol() == "rdp") {
      auto plan = rdp_plan(policy, entry);
      if (!plan) return std::move(plan.error());
      return std::nullopt;
    }
    auto plan = vnc_session_plan(policy, entry);
    if (!plan) return std::move(plan.error());
    return std::nullopt;
  };
  d.vnc_plan = [](Inner& inner, const ServerEntry& entry,
                  bool skip_vault) -> std::expected<std::optional<orv_vault::SecretString>, ApiError> {
    auto plan = remote::vnc_plan(inner.core->vault.get(), entry, skip_vault);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(plan->password);
  };
  d.test = [rules](std::shared_ptr<Inner> inner, ServerEntry entry, std::optional<orv_vault::SecretString> password,
                   bool rdp) {
    return test_connection(std::move(inner), rules->remote_rules(), std::move(entry), std::move(password), rdp);
  };
  return d;
}

}  // namespace orv_api::remote
