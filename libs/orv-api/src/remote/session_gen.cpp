// Generations of a remote session: their start, the end of a VNC pump with
// its one reconnection, failures, the end of the session and its audits.
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_api/args.hpp"
#include "orv_api/core.hpp"
#include "orv_api/errcode.hpp"
#include "orv_api/remote/session.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_diag/conn.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::remote {

namespace {

using orv_core::audit::Level;

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string_view stage_of(std::string_view kind) {
  if (kind == "io" || kind == "refused") return "tcp";
  if (kind == "tls" || kind == "nlaRequired" || kind == "nlaUnsupported" || kind == "unsupported" ||
      kind == "noneRefused") {
    return "kex";
  }
  if (kind == "certRejected") return "hostkey";
  if (kind == "tunnelFailed") return "jump";
  if (kind == "authFailed" || kind == "needsPassword" || kind == "accountLocked" || kind == "passwordExpired" ||
      kind == "accountRestricted") {
    return "auth";
  }
  return "other";
}

bool attempting(State state) {
  return state == State::Connecting || state == State::Tunnel || state == State::Security ||
         state == State::Authenticating || state == State::Reconnecting;
}

// The failed state, when the generation is current; the viewer end taken out
// is let go after the session lock. False: stale.
bool set_failed(Inner& inner, const std::shared_ptr<RSession>& s, std::uint64_t generation, std::string_view kind,
                const std::string& message) {
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  return inner.update(s, generation, [&](St& st) {
    st.state = State::Failed;
    st.code = std::string(kind);
    st.message = message;
    view = std::move(st.view);
  });
}

}  // namespace

void Inner::spawn_gen(const std::shared_ptr<RSession>& s, std::string_view reason, std::shared_ptr<Task> previous) {
  const bool rdp = s->is_rdp();
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  auto bridge = std::make_shared<orv_vnc::negotiate::IoBox>();
  if (!rdp) std::tie(view, *bridge) = orv_vnc::bridge::view_pair(executor());

  std::uint64_t generation = 0;
  std::shared_ptr<orv_vnc::bridge::ViewEnd> old_view;
  std::shared_ptr<RdpLive> old_rdp;
  {
    std::lock_guard lock(s->mu);
    St& st = s->st;
    if (st.closing) return;
    generation = ++st.generation;
    old_view = std::exchange(st.view, view);
    old_rdp = std::exchange(st.rdp, nullptr);
    st.notice.reset();
    st.desktop.reset();
    st.nla.reset();
    st.unicode_input.reset();
    st.relink = false;
    st.flow = std::make_shared<Flow>();
    st.traffic = std::make_shared<Traffic>();
    st.connected_since.reset();
    st.generation_started = now();
    st.carry_chunk.reset();
    st.code.reset();
    if (reason != "reconnect") st.message.reset();
    st.state = reason == "reconnect" ? State::Reconnecting : State::Connecting;
  }

  auto task = Task::spawn(executor(), [inner = shared_from_this(), s, generation, reason = std::string(reason),
                                       bridge, previous = std::move(previous), rdp]() -> asio::awaitable<void> {
    // Two drivers of one session never run their handshakes at once.
    if (previous) co_await previous->join();
    const Driver& driver = rdp ? inner->drivers.rdp : inner->drivers.vnc;
    if (!driver) co_return;
    // A named argument: GCC 12 destroys class temporaries of a co_await
    // expression twice.
    Generation gen{inner, s, generation, reason, std::move(*bridge)};
    co_await driver(std::move(gen));
  });

  bool closed = false;
  {
    std::lock_guard lock(s->mu);
    closed = s->st.closing;
    if (!closed) s->st.task = task;
  }
  // end_session ran between the two holds and never saw this task.
  if (closed) task->abort();
}

void Inner::after_pump(const std::shared_ptr<RSession>& s, std::uint64_t generation,
                       const orv_vnc::bridge::PumpEnd& end) {
  using Kind = orv_vnc::bridge::EndReason::Kind;
  std::string message;
  std::string_view kind = "io";
  std::string_view reason;
  bool reconnectable = true;
  switch (end.reason.kind) {
    case Kind::View: return;
    case Kind::ServerEof:
      message = orv_i18n::Msg("be.api.common.serverClosed").render();
      reason = "server";
      break;
    case Kind::ServerError:
      message = orv_i18n::Msg("be.api.remote.connectionLost").arg("e", end.reason.error).render();
      reason = "error";
      break;
    case Kind::Filter:
      message = end.reason.filter ? end.reason.filter->display() : std::string();
      kind = "protocol";
      reason = "error";
      reconnectable = false;
      break;
  }

  bool reconnect = false;
  {
    std::lock_guard lock(s->mu);
    St& st = s->st;
    if (st.generation != generation || st.closing) return;
    if (st.connected_since && now() - *st.connected_since >= std::chrono::seconds(60)) st.reconnects_left = 1;
    reconnect = reconnectable && kind == "io" && st.reconnects_left > 0;
    if (reconnect) --st.reconnects_left;
  }

  audit_disconnect_with(s, reason, std::pair{end.to_server, end.to_view}, nullptr);
  if (end.blocked_clipboard != 0 || end.blocked_input != 0) {
    Json detail = Json::object();
    detail["rule"] = "clipboard";
    detail["server"] = s->server_ref;
    detail["clipboardBlocked"] = end.blocked_clipboard;
    detail["inputBlocked"] = end.blocked_input;
    audit(Level::Info, "remote.blocked", *s, std::move(detail));
  }

  if (reconnect) {
    {
      std::lock_guard lock(s->mu);
      s->st.message = message;
    }
    spawn_gen(s, "reconnect", nullptr);
    return;
  }

  if (!set_failed(*this, s, generation, kind, message)) return;
}

void Inner::mark_connected(std::string_view server_id) {
  std::optional<Json> tree;
  {
    auto servers = core->servers.lock();
    auto marked = servers->mark_connected_now(server_id);
    if (marked && *marked) {
      if (auto json = orv_api::to_json(**marked)) tree = std::move(*json);
    }
  }
  if (tree) core->sink->emit("servers:changed", {std::move(*tree)});
}

void Inner::fail(const std::shared_ptr<RSession>& s, std::uint64_t generation, std::string_view kind,
                 std::string message, Clock::time_point started) {
  const std::uint64_t took = ms_between(started, now());
  const auto code = errcode::for_remote(kind);

  orv_diag::conn::Failure record;
  record.protocol = s->is_rdp() ? "rdp" : "vnc";
  record.stage = std::string(stage_of(kind));
  record.code = code ? std::string(*code) : std::string();
  record.reason = message;
  record.host = s->entry.host();
  record.port = s->entry.port();
  record.user = s->entry.username().value_or("");
  record.via = s->via_name.value_or("");
  record.tookMs = took;
  orv_diag::conn::record(std::move(record));

  const std::string host = s->entry.host();
  if (kind == "authFailed" || kind == "certRejected" || kind == "needsPassword") {
    orv_diag::info("api.remote", "remote desktop login refused",
                        {{"host", host}, {"code", kind}, {"took_ms", took}});
  } else {
    orv_diag::warn("api.remote", "remote desktop connection failed",
                        {{"host", host}, {"code", kind}, {"message", message}, {"took_ms", took}});
  }

  if (!set_failed(*this, s, generation, kind, message)) return;

  Json detail = Json::object();
  detail["code"] = kind;
  detail["reason"] = audit_ko(message);
  detail["durationMs"] = took;
  audit(Level::Warn, "remote.connect.fail", *s, std::move(detail));
}

void Inner::end_session(std::string_view id, std::string_view reason) {
  auto s = remove(id);
  if (!s) return;
  const std::string_view audit_reason = reason == "app-exit"                                   ? "app-exit"
                                        : reason == "window-closed" || reason == "renderer-crash" ? "window-gone"
                                                                                                  : "user";
  bool was_connecting = false;
  Clock::time_point started;
  {
    std::lock_guard lock(s->mu);
    was_connecting = attempting(s->st.state) && !s->st.connected_since && !s->st.relink;
    started = s->st.generation_started;
  }
  audit_disconnect_with(s, audit_reason, std::nullopt, nullptr);

  Json payload;
  std::optional<std::string> owner;
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  std::shared_ptr<Task> task;
  std::shared_ptr<RdpLive> rdp;
  {
    std::lock_guard lock(s->mu);
    St& st = s->st;
    st.closing = true;
    st.state = State::Closed;
    st.password.reset();
    view = std::move(st.view);
    task = std::move(st.task);
    rdp = std::move(st.rdp);
    payload = state_json(*s, st);
    owner = st.owner;
  }

  if (was_connecting) {
    Json detail = Json::object();
    detail["code"] = "cancelled";
    detail["reason"] = orv_i18n::Msg("be.api.remote.closedWhileConnecting").render_in("ko");
    detail["durationMs"] = ms_between(started, now());
    audit(Level::Warn, "remote.connect.fail", *s, std::move(detail));
  }

  if (rdp) {
    rdp->unbind();
    rdp->abort_pump();
    rdp.reset();
    if (task) close_rdp(std::move(task));
  } else if (task) {
    task->abort();
  }
  if (view) close_view(std::move(view));
  if (reason == "user") emit(owner, std::move(payload));
}

void Inner::audit_disconnect_with(const std::shared_ptr<RSession>& s, std::string_view reason,
                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> stats,
                                  const Json& extra) {
  Clock::time_point since;
  std::pair<std::uint64_t, std::uint64_t> bytes;
  {
    std::lock_guard lock(s->mu);
    auto taken = std::exchange(s->st.connected_since, std::nullopt);
    if (!taken) return;
    since = *taken;
    bytes = stats ? *stats : s->st.traffic->get();
  }
  Json detail = Json::object();
  detail["bytesToServer"] = bytes.first;
  detail["bytesToView"] = bytes.second;
  detail["durationMs"] = ms_between(since, now());
  detail["reason"] = reason;
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) detail[key] = value;
  }
  audit(Level::Info, "remote.disconnect", *s, std::move(detail));
}

void Inner::report_clipboard(std::string_view window, std::string_view id, std::string_view direction,
                             std::uint64_t bytes) {
  auto s = session(id);
  if (!s) return;
  {
    std::lock_guard lock(s->mu);
    if (s->st.owner != window) return;
  }
  Json detail = Json::object();
  detail["direction"] = direction;
  detail["bytes"] = bytes;
  audit(Level::Info, "remote.clipboard", *s, std::move(detail));
}

void Inner::offer_save(const std::shared_ptr<RSession>& s, std::string_view window,
                       orv_vault::SecretString password) {
  // The offer waits for the user's answer, so it runs on a thread of its own
  // rather than on a network worker.
  std::thread([core = core, window = std::string(window), entry = s->entry,
               password = std::move(password)]() mutable {
    ssh::ApiEnv env(window, core);
    orv_ssh::save_offer::offer_save_password(env, entry, entry.username().value_or(""), password.view());
    password = {};
  }).detach();
}

void Inner::close_view(std::shared_ptr<orv_vnc::bridge::ViewEnd> view) {
  asio::co_spawn(executor(), [view = std::move(view)]() -> asio::awaitable<void> { co_await view->close(); },
                 asio::detached);
}

void Inner::close_rdp(std::shared_ptr<Task> task) {
  asio::co_spawn(
      executor(),
      [task = std::move(task)]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (int i = 0; i < 40 && !task->done(); ++i) {
          timer.expires_after(std::chrono::milliseconds(50));
          co_await timer.async_wait(asio::use_awaitable);
        }
        if (!task->done()) task->abort();
      },
      asio::detached);
}

}  // namespace orv_api::remote
