#include "orv_api/core.hpp"
#include "orv_api/tunnels/service.hpp"

namespace orv_api::tunnels {

using orv_core::Json;

std::string_view state_word(TunnelState state) {
  switch (state) {
    case TunnelState::Starting: return "starting";
    case TunnelState::Listening: return "listening";
    case TunnelState::Forwarding: return "forwarding";
    case TunnelState::Reconnecting: return "reconnecting";
    case TunnelState::NeedsInput: return "needsInput";
    case TunnelState::Error: return "error";
    case TunnelState::Stopped: return "stopped";
  }
  return "error";
}

std::string_view origin_word(Origin origin) {
  switch (origin) {
    case Origin::Auto: return "auto";
    case Origin::User: return "user";
    case Origin::Temp: return "temp";
  }
  return "user";
}

std::string_view close_word(CloseReason reason) {
  switch (reason) {
    case CloseReason::User: return "user";
    case CloseReason::TabClosed: return "tabClosed";
    case CloseReason::Policy: return "policy";
    case CloseReason::AppQuit: return "appQuit";
  }
  return "user";
}

Json info_json(Tunnel& tunnel) {
  Json out = Json::object();
  out["tunnelId"] = tunnel.id;
  out["serverId"] = tunnel.server_id;
  if (tunnel.rule_id) out["ruleId"] = *tunnel.rule_id;
  out["rule"] = tunnel.rule.to_json();
  out["origin"] = origin_word(tunnel.origin);
  auto live = tunnel.live.lock();
  if (live->tab_session_id) out["tabSessionId"] = *live->tab_session_id;
  out["state"] = state_word(live->state);
  if (live->bound_host) out["boundHost"] = *live->bound_host;
  if (live->bound_port) out["boundPort"] = *live->bound_port;
  out["via"] = tunnel.via;
  if (live->opened_at) out["openedAt"] = *live->opened_at;
  if (live->error) {
    out["error"] = Json{{"code", live->error->code}, {"message", live->error->message}, {"at", live->error->at}};
  }
  return out;
}

void Inner::emit_state(Tunnel& tunnel) {
  if (!tunnel.announced.load()) return;
  core->sink->emit(kStateEvent, {info_json(tunnel)});
}

void Inner::set_state(Tunnel& tunnel, TunnelState state) {
  bool changed = false;
  {
    auto live = tunnel.live.lock();
    changed = live->state != state;
    live->state = state;
  }
  if (changed) emit_state(tunnel);
}

void Inner::set_error(Tunnel& tunnel, TunnelState state, std::string code, std::string message) {
  {
    auto live = tunnel.live.lock();
    live->state = state;
    live->error = ErrInfo{std::move(code), std::move(message), now_ms()};
  }
  emit_state(tunnel);
}

void Inner::audit(bool warn, std::string_view event, Tunnel& tunnel, Json extra) {
  const auto& rule = tunnel.rule;
  Json detail = Json::object();
  detail["tunnelId"] = tunnel.id;
  if (tunnel.rule_id) detail["ruleId"] = *tunnel.rule_id;
  detail["kind"] = tunnel.kind();
  detail["by"] = origin_word(tunnel.origin);
  std::uint16_t port = rule.bind_port;
  if (auto bound = tunnel.live.lock()->bound_port) port = *bound;
  detail["bind"] = tunnel.bind_host() + ":" + std::to_string(port);
  if (rule.kind != orv_store::jump::ForwardKind::Dynamic && rule.target_host && rule.target_port) {
    detail["target"] = *rule.target_host + ":" + std::to_string(*rule.target_port);
  }
  if (!tunnel.via.empty()) detail["via"] = tunnel.via;
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) detail[key] = value;
  }
  orv_core::audit::AuditFields fields;
  fields.server = tunnel.server_ref;
  fields.detail = std::move(detail);
  if (warn) {
    core->audit->warn(event, std::move(fields));
  } else {
    core->audit->info(event, std::move(fields));
  }
}

}  // namespace orv_api::tunnels
