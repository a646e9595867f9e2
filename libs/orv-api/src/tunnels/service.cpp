#include <algorithm>

#include "orv_api/core.hpp"
#include "orv_api/tunnels/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::tunnels {

namespace {

using orv_core::Json;
using orv_store::jump::ForwardKind;

constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr auto kCloseAllWait = std::chrono::milliseconds(2500);
constexpr auto kCloseAllEach = std::chrono::seconds(2);

bool wait_done(Tunnel& tunnel, Clock::time_point deadline) {
  return tunnel.done.reader().wait_until([](bool done) { return done; }, {}, deadline).has_value();
}

Json fail_json(std::string code, std::string_view key) {
  return Fail::make(std::move(code), orv_i18n::Msg(key).render()).to_json();
}

// A string, or null and absent alike.
bool read_opt_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_opt_rule(const Json& v, std::optional<ForwardRule>& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  out = ForwardRule::read(v);
  return out.has_value();
}

}  // namespace

// ---- OpenRequest ---------------------------------------------------------------

std::optional<OpenRequest> OpenRequest::read(const Json& value) {
  OpenRequest r;
  if (value.is_object()) {
    auto id = value.find("serverId");
    if (id == value.end() || !id->is_string()) return std::nullopt;
    r.server_id = id->get<std::string>();
    if (auto it = value.find("ruleId"); it != value.end() && !read_opt_text(*it, r.rule_id)) return std::nullopt;
    if (auto it = value.find("rule"); it != value.end() && !read_opt_rule(*it, r.rule)) return std::nullopt;
    return r;
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > 3 || !value[0].is_string()) return std::nullopt;
    r.server_id = value[0].get<std::string>();
    if (value.size() > 1 && !read_opt_text(value[1], r.rule_id)) return std::nullopt;
    if (value.size() > 2 && !read_opt_rule(value[2], r.rule)) return std::nullopt;
    return r;
  }
  return std::nullopt;
}

// ---- First outcome ----------------------------------------------------------------

FirstOutcome::Sender::~Sender() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->answered) s_->dropped = true;
  }
  s_->cv.notify_all();
}

void FirstOutcome::Sender::send(std::optional<Fail> fail) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->answered || s_->dropped) return;
    s_->answered = true;
    s_->fail = std::move(fail);
  }
  s_->cv.notify_all();
}

std::pair<FirstOutcome::Wake, std::optional<Fail>> FirstOutcome::wait_for(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(s_->mu);
  if (!s_->cv.wait_for(lock, limit, [&] { return s_->answered || s_->dropped; })) return {Wake::TimedOut, std::nullopt};
  if (s_->answered) return {Wake::Answered, s_->fail};
  return {Wake::Dropped, std::nullopt};
}

// ---- Service ------------------------------------------------------------------------

Inner::Inner(std::shared_ptr<Core> core_state, std::shared_ptr<ssh::SshService> ssh_service, ServiceOptions options)
    : core(std::move(core_state)), ssh(std::move(ssh_service)), options_(std::move(options)) {}

Inner::~Inner() { tasks_.stop_and_join(); }

Json Inner::list() {
  auto tunnels = all();
  std::stable_sort(tunnels.begin(), tunnels.end(),
                   [](const auto& a, const auto& b) { return a->created < b->created; });
  Json out = Json::array();
  for (auto& t : tunnels) out.push_back(info_json(*t));
  return out;
}

Json Inner::open(std::string_view window, const OpenRequest& request) {
  auto entry = server(request.server_id);
  if (!entry) return fail_json("invalid", "be.api.common.serverNotFound");

  ForwardRule rule;
  Origin origin = Origin::Temp;
  if (request.rule_id) {
    const auto rules = entry->forwards();
    auto it = std::find_if(rules.begin(), rules.end(), [&](const ForwardRule& r) { return r.id == *request.rule_id; });
    if (it == rules.end()) return fail_json("invalid", "be.api.tunnels.ruleNotFound");
    rule = *it;
    origin = Origin::User;
  } else if (!request.rule) {
    return fail_json("invalid", "be.api.tunnels.noRule");
  } else {
    if (auto refusal = request.rule->check()) return Fail::make("invalid", *refusal).to_json();
    rule = *request.rule;
  }

  if (request.rule_id) {
    if (auto existing = find_rule(entry->id(), *request.rule_id)) {
      if (is_active(existing->state())) return Json{{"ok", true}, {"tunnel", info_json(*existing)}};
      if (existing->done.get()) remove(existing->id);
    }
  }
  if (auto refused = admit(*entry, rule, origin, std::nullopt)) return refused->to_json();
  if (rule.kind != ForwardKind::Remote) {
    if (auto taken = bind_probe(rule.bind_host_or_default(), rule.bind_port)) return taken->to_json();
  }

  auto [tunnel, outcome] = create(*entry, rule, origin == Origin::User ? request.rule_id : std::nullopt, origin,
                                  std::string(window), std::nullopt, true);
  auto [wake, fail] = outcome->wait_for(options_.open_timeout);
  if (wake == FirstOutcome::Wake::Answered && !fail) return Json{{"ok", true}, {"tunnel", info_json(*tunnel)}};
  Fail failure;
  if (fail) {
    failure = std::move(*fail);
  } else {
    failure = Fail::make("connect", orv_i18n::Msg(wake == FirstOutcome::Wake::TimedOut ? "be.api.tunnels.timeout"
                                                                                       : "be.api.tunnels.openFailed")
                                        .render());
  }
  tunnel->live.lock()->close_reason = CloseReason::User;
  tunnel->raise_stop(true);
  remove(tunnel->id);
  audit(true, "tunnel.fail", *tunnel, Json{{"reason", failure.code}});
  return failure.to_json();
}

void Inner::close(std::string_view id) {
  auto t = tunnel(id);
  if (!t) return;
  if (t->done.get()) {
    forget(t);
    return;
  }
  t->live.lock()->close_reason = CloseReason::User;
  t->raise_stop(true);
  wait_done(*t, Clock::now() + kCloseWait);
}

void Inner::retry(std::string_view id) {
  auto t = tunnel(id);
  if (!t) return;
  const TunnelState state = t->state();
  if (!t->done.get() || (state != TunnelState::NeedsInput && state != TunnelState::Error)) return;
  auto entry = server(t->server_id);
  if (!entry) return;
  if (auto refused = admit(*entry, t->rule, t->origin, t->id)) {
    set_error(*t, TunnelState::Error, refused->code, refused->message);
    return;
  }
  {
    auto live = t->live.lock();
    live->error.reset();
    live->close_reason = CloseReason::User;
  }
  // Cleared even with no watcher left: the new supervisor must not see the
  // stop of the run before.
  t->stop.set(false);
  t->done.set(false);
  t->announced.store(true);
  set_state(*t, TunnelState::Starting);
  spawn_supervisor(t, std::nullopt);
}

void Inner::on_tab(const ssh::TabEvent& event) {
  if (const auto* live = std::get_if<ssh::TabConnected>(&event)) {
    std::weak_ptr<Inner> weak = weak_from_this();
    core->runtime->post([weak, server = live->server_id, session = live->session_id, window = live->window] {
      if (auto self = weak.lock()) self->auto_open(server, session, window);
    });
    return;
  }
  const auto& gone = std::get<ssh::TabClosed>(event);
  std::vector<std::shared_ptr<Tunnel>> owned;
  {
    std::lock_guard lock(registry_mu_);
    for (auto& [id, t] : tunnels_) {
      if (t->origin != Origin::Auto) continue;
      if (t->live.lock()->tab_session_id == gone.session_id) owned.push_back(t);
    }
  }
  for (auto& t : owned) {
    if (gone.replacement) {
      t->live.lock()->tab_session_id = *gone.replacement;
      emit_state(*t);
    } else if (t->done.get()) {
      forget(t);
    } else {
      t->live.lock()->close_reason = CloseReason::TabClosed;
      t->raise_stop(true);
    }
  }
}

void Inner::close_all() {
  const auto tunnels = all();
  for (auto& t : tunnels) {
    t->live.lock()->close_reason = CloseReason::AppQuit;
    {
      std::lock_guard lock(t->listener_mu);
      if (t->listener) t->listener->stop();
      if (t->route) t->route->close();
    }
    t->raise_stop(true);
  }
  const auto deadline = Clock::now() + kCloseAllWait;
  for (auto& t : tunnels) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    wait_done(*t, std::min(deadline, now + kCloseAllEach));
  }
}

void Inner::shutdown() {
  close_all();
  tasks_.stop_and_join();
}

// ---- Handle -----------------------------------------------------------------------

TunnelService::TunnelService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh, ServiceOptions options)
    : inner_(std::make_shared<Inner>(std::move(core), ssh, std::move(options))) {
  std::weak_ptr<Inner> weak = inner_;
  ssh->set_tab_hook([weak](const ssh::TabEvent& event) {
    if (auto inner = weak.lock()) inner->on_tab(event);
  });
  Inner::start_ticker(inner_);
}

TunnelService::~TunnelService() { inner_->shutdown(); }

std::optional<Reply> TunnelService::call(std::string_view window, std::string_view channel, const Args& args) {
  if (channel == "tunnels:list") return inner_->list();
  if (channel == "tunnels:open") {
    auto request = OpenRequest::read(args.at(0));
    if (!request) return std::unexpected(args.bad(0, orv_i18n::Msg("be.api.tunnels.badOpen").render()));
    return inner_->open(window, *request);
  }
  if (channel == "tunnels:close" || channel == "tunnels:retry") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    if (channel == "tunnels:close") {
      inner_->close(*id);
    } else {
      inner_->retry(*id);
    }
    return Json(nullptr);
  }
  if (channel == "tunnels:checkPort") {
    auto host = args.string(0);
    if (!host) return std::unexpected(std::move(host.error()));
    const Json& port = args.at(1);
    if (!port.is_number_integer() || (port.is_number_integer() && !port.is_number_unsigned() && port.get<std::int64_t>() < 0)) {
      return std::unexpected(args.bad(1, orv_i18n::Msg("be.api.args.number").render()));
    }
    const std::int64_t value = port.is_number_unsigned()
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(port.get<std::uint64_t>(), 1u << 20))
                                   : port.get<std::int64_t>();
    return check_port(*host, value);
  }
  return std::nullopt;
}

}  // namespace orv_api::tunnels
