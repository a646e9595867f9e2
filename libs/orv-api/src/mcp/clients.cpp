// Taking paired clients out of play: a stop for a minute, a scope change,
// a revocation, and a policy reload that no longer admits them. Each marks
// the live connections and waiting cards it ends under the state lock, wakes
// the waiting tool calls after releasing it, and only then closes the
// connections through the listener.
#include <algorithm>

#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_core/envvar.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/bridge_install.hpp"

namespace orv_api::mcp {
namespace {

using orv_core::audit::Level;

// Ties a tool name to the scope switch and the policy flag that govern it.
enum class Group : std::uint8_t { None, Read, Run, Screen };

// A tool missing from these lists falls into None, and neither the scope switches nor the policy
// flags then stop its cards. A new tool has to be listed here to be governed by them.
Group group_of(std::string_view tool) {
  if (tool == "system_facts" || tool == "list_dir" || tool == "read_file" || tool == "search_text") return Group::Read;
  if (tool == "run_command") return Group::Run;
  if (tool == "get_session_output") return Group::Screen;
  return Group::None;
}

// A missing key or a value that is not a boolean counts as false, so a permission has to be
// granted explicitly.
bool policy_flag(const Json& policy, const char* key) {
  auto it = policy.find(key);
  return it != policy.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The listener has its own mutex, and callers in this namespace have released the state lock by
// now. Without a listener there is nothing to close.
void McpService::close_client(const std::string& id) {
  std::lock_guard held(listener_mu_);
  if (listener_) listener_->close_client(id);
}

// The scope is cleaned and stored before anything live is touched, so a bad value or an unknown
// client returns with cards and connections unchanged. Afterwards, waiting cards are measured
// against the new scope and the client's connections are closed, because a running call keeps the
// scope it was built with.
Json McpService::set_scope(const std::string& id, const Json& value) {
  const std::optional<Json> cleaned = ipc::clean_scope(value);
  if (!cleaned) return ipc::fail("internal", orv_i18n::Msg("be.api.mcp.badScope").render());
  if (auto stored = registry_->set_scope(id, *cleaned); !stored) return ipc::fail("unknown", stored.error().text());

  const scope::Scope s = scope::Scope::from_json(*cleaned);
  const std::vector<scope::ServerInfo> eligible = all_servers();
  const Json policy = policy_info();
  const std::vector<std::string> blocked_grades = scope::strings_at(policy, "blockedEnvironments");
  // Run and screen tools need both the client's scope and the policy. With scope run on but
  // allowWrite off, a run_command card is stopped.
  auto tool_allowed = [&](std::string_view tool) {
    switch (group_of(tool)) {
      case Group::Read:
        return s.read;
      case Group::Run:
        return s.run && policy_flag(policy, "allowWrite");
      case Group::Screen:
        return s.screen && policy_flag(policy, "allowTerminalContext");
      case Group::None:
        break;
    }
    return true;
  };
  auto server_allowed = [&](std::string_view session_id) {
    auto it = std::find_if(eligible.begin(), eligible.end(),
                           [&](const scope::ServerInfo& info) { return info.session_id == session_id; });
    // A session that is no longer among the servers counts as not allowed, so its card is stopped
    // as well.
    return it != eligible.end() && scope::server_allowed(s, blocked_grades, *it) == scope::Verdict::Allowed;
  };
  {
    auto held = lock();
    for (inbox::Card& card : state_.inbox.cards) {
      if (card.client_id != id) continue;
      if (tool_allowed(card.tool) && server_allowed(card.session_id)) continue;
      card.stop_reason = "scopeChanged";
      // Overwrites a decision the waiting call has not picked up yet: an approval given just
      // before the change turns into a stop. The reason is set along with it because wait_decision
      // copies it to the call.
      card.decision = inbox::Decision::Stop;
    }
    emit_clients(state_);
  }
  decision_signal();
  Json detail = Json::object();
  detail["kind"] = "scope";
  detail["clientId"] = id;
  detail["servers"] = s.server_ids.size();
  detail["openTabs"] = s.open_tabs;
  detail["maxGrade"] = s.max_grade;
  audit(Level::Info, "mcp.client.change", std::move(detail));
  close_client(id);
  return ipc::ok();
}

// Ends the client's current work but leaves its pairing in the registry. Cards get only a reason,
// not a decision: the waiting call ends because stop_check finds the end reason on its connection.
void McpService::stop_client(const std::string& id) {
  const std::uint64_t now = now_ms();
  {
    auto held = lock();
    state_.limits.rest(id, now);
    for (auto& [conn_id, conn] : state_.conns) {
      // Has to be written before the connection is closed. stop_check reads it ahead of the cancel
      // tokens, so the call reports userStop and not clientGone.
      if (conn.client_id == id) conn.end_reason = "userStop";
    }
    for (inbox::Card& card : state_.inbox.cards) {
      if (card.client_id == id) card.stop_reason = "cancelledByClient";
    }
    emit_clients(state_);
  }
  decision_signal();
  close_client(id);
  emit_state();
}

// The registry entry goes first: once the connection records are dropped, its absence is how
// stop_check still tells a revocation from an ordinary stop.
void McpService::revoke(const std::string& id, std::string_view reason) {
  registry_->revoke(id);
  after_revoke({id}, reason);
}

void McpService::revoke_all() {
  const std::vector<std::string> ids = registry_->revoke_all();
  bool known = false;
  {
    std::lock_guard held(source_mu_);
    // Only the presence of the source is read under its mutex; removing files happens after it is
    // released.
    known = bridge_source_.has_value();
  }
  const auto home = orv_mcp::bridge_install::data_home(orv_core::Platform::Linux, orv_core::envvar::process_env);
  // The installed bridge is removed only when a source is known and a data home was found. The
  // result is ignored, so a failed removal does not hold up the revocation.
  if (known && home) (void)orv_mcp::bridge_install::remove(*home);
  after_revoke(ids, "revokeAll");
}

// Expects the ids to be out of the registry already. With an empty list no card, limit or
// connection changes, yet the client list and state are still sent out.
void McpService::after_revoke(const std::vector<std::string>& ids, std::string_view reason) {
  auto listed = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::size_t connections = 0;
  {
    auto held = lock();
    for (auto& [conn_id, conn] : state_.conns) {
      if (!listed(conn.client_id)) continue;
      conn.end_reason = "revoked";
      // Counts over all ids together. Revoking two clients with one and two connections writes 3
      // into both audit records.
      ++connections;
    }
    if (!ids.empty()) {
      for (inbox::Card& card : state_.inbox.cards) {
        if (listed(card.client_id)) card.stop_reason = "revoked";
      }
      for (const std::string& id : ids) {
        // Limits and rotations are keyed by client id, so they are cleared along with the client
        // to leave no entry for an id that is gone.
        state_.limits.forget_client(id);
        state_.rotations.erase(id);
      }
    }
    emit_clients(state_);
  }
  decision_signal();
  for (const std::string& id : ids) close_client(id);
  for (const std::string& id : ids) {
    Json detail = Json::object();
    detail["clientId"] = id;
    detail["reason"] = reason;
    detail["connections"] = connections;
    audit(Level::Warn, "mcp.client.revoke", std::move(detail));
  }
  emit_state();
}

// Cards are stopped by tool group, while clients are judged by their kind. A client that is no
// longer admitted loses its connections but keeps its registry entry.
void McpService::on_policy_reload() {
  reconcile();
  const Json policy = policy_info();
  const bool run_allowed = policy_flag(policy, "allowWrite");
  const bool screen_allowed = policy_flag(policy, "allowTerminalContext");
  {
    auto held = lock();
    for (inbox::Card& card : state_.inbox.cards) {
      // A decision already taken is left alone here, unlike in a scope change.
      if (card.decision) continue;
      const Group group = group_of(card.tool);
      if ((group == Group::Run && !run_allowed) || (group == Group::Screen && !screen_allowed)) {
        card.stop_reason = "policy";
        card.decision = inbox::Decision::Stop;
      }
    }
  }
  decision_signal();
  // Unknown kinds count as "other", as when the client paired.
  for (const registry::Client& c : registry_->list()) {
    if (!client_allowed_by_policy(c.claimed_kind)) close_client(c.client_id);
  }
}

// Keeps the inbox entries of the built-in agent in step with its events. An entry is identified by
// run id and call id together, and text turns a missing or mistyped field into an empty string.
void McpService::builtin_event(std::string_view kind, const Json& payload) {
  auto text = [&](const Json& obj, const char* key) {
    if (!obj.is_object()) return std::string();
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string run_id = text(payload, "runId");
  const std::uint64_t now = now_ms();
  auto held = lock();
  auto& list = state_.inbox.builtin;
  const std::size_t before = list.size();
  auto drop = [&](const std::string& call_id) {
    std::erase_if(list, [&](const inbox::Builtin& b) { return b.run_id == run_id && b.tool_call_id == call_id; });
  };
  if (kind == "proposal") {
    const Json proposal = payload.is_object() && payload.contains("proposal") ? payload["proposal"] : Json(nullptr);
    const std::string call_id = text(proposal, "toolCallId");
    // Dropping first makes a repeated proposal replace its entry instead of adding a second one.
    drop(call_id);
    list.push_back({run_id, call_id, inbox::builtin_item(run_id, call_id, proposal, now)});
  } else if (kind == "decision" || kind == "execStart") {
    drop(text(payload, "toolCallId"));
  } else if (kind == "ended") {
    std::erase_if(list, [&](const inbox::Builtin& b) { return b.run_id == run_id; });
  }
  // An unchanged size means nothing was removed, except for a proposal: replacing one entry drops
  // one and adds one, so 3 stays 3 although the content changed.
  if (list.size() == before && kind != "proposal") return;
  emit_inbox(state_);
  // The inbox event needs the state lock; emit_state is called after releasing it, as in the other
  // methods.
  held.unlock();
  emit_state();
}

}  // namespace orv_api::mcp
