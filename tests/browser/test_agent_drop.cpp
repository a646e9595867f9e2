/*
 * Arms and applies one-shot drops in front of an inner event sink. A command stores the wanted
 * value in one of two slots, one for each of two event names. A later emit or emit_to compares the
 * named field of the first argument with its slot; a match empties the slot and swallows the
 * event. One mutex guards both slots.
 */
#include "test_agent_drop.hpp"

#include <nlohmann/json.hpp>

namespace harness {

// Arming a slot again before a match replaces its value, so drops never queue up.
bool AgentEventDrop::handle(std::string_view command, std::string_view json_body,
                            const std::shared_ptr<varnhelm::Responder>& responder) {
  const bool agent = command == "harness_dropAgentEvent";
  if (!agent && command != "harness_dropMcpEvent") return false;
  const char* key = agent ? "kind" : "type";
  // With exceptions off, malformed JSON gives a value that is no object, so it ends in the 400
  // below.
  const auto payload = nlohmann::json::parse(json_body, nullptr, false);
  if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) {
    responder->reply(400, agent ? "\"harness_dropAgentEvent takes {kind}\"" : "\"harness_dropMcpEvent takes {type}\"");
    return true;
  }
  {
    std::lock_guard lock(mu_);
    (agent ? kind_ : mcp_type_) = payload[key].get<std::string>();
  }
  responder->reply(200, "null");
  return true;
}

bool AgentEventDrop::drops(std::string_view event, const std::vector<orv_core::Json>& args) {
  const bool agent = event == "aiAgent:event";
  if ((!agent && event != "mcp:event") || args.empty() || !args[0].is_object()) return false;
  const auto field = args[0].find(agent ? "kind" : "type");
  std::lock_guard lock(mu_);
  auto& wanted = agent ? kind_ : mcp_type_;
  if (!wanted || field == args[0].end() || !field->is_string() || field->get<std::string>() != *wanted) return false;
  wanted.reset();
  return true;
}

void AgentEventDrop::emit(std::string_view event, std::vector<orv_core::Json> args) {
  if (!drops(event, args)) inner_->emit(event, std::move(args));
}

void AgentEventDrop::emit_to(std::string_view window, std::string_view event, std::vector<orv_core::Json> args) {
  if (!drops(event, args)) inner_->emit_to(window, event, std::move(args));
}

// Serialized arguments are forwarded unexamined, so they leave an armed slot as it is.
void AgentEventDrop::emit_json(std::string_view event, std::string args_json) {
  inner_->emit_json(event, std::move(args_json));
}

void AgentEventDrop::emit_texts(std::string_view event, std::vector<orv_api::JsonText> args) {
  inner_->emit_texts(event, std::move(args));
}

}  // namespace harness
