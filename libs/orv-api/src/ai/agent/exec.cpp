#include "orv_api/ai/agent/api.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::agent::run {

// Until the command road exists nothing runs: every command tool is refused.
ToolRes Run::command_tool(const std::string& call_id, const std::string& tool, const Json&, bool) {
  return reject(call_id, tool, "unknownTool", "This tool is not available.");
}

Json Run::api_approve(const std::string&, const std::string&, const std::string&, bool,
                      std::optional<std::optional<std::string>>) {
  return api::err("notAwaiting", orv_i18n::Msg("be.api.ai.agent.noPendingCommand").render());
}

Json Run::api_edit(const std::string&, const std::string&) {
  return api::err("notAwaiting", orv_i18n::Msg("be.api.ai.agent.noCardToEdit").render());
}

}  // namespace orv_api::ai::agent::run
