// A tool call's admission: stops, the policy, the client's record and scope
// and the limits decide whether it may run at all; the counting happens under
// the same hold of the state lock as the screening, so two calls cannot both
// take the last place left.
#include "orv_api/mcp/calls.hpp"

#include <algorithm>

#include "orv_api/mcp/host.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/mcp/tools.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/tools.hpp"

namespace orv_api::mcp {
namespace {

namespace be = orv_mcp::backend;
using orv_core::audit::Level;

bool switch_on(const Json& policy, const char* key) {
  auto it = policy.find(key);
  return it != policy.end() && it->is_boolean() && it->get<bool>();
}

std::uint32_t rate_per_minute(const Json& policy) {
  auto it = policy.find("ratePerMinute");
  std::int64_t n = it != policy.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 1, 30));
}

// The word a call gets when its connection is being closed.
std::string_view close_word(std::string_view reason) {
  if (reason == "policy" || reason == "stopAll" || reason == "revoked") return reason;
  return "userStop";
}

}  // namespace

namespace calls {

Group group_of(std::string_view tool) {
  if (tool == "system_facts" || tool == "list_dir" || tool == "read_file" || tool == "search_text") {
    return Group::Read;
  }
  if (tool == "run_command") return Group::Run;
  if (tool == "get_session_output") return Group::Output;
  return Group::None;
}

}  // namespace calls

be::ToolReply McpService::reject_reply(const be::SessionCtx& session, std::string_view tool, std::string_view reason,
                                       std::optional<std::string_view> sentence) {
  Json detail = Json::object();
  detail["reason"] = reason;
  detail["tool"] = tool;
  detail["clientId"] = session.client_id;
  detail["connectionId"] = session.connection_id;
  audit(Level::Warn, "mcp.tool.rejected", std::move(detail));
  return {tools::rejected_text(reason, sentence), true};
}

be::ToolReply McpService::handle_call(const be::SessionCtx& session, const std::string& name, const Json& arguments,
                                      const be::CallCx& call) {
  if (latched()) return reject_reply(session, name, "stopAll");
  // One view of the policy for the whole call.
  const Json policy = policy_info();
  if (block(policy)) return reject_reply(session, name, "policy");
  {
    auto held = lock();
    auto it = state_.conns.find(session.connection_id);
    if (it != state_.conns.end() && it->second.end_reason) {
      const std::string word(close_word(*it->second.end_reason));
      held.unlock();
      return reject_reply(session, name, word);
    }
  }
  const auto client = registry_->get(session.client_id);
  if (!client || registry_->lookup(session.client_id).state != registry::Lookup::State::Known) {
    return reject_reply(session, name, "revoked");
  }
  if (!orv_mcp::tools::is_known(name)) return reject_reply(session, name, "unknownTool");

  const scope::Scope scope = scope::Scope::from_json(client->scope);
  bool allowed = true;
  switch (calls::group_of(name)) {
    case calls::Group::Read: allowed = scope.read; break;
    case calls::Group::Run: allowed = scope.run && switch_on(policy, "allowWrite"); break;
    case calls::Group::Output: allowed = scope.screen && switch_on(policy, "allowTerminalContext"); break;
    case calls::Group::None: break;
  }
  if (!allowed) return reject_reply(session, name, "policy");

  const std::uint64_t now = now_ms();
  {
    auto held = lock();
    if (auto hit = state_.limits.request(session.client_id, now, rate_per_minute(policy))) {
      if (*hit == limits::LimitHit::CoolingDown) {
        notice(state_, "coolingDown", session.client_id, orv_i18n::Msg("be.api.mcp.coolingDownBoth").render());
      }
      held.unlock();
      return reject_reply(session, name, limits::reason_word(*hit));
    }
    auto conn = state_.conns.find(session.connection_id);
    if (conn != state_.conns.end()) ++conn->second.requests;
    ++state_.calls[session.client_id];
    // The settings' client list shows the count; it follows the events.
    emit_clients(state_);
    // A connection already closed gets no counters: nothing would remove them.
    if (name != "list_servers" && conn != state_.conns.end()) {
      if (auto hit = state_.limits.connection_command(session.connection_id)) {
        held.unlock();
        return reject_reply(session, name, limits::reason_word(*hit));
      }
    }
  }
  if (name == "list_servers") return {servers_for(session, scope, policy).dump(), false};
  if (name == "get_session_output") return reject_reply(session, name, "screenUnavailable");
  host::McpToolHost call_host(shared_from_this(), *client, session, scope, call.cancel, call.session_end);
  const ai::agent::executor::ToolExecutor executor(ai::agent::executor::external_specs());
  auto outcome = executor.run_tool(call_host, {call.call_id, name, arguments});
  return finish_call(session, name, call_host, std::move(outcome));
}

}  // namespace orv_api::mcp
