#include "orv_api/remote/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"
#include "core/uuid.hpp"

namespace orv_api::remote {

std::string_view state_name(State state) {
  switch (state) {
    case State::Connecting: return "connecting";
    case State::Tunnel: return "tunnel";
    case State::Security: return "security";
    case State::Authenticating: return "authenticating";
    case State::Connected: return "connected";
    case State::Reconnecting: return "reconnecting";
    case State::Failed: return "failed";
    case State::Closed: return "closed";
  }
  return "closed";
}

// ---- Flow ---------------------------------------------------------------------

std::uint64_t Flow::in_flight() const {
  const std::uint64_t a = acked.load();
  const std::uint64_t s = sent.load();
  return s > a ? s - a : 0;
}

void Flow::ack(std::uint64_t n) {
  std::uint64_t current = acked.load();
  for (;;) {
    const std::uint64_t limit = sent.load();
    const std::uint64_t sum = n > std::numeric_limits<std::uint64_t>::max() - current
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : current + n;
    const std::uint64_t next = std::max(current, std::min(sum, limit));
    if (acked.compare_exchange_weak(current, next)) break;
  }
  wake();
}

asio::awaitable<void> Flow::wait(std::chrono::nanoseconds slice) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, slice);
  {
    std::lock_guard lock(mu_);
    waiters_.insert(timer);
  }
  // An acknowledgement that came before the timer was registered is not
  // waited for.
  if (!has_credit()) {
    std::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::lock_guard lock(mu_);
  waiters_.erase(timer);
}

void Flow::wake() {
  std::lock_guard lock(mu_);
  for (const auto& timer : waiters_) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
}

// ---- Task ---------------------------------------------------------------------

struct Task::Impl {
  explicit Impl(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  std::mutex mu;
  bool done = false;
  std::vector<std::move_only_function<void()>> waiters;

  void finish() {
    std::vector<std::move_only_function<void()>> woken;
    {
      std::lock_guard lock(mu);
      done = true;
      woken.swap(waiters);
    }
    for (auto& wake : woken) wake();
  }
};

Task::Task(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<Task> Task::spawn(asio::any_io_executor executor,
                                  std::function<asio::awaitable<void>()> body) {
  auto impl = std::make_shared<Impl>(std::move(executor));
  auto task = std::make_shared<Task>(impl);
  asio::co_spawn(
      impl->strand, [body = std::move(body)]() -> asio::awaitable<void> { co_await body(); },
      asio::bind_cancellation_slot(impl->signal.slot(), [impl](std::exception_ptr) { impl->finish(); }));
  return task;
}

void Task::abort() {
  if (aborted_.exchange(true)) return;
  asio::post(impl_->strand, [impl = impl_] { impl->signal.emit(asio::cancellation_type::terminal); });
}

bool Task::done() const {
  std::lock_guard lock(impl_->mu);
  return impl_->done;
}

asio::awaitable<void> Task::join() {
  auto impl = impl_;
  // Named, not a temporary of the co_await expression: GCC 12 destroys those
  // twice, which released `impl` once too often.
  auto initiation = [impl](auto handler) {
    auto resume = [h = std::move(handler)]() mutable {
      auto executor = asio::get_associated_executor(h);
      asio::post(executor, std::move(h));
    };
    std::unique_lock lock(impl->mu);
    if (impl->done) {
      lock.unlock();
      resume();
      return;
    }
    impl->waiters.emplace_back(std::move(resume));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
}

// ---- Session and registry -------------------------------------------------------

RSession::RSession(std::string id_, ServerEntry entry_, std::optional<std::string> via_name_,
                   std::optional<std::string> duplicate_of_, Json server_ref_, St st_)
    : id(std::move(id_)),
      entry(std::move(entry_)),
      via_name(std::move(via_name_)),
      duplicate_of(std::move(duplicate_of_)),
      server_ref(std::move(server_ref_)),
      st(std::move(st_)) {}

Inner::Inner(std::shared_ptr<Core> core_, std::shared_ptr<ssh::SshService> ssh_, Drivers drivers_, Now now)
    : core(std::move(core_)), ssh(std::move(ssh_)), drivers(std::move(drivers_)), now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
}

asio::any_io_executor Inner::executor() const { return core->runtime->io().get_executor(); }

std::shared_ptr<RSession> Inner::session(std::string_view id) const {
  std::lock_guard lock(registry_mu_);
  auto it = registry_.find(id);
  return it == registry_.end() ? nullptr : it->second;
}

void Inner::insert(std::shared_ptr<RSession> s) {
  std::lock_guard lock(registry_mu_);
  registry_[s->id] = std::move(s);
}

std::shared_ptr<RSession> Inner::remove(std::string_view id) {
  std::lock_guard lock(registry_mu_);
  auto it = registry_.find(id);
  if (it == registry_.end()) return nullptr;
  auto s = std::move(it->second);
  registry_.erase(it);
  return s;
}

std::vector<std::shared_ptr<RSession>> Inner::sessions() const {
  std::lock_guard lock(registry_mu_);
  std::vector<std::shared_ptr<RSession>> out;
  out.reserve(registry_.size());
  for (const auto& [id, s] : registry_) out.push_back(s);
  return out;
}

std::vector<std::string> Inner::ids_where(const std::function<bool(const St&)>& pred) const {
  std::lock_guard lock(registry_mu_);
  std::vector<std::string> out;
  for (const auto& [id, s] : registry_) {
    std::lock_guard session_lock(s->mu);
    if (pred(s->st)) out.push_back(id);
  }
  return out;
}

// ---- Payloads and events ----------------------------------------------------------

Json Inner::state_json(const RSession& s, const St& st) const {
  Json out = Json::object();
  out["sessionId"] = s.id;
  out["serverId"] = s.entry.id();
  out["protocol"] = s.entry.protocol();
  out["state"] = state_name(st.state);
  if (st.code) out["code"] = *st.code;
  if (st.message) out["message"] = *st.message;
  if (st.security) out["security"] = *st.security;
  if (st.encrypted) out["encrypted"] = *st.encrypted;
  if (st.nla) out["nla"] = *st.nla;
  if (st.desktop) out["desktop"] = Json{{"width", st.desktop->first}, {"height", st.desktop->second}};
  if (st.unicode_input) out["unicodeInput"] = *st.unicode_input;
  if (st.notice) out["notice"] = *st.notice;
  if (s.via_name) out["viaName"] = *s.via_name;
  return out;
}

Json Inner::list_live(const RSession& s, const St& st) const {
  Json out = state_json(s, st);
  out["owner"] = st.owner ? Json(*st.owner) : Json(nullptr);
  out["orphanOf"] = st.orphan_of ? Json(*st.orphan_of) : Json(nullptr);
  const auto name = s.server_ref.is_object() ? s.server_ref.find("name") : s.server_ref.end();
  out["title"] = s.server_ref.is_object() && name != s.server_ref.end() ? *name : Json(nullptr);
  if (s.duplicate_of) out["duplicateOf"] = *s.duplicate_of;
  return out;
}

Json Inner::via_json(const RSession& s) const {
  const auto via = via_of(s.entry);
  if (!via) return nullptr;
  Json out = Json::object();
  out["id"] = *via;
  if (s.via_name) out["name"] = *s.via_name;
  return out;
}

void Inner::emit(const std::optional<std::string>& window, Json payload) const {
  if (!window) return;
  core->sink->emit_to(*window, "remote:state", {std::move(payload)});
}

void Inner::audit(orv_core::audit::Level level, std::string_view event, const RSession& s, Json detail) const {
  orv_core::audit::AuditFields fields;
  fields.conn_id = s.id;
  fields.server = s.server_ref;
  if (auto user = s.entry.username(); user && !user->empty()) fields.user = Json{{"username", *user}};
  fields.detail = std::move(detail);
  if (level == orv_core::audit::Level::Warn) {
    core->audit->warn(event, std::move(fields));
  } else {
    core->audit->info(event, std::move(fields));
  }
}

// ---- Generation rule -------------------------------------------------------------

bool Inner::update(const std::shared_ptr<RSession>& s, std::uint64_t generation,
                   const std::function<void(St&)>& change) {
  Json payload;
  std::optional<std::string> owner;
  std::shared_ptr<RdpLive> released;
  {
    std::lock_guard lock(s->mu);
    if (s->st.generation != generation || s->st.closing) return false;
    released = s->st.rdp;
    if (change) change(s->st);
    if (released == s->st.rdp) released.reset();
    payload = state_json(*s, s->st);
    owner = s->st.owner;
  }
  emit(owner, std::move(payload));
  return true;
}

std::function<void(St&)> Inner::to(State state) {
  return [state](St& st) { st.state = state; };
}

std::function<void(St&)> Inner::vnc_connected(std::string security, bool encrypted,
                                              std::shared_ptr<Traffic> traffic, Clock::time_point now) {
  return [security = std::move(security), encrypted, traffic = std::move(traffic), now](St& st) {
    st.state = State::Connected;
    st.security = security;
    st.encrypted = encrypted;
    st.connected_since = now;
    if (traffic) st.traffic = traffic;
  };
}

std::function<void(St&)> Inner::rdp_connected(RdpConnected facts, Clock::time_point now) {
  return [facts = std::move(facts), now](St& st) {
    st.state = State::Connected;
    st.security = facts.security;
    st.encrypted = true;
    st.nla = facts.nla;
    st.desktop = facts.desktop;
    st.unicode_input = facts.unicode_input;
    switch (facts.notice) {
      case MonitorNotice::None: st.notice.reset(); break;
      case MonitorNotice::Invalid: st.notice = "monitors-invalid"; break;
      case MonitorNotice::Policy: st.notice = "monitors-policy"; break;
      case MonitorNotice::Refused: st.notice = "monitors-refused"; break;
    }
    st.connected_since = now;
    if (facts.traffic) st.traffic = facts.traffic;
    st.rdp = facts.live;
  };
}

// ---- Helpers -------------------------------------------------------------------

std::string security_text(const orv_vnc::negotiate::Security& security) {
  using Kind = orv_vnc::negotiate::Security::Kind;
  switch (security.kind) {
    case Kind::None: return "none";
    case Kind::VncAuth: return "vncAuth";
    case Kind::VeNCrypt: return "vencrypt:" + std::to_string(security.subtype);
    case Kind::Passthrough: return "passthrough:" + std::to_string(security.chosen);
  }
  return "none";
}

std::string new_id() { return detail::uuid_v4_simple(); }

std::optional<std::string> via_of(const ServerEntry& entry) { return entry.via_id(); }

std::optional<DesktopRequest> desktop_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto finite = [&](std::string_view key) -> std::optional<double> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    const double d = it->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  };
  const auto w = finite("width");
  const auto h = finite("height");
  if (!w || !h || *w < 0 || *h < 0) return std::nullopt;
  DesktopRequest out;
  out.width = static_cast<std::uint32_t>(std::clamp(*w, 200.0, 8192.0)) & ~1u;
  out.height = static_cast<std::uint32_t>(std::clamp(*h, 200.0, 8192.0));
  const auto scale = finite("scale");
  out.scale = scale ? static_cast<std::uint32_t>(std::clamp(std::round(*scale), 100.0, 500.0)) : 100;
  return out;
}

std::string describe(const orv_vnc::negotiate::VncError& error) {
  using Kind = orv_vnc::negotiate::VncError::Kind;
  if (error.kind == Kind::AuthFailed && !error.text) {
    return orv_i18n::Msg("be.api.remote.vncAuthFailed").render();
  }
  if (error.kind == Kind::Unsupported) {
    std::string types = "[";
    for (std::size_t i = 0; i < error.types.size(); ++i) {
      if (i) types += ", ";
      types += std::to_string(error.types[i]);
    }
    types += "]";
    return orv_i18n::Msg("be.api.remote.vncSecurityUnsupported").arg("types", types).render();
  }
  return error.display();
}

}  // namespace orv_api::remote
