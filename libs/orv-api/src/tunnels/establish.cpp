#include "orv_api/core.hpp"
#include "orv_api/tunnels/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::tunnels {

namespace {

using orv_core::Json;
using orv_ssh::forward::LocalListener;
using orv_ssh::forward::Target;
using orv_ssh::forward::remote::RemoteTarget;
using orv_store::jump::ForwardKind;

// Reports the forwarded connections of one establishment to the tunnel; holds
// the tunnel and the service weakly, so that forwarding tasks keep neither.
class Obs final : public orv_ssh::forward::Observer {
 public:
  Obs(std::weak_ptr<Inner> inner, std::weak_ptr<Tunnel> tunnel) : inner_(std::move(inner)), tunnel_(std::move(tunnel)) {}

  bool target_allowed(std::string_view, std::uint16_t port) override {
    auto inner = inner_.lock();
    return inner && inner->policy().target_port_allowed(port);
  }

  void connection(std::string_view target, bool ok, std::string_view why) override {
    auto inner = inner_.lock();
    auto tunnel = tunnel_.lock();
    if (!inner || !tunnel || why == orv_ssh::forward::kNoConnection) return;
    if (inner->policy().audit_connections.value_or(false)) {
      inner->audit(!ok, "tunnel.conn", *tunnel, Json{{"target", target}, {"ok", ok}, {"why", why}});
    }
    if (ok) {
      bool cleared = false;
      {
        auto live = tunnel->live.lock();
        if (live->error && live->error->code == "prohibited") {
          live->error.reset();
          cleared = true;
        }
      }
      if (cleared) inner->emit_state(*tunnel);
      return;
    }
    if (why != orv_ssh::forward::kProhibited) return;
    // Checked and set under one lock: concurrent refusals report once.
    {
      auto live = tunnel->live.lock();
      if (live->error && live->error->code == "prohibited") return;
      live->error = ErrInfo{"prohibited", orv_i18n::Msg("be.api.tunnels.prohibited").render(), now_ms()};
    }
    inner->emit_state(*tunnel);
    inner->audit(true, "tunnel.fail", *tunnel, Json{{"reason", "prohibited"}});
  }

 private:
  std::weak_ptr<Inner> inner_;
  std::weak_ptr<Tunnel> tunnel_;
};

Fail connect_fail(const orv_ssh::failure::OpenError& error) {
  ApiError api = ApiError::failed(std::string(error.message()));
  if (error.is_cancelled()) api.code = "cancelled";
  return from_api(api);
}

}  // namespace

std::expected<jump::JumpLease, Fail> Inner::establish(const std::shared_ptr<Tunnel>& tunnel, bool again,
                                                      std::stop_token stop) {
  auto state = ssh->state();
  auto entry = state->server_entry(tunnel->server_id);
  if (!entry) {
    return std::unexpected(from_api(ApiError::failed(orv_i18n::Msg("be.api.common.serverNotFound").render())));
  }
  auto hops = state->hops_for(*entry, tunnel->id);
  if (!hops) return std::unexpected(from_api(ApiError::failed(hops.error())));
  std::vector<orv_store::servers::ServerEntry> chain = std::move(*hops);
  const std::size_t position = chain.size();
  chain.push_back(*entry);
  auto lease = state->lease_hop(chain, position, chain.size(), tunnel->id, tunnel->window_label, nullptr,
                                orv_ssh::records::Purpose::Forward, stop);
  if (!lease) return std::unexpected(connect_fail(lease.error()));
  const auto conn = lease->connection();
  auto observer = std::make_shared<Obs>(weak_from_this(), tunnel);
  const ForwardRule& rule = tunnel->rule;
  const std::string bind_host = rule.bind_host_or_default();
  const std::string target_host = rule.target_host.value_or("localhost");
  const std::uint16_t target_port = rule.target_port.value_or(0);

  if (rule.kind != ForwardKind::Remote) {
    // Before the listener: one that stayed bound serves through the new
    // connection at once.
    tunnel->conn.set(conn);
    {
      std::lock_guard lock(tunnel->listener_mu);
      if (tunnel->listener) return std::move(*lease);
    }
    LocalListener::Params params;
    params.bind_host = bind_host;
    params.bind_port = rule.bind_port;
    if (rule.kind == ForwardKind::Local) params.target = Target{target_host, target_port};
    params.connection = tunnel->conn.reader();
    params.observer = observer;
    params.counters = tunnel->counters;
    params.limits = options_.limits;
    auto listener = LocalListener::start(core->runtime->io(), std::move(params));
    if (!listener) return std::unexpected(bind_fail(listener.error(), bind_host, rule.bind_port));
    {
      auto live = tunnel->live.lock();
      live->bound_host = (*listener)->host();
      live->bound_port = (*listener)->port();
    }
    std::shared_ptr<LocalListener> previous;
    {
      std::lock_guard lock(tunnel->listener_mu);
      previous = std::exchange(tunnel->listener, std::move(*listener));
    }
    if (previous) previous->stop();
    return std::move(*lease);
  }

  std::uint16_t port = rule.bind_port;
  if (again) {
    if (auto bound = tunnel->live.lock()->bound_port) port = *bound;
  }
  auto route = std::make_shared<RemoteTarget>(
      core->runtime->io(),
      RemoteTarget::Params{Target{target_host, target_port}, tunnel->counters, observer, tunnel->stop.reader(),
                           options_.limits});
  // The route of a lost connection serves nothing more.
  std::shared_ptr<RemoteTarget> previous;
  {
    std::lock_guard lock(tunnel->listener_mu);
    previous = std::exchange(tunnel->route, route);
  }
  if (previous) previous->close();
  auto bound = orv_ssh::forward::remote::start(*conn, bind_host, port, route, stop);
  if (!bound) {
    using Kind = orv_ssh::session::ForwardRequestError::Kind;
    if (bound.error().kind == Kind::Refused) {
      Fail f = Fail::make("remoteDenied", orv_i18n::Msg("be.api.tunnels.remoteDenied").render());
      // After a lost connection the server's side of the old one may still
      // hold the port until it notices the loss; asking again later can work.
      f.retry = again;
      return std::unexpected(std::move(f));
    }
    Fail f = Fail::make("connect",
                        orv_i18n::Msg("be.api.tunnels.remoteRequestFailed").arg("e", bound.error().text).render());
    f.retry = true;
    return std::unexpected(std::move(f));
  }
  {
    auto live = tunnel->live.lock();
    live->bound_host = bind_host;
    live->bound_port = *bound;
  }
  tunnel->conn.set(conn);
  return std::move(*lease);
}

}  // namespace orv_api::tunnels
