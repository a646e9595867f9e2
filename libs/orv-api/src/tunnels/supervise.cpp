#include <array>
#include <set>

#include "orv_api/core.hpp"
#include "orv_api/tunnels/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/failure.hpp"

namespace orv_api::tunnels {

namespace {

using orv_core::Json;
using Connection = orv_ssh::session::SshConnection;

// How often a supervisor looks at its connection's closed flag between stop
// checks; a stop itself wakes it at once.
constexpr auto kLossPoll = std::chrono::milliseconds(200);
constexpr auto kProbeLimit = std::chrono::seconds(5);
constexpr auto kClockJump = std::chrono::seconds(30);

// Stopped when either source stops.
class EitherStop {
 public:
  EitherStop(std::stop_token a, std::stop_token b)
      : a_(std::move(a), Fire{&source_}), b_(std::move(b), Fire{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Fire {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Fire> a_;
  std::stop_callback<Fire> b_;
};

bool reconnect_setting(const Core& core) {
  auto loaded = core.settings.load();
  return !loaded || loaded->tunnels_reconnect();
}

}  // namespace

std::chrono::seconds backoff_delay(std::uint32_t attempt) {
  static constexpr std::array<int, 6> kWaits{1, 2, 5, 10, 30, 60};
  return std::chrono::seconds(kWaits[std::min<std::uint32_t>(attempt, kWaits.size() - 1)]);
}

bool clock_jumped(std::chrono::nanoseconds monotonic_elapsed, std::chrono::nanoseconds wall_elapsed) {
  return wall_elapsed > monotonic_elapsed + kClockJump;
}

void Inner::spawn_supervisor(std::shared_ptr<Tunnel> tunnel, std::optional<FirstOutcome::Sender> reply) {
  // Taken before the spawn returns, so that a close right after sees a watcher.
  auto stop = tunnel->stop.reader();
  tasks_.spawn([self = shared_from_this(), tunnel = std::move(tunnel), reply = std::move(reply),
                stop = std::move(stop)](std::stop_token group) mutable {
    orv_ssh::forward::StopBridge bridge(stop);
    EitherStop either(group, bridge.token());
    self->supervise(either.token(), std::move(tunnel), std::move(reply));
  });
}

void Inner::supervise(std::stop_token stop, std::shared_ptr<Tunnel> tunnel, std::optional<FirstOutcome::Sender> reply) {
  Tunnel& t = *tunnel;
  bool opened_once = false;
  std::uint32_t attempt = 0;
  std::optional<jump::JumpLease> lease;

  auto stop_path = [&] {
    lease.reset();
    shutdown_tunnel(t, nullptr);
    finish(tunnel);
  };

  for (;;) {
    if (stop.stop_requested()) {
      stop_path();
      break;
    }
    auto established = establish(tunnel, opened_once, stop);
    if (stop.stop_requested()) {
      { auto dropped = std::move(established); }  // whatever the attempt obtained goes with it
      stop_path();
      break;
    }
    if (established) {
      attempt = 0;
      lease.reset();
      lease.emplace(std::move(*established));
      std::shared_ptr<Connection> conn = lease->connection();
      if (!opened_once) {
        opened_once = true;
        t.live.lock()->opened_at = now_ms();
        t.announced.store(true);
        audit(false, "tunnel.open", t);
      }
      {
        auto live = t.live.lock();
        live->error.reset();
        live->state = TunnelState::Listening;
      }
      emit_state(t);
      if (reply) {
        reply->send(std::nullopt);
        reply.reset();
      }
      while (!conn->is_closed() && ssh::sleep_for(stop, kLossPoll)) {
      }
      if (stop.stop_requested()) {
        shutdown_tunnel(t, conn);
        lease.reset();
        finish(tunnel);
        break;
      }
      // Lost: new forwarded connections fail fast until the next connection.
      t.conn.set(nullptr);
      lease.reset();
      const auto cause = conn->close_cause();
      std::string message = cause ? orv_ssh::failure::describe_loss(*cause)
                                  : orv_i18n::Msg("be.api.tunnels.connectionLost").render();
      conn.reset();
      if (!reconnect_setting(*core)) {
        stop_listening(t);
        set_error(t, TunnelState::Error, "connect", std::move(message));
        audit(true, "tunnel.fail", t, Json{{"reason", "connect"}});
        break;
      }
      set_error(t, TunnelState::Reconnecting, "connect", std::move(message));
    } else {
      Fail fail = std::move(established.error());
      if (!(opened_once && fail.retry)) {
        stop_listening(t);
        const TunnelState final_state = fail.code == "needsInput" ? TunnelState::NeedsInput : TunnelState::Error;
        if (reply) {
          reply->send(std::move(fail));
          reply.reset();
        } else {
          set_error(t, final_state, fail.code, fail.message);
          audit(true, "tunnel.fail", t, Json{{"reason", fail.code}});
        }
        break;
      }
      set_error(t, TunnelState::Reconnecting, fail.code, fail.message);
    }
    const auto delay = backoff_delay(attempt++);
    const bool waited = options_.backoff_wait ? options_.backoff_wait(stop, delay) : ssh::sleep_for(stop, delay);
    if (!waited || stop.stop_requested()) {
      stop_path();
      break;
    }
  }
  lease.reset();
  reply.reset();
  t.done.set(true);
}

void Inner::stop_listening(Tunnel& tunnel) {
  std::shared_ptr<orv_ssh::forward::LocalListener> listener;
  std::shared_ptr<orv_ssh::forward::remote::RemoteTarget> route;
  {
    std::lock_guard lock(tunnel.listener_mu);
    listener = std::move(tunnel.listener);
    route = std::move(tunnel.route);
  }
  if (listener) listener->stop();
  if (route) route->close();
}

void Inner::shutdown_tunnel(Tunnel& tunnel, const std::shared_ptr<Connection>& conn) {
  stop_listening(tunnel);
  if (conn && tunnel.rule.kind == orv_store::jump::ForwardKind::Remote && !conn->is_closed()) {
    std::string host;
    std::optional<std::uint16_t> port;
    {
      auto live = tunnel.live.lock();
      host = live->bound_host.value_or("");
      port = live->bound_port;
    }
    if (port && *port != 0) (void)conn->cancel_remote_forward(host, *port);
  }
  tunnel.conn.set(nullptr);
}

void Inner::finish(const std::shared_ptr<Tunnel>& tunnel) {
  CloseReason reason = CloseReason::User;
  bool opened = false;
  {
    auto live = tunnel->live.lock();
    reason = live->close_reason;
    opened = live->opened_at.has_value();
  }
  const auto snap = tunnel->counters->snapshot();
  if (opened) {
    const auto now = Clock::now();
    const auto duration =
        now > tunnel->created ? std::chrono::duration_cast<std::chrono::milliseconds>(now - tunnel->created).count() : 0;
    audit(false, "tunnel.close", *tunnel,
          Json{{"reason", close_word(reason)},
               {"duration", duration},
               {"connections", snap.total},
               {"bytesOut", snap.bytes_out},
               {"bytesIn", snap.bytes_in}});
  }
  if (reason == CloseReason::Policy) {
    set_error(*tunnel, TunnelState::Error, "policy", orv_i18n::Msg("be.api.tunnels.policyChanged").render());
    return;
  }
  remove(tunnel->id);
  {
    std::lock_guard lock(stats_mu_);
    last_stats_.erase(tunnel->id);
  }
  tunnel->live.lock()->state = TunnelState::Stopped;
  emit_state(*tunnel);
}

void Inner::forget(const std::shared_ptr<Tunnel>& tunnel) {
  remove(tunnel->id);
  tunnel->live.lock()->state = TunnelState::Stopped;
  emit_state(*tunnel);
}

void Inner::tick(bool probe) {
  const auto list = all();
  const policy::TunnelsPolicy rules = policy();
  Json stats = Json::array();
  std::set<const Connection*> probed;
  for (const auto& tunnel : list) {
    const auto snap = tunnel->counters->snapshot();
    TunnelState state;
    bool changed = false;
    {
      auto live = tunnel->live.lock();
      if (live->state == TunnelState::Listening && snap.active > 0) {
        live->state = TunnelState::Forwarding;
        changed = true;
      } else if (live->state == TunnelState::Forwarding && snap.active == 0) {
        live->state = TunnelState::Listening;
        changed = true;
      }
      state = live->state;
    }
    if (changed) emit_state(*tunnel);
    {
      std::lock_guard lock(stats_mu_);
      auto [it, fresh] = last_stats_.try_emplace(tunnel->id, snap);
      const auto& last = it->second;
      if (fresh || last.active != snap.active || last.total != snap.total || last.bytes_out != snap.bytes_out ||
          last.bytes_in != snap.bytes_in) {
        it->second = snap;
        Json row = Json::object();
        row["tunnelId"] = tunnel->id;
        row["activeConnections"] = snap.active;
        row["totalConnections"] = snap.total;
        row["bytesOut"] = snap.bytes_out;
        row["bytesIn"] = snap.bytes_in;
        stats.push_back(std::move(row));
      }
    }
    const bool running = state == TunnelState::Listening || state == TunnelState::Forwarding ||
                         state == TunnelState::Reconnecting;
    if (running && !tunnel->done.get()) {
      const bool refused = rules.kind_refusal(tunnel->kind()).has_value() ||
                           (!rules.allow_non_loopback_bind.value_or(true) &&
                            !policy::is_loopback_host(tunnel->bind_host()));
      if (refused) {
        tunnel->live.lock()->close_reason = CloseReason::Policy;
        tunnel->raise_stop(true);
      }
    }
    if (probe) {
      if (auto conn = tunnel->conn.get(); conn && probed.insert(conn.get()).second) resume_probe(std::move(conn));
    }
  }
  if (!stats.empty()) core->sink->emit(kStatsEvent, {std::move(stats)});
}

void Inner::resume_probe(std::shared_ptr<Connection> conn) {
  tasks_.spawn([conn = std::move(conn)](std::stop_token) {
    // Only the hand-over is awaited; a server that stays silent is the
    // connection's own keep-alive's business.
    if (!conn->keep_alive(kProbeLimit)) conn->close();
  });
}

void Inner::start_ticker(const std::shared_ptr<Inner>& self) {
  struct Clocks {
    Clock::time_point mono = Clock::now();
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
  };
  std::weak_ptr<Inner> weak = self;
  self->core->runtime->every(self->options_.tick_period, [weak, clocks = Clocks{}]() mutable {
    auto inner = weak.lock();
    if (!inner) return false;
    const Clocks now;
    const bool probe = clock_jumped(now.mono - clocks.mono, now.wall - clocks.wall);
    clocks = now;
    inner->tick(probe);
    return true;
  });
}

}  // namespace orv_api::tunnels
