#include "orv_api/core.hpp"
#include "orv_api/tunnels/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_api::tunnels {

using orv_core::Json;
using orv_store::jump::ForwardKind;
using orv_store::servers::ServerEntry;

std::optional<ServerEntry> Inner::server(std::string_view id) const { return ssh->state()->server_entry(id); }

std::shared_ptr<Tunnel> Inner::tunnel(std::string_view id) {
  std::lock_guard lock(registry_mu_);
  auto it = tunnels_.find(id);
  return it == tunnels_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Tunnel>> Inner::all() {
  std::lock_guard lock(registry_mu_);
  std::vector<std::shared_ptr<Tunnel>> out;
  out.reserve(tunnels_.size());
  for (auto& [id, t] : tunnels_) out.push_back(t);
  return out;
}

void Inner::insert(const std::shared_ptr<Tunnel>& tunnel) {
  std::lock_guard lock(registry_mu_);
  tunnels_[tunnel->id] = tunnel;
}

void Inner::remove(std::string_view id) {
  std::lock_guard lock(registry_mu_);
  if (auto it = tunnels_.find(id); it != tunnels_.end()) tunnels_.erase(it);
}

std::shared_ptr<Tunnel> Inner::find_rule(std::string_view server_id, std::string_view rule_id) {
  std::lock_guard lock(registry_mu_);
  for (auto& [id, t] : tunnels_) {
    if (t->server_id == server_id && t->rule_id && *t->rule_id == rule_id) return t;
  }
  return nullptr;
}

std::size_t Inner::active_count(std::optional<std::string_view> exclude) {
  std::lock_guard lock(registry_mu_);
  std::size_t n = 0;
  for (auto& [id, t] : tunnels_) {
    if (exclude && id == *exclude) continue;
    if (is_active(t->live.lock()->state)) ++n;
  }
  return n;
}

std::optional<Fail> Inner::admit(const ServerEntry& entry, const ForwardRule& rule, Origin origin,
                                 std::optional<std::string_view> exclude) {
  const std::string_view kind = orv_store::jump::kind_text(rule.kind);
  const std::string bind_host = rule.bind_host_or_default();
  const policy::TunnelsPolicy rules = policy();
  std::optional<std::uint16_t> target_port;
  if (rule.kind != ForwardKind::Dynamic) target_port = rule.target_port;

  std::optional<Fail> refused;
  // Owned: the refusal it comes from ends with its branch.
  std::string key;
  if (auto r = rules.refusal(kind, bind_host, rule.bind_port, target_port)) {
    refused = Fail::make("policy", std::move(r->message));
    key = std::move(r->key);
  } else if (rules.max_tunnels && *rules.max_tunnels != 0 && active_count(exclude) >= *rules.max_tunnels) {
    refused = Fail::make("limit", orv_i18n::Msg("be.api.tunnels.policyMax").arg("max", *rules.max_tunnels).render());
    key = "maxTunnels";
  }
  if (!refused) return std::nullopt;

  Json detail = orv_ssh::audit_fields::server_ref(entry);
  detail["rule"] = key;
  detail["kind"] = kind;
  detail["origin"] = origin_word(origin);
  detail["bindHost"] = bind_host;
  orv_core::audit::AuditFields fields;
  fields.server = orv_ssh::audit_fields::server_ref(entry);
  fields.detail = std::move(detail);
  core->audit->warn("tunnel.blocked", std::move(fields));
  return refused;
}

std::shared_ptr<Tunnel> Inner::make(const ServerEntry& entry, const ForwardRule& rule,
                                    std::optional<std::string> rule_id, Origin origin, std::string window,
                                    std::optional<std::string> tab_session, bool announced) {
  auto t = std::make_shared<Tunnel>();
  t->id = "tn-" + std::to_string(next_id_.fetch_add(1));
  t->server_id = entry.id();
  t->rule = rule;
  t->window_label = std::move(window);
  t->via = ssh->chain_names(t->server_id);
  t->rule_id = std::move(rule_id);
  t->server_ref = orv_ssh::audit_fields::server_ref(entry);
  t->created = Clock::now();
  t->origin = origin;
  t->announced.store(announced);
  t->live.lock()->tab_session_id = std::move(tab_session);
  return t;
}

std::pair<std::shared_ptr<Tunnel>, std::optional<FirstOutcome>> Inner::create(
    const ServerEntry& entry, const ForwardRule& rule, std::optional<std::string> rule_id, Origin origin,
    std::string window, std::optional<std::string> tab_session, bool wait) {
  auto t = make(entry, rule, std::move(rule_id), origin, std::move(window), std::move(tab_session), !wait);
  insert(t);
  emit_state(*t);
  std::optional<FirstOutcome> outcome;
  std::optional<FirstOutcome::Sender> reply;
  if (wait) {
    outcome.emplace();
    reply.emplace(outcome->sender());
  }
  spawn_supervisor(t, std::move(reply));
  return {t, std::move(outcome)};
}

void Inner::auto_open(std::string_view server_id, std::string_view session_id, std::string_view window) {
  auto entry = server(server_id);
  if (!entry) return;
  for (const ForwardRule& rule : entry->forwards()) {
    if (!rule.auto_start) continue;
    if (auto existing = find_rule(entry->id(), rule.id)) {
      bool active = false;
      {
        auto live = existing->live.lock();
        active = is_active(live->state);
        if (active && existing->origin == Origin::Auto) live->tab_session_id = std::string(session_id);
      }
      if (active) continue;
      if (existing->done.get()) remove(existing->id);
    }
    if (auto refused = admit(*entry, rule, Origin::Auto, std::nullopt)) {
      auto t = make(*entry, rule, rule.id, Origin::Auto, std::string(window), std::string(session_id), true);
      t->done.set(true);
      insert(t);
      set_error(*t, TunnelState::Error, refused->code, refused->message);
      continue;
    }
    create(*entry, rule, rule.id, Origin::Auto, std::string(window), std::string(session_id), false);
  }
}

}  // namespace orv_api::tunnels
