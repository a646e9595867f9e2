#include "test_agent_drop.hpp"

#include <nlohmann/json.hpp>

namespace harness {

bool AgentEventDrop::handle(std::string_view command, std::string_view json_body,
                            const std::shared_ptr<varnhelm::Responder>& responder) {
  if (command != "harness_dropAgentEvent") return false;
  const auto payload = nlohmann::json::parse(json_body, nullptr, false);
  if (!payload.is_object() || !payload.contains("kind") || !payload["kind"].is_string()) {
    responder->reply(400, "\"harness_dropAgentEvent takes {kind}\"");
    return true;
  }
  {
    std::lock_guard lock(mu_);
    kind_ = payload["kind"].get<std::string>();
  }
  responder->reply(200, "null");
  return true;
}

bool AgentEventDrop::drops(std::string_view event, const std::vector<orv_core::Json>& args) {
  if (event != "aiAgent:event" || args.empty() || !args[0].is_object()) return false;
  const auto kind = args[0].find("kind");
  std::lock_guard lock(mu_);
  if (!kind_ || kind == args[0].end() || !kind->is_string() || kind->get<std::string>() != *kind_) return false;
  kind_.reset();
  return true;
}

void AgentEventDrop::emit(std::string_view event, std::vector<orv_core::Json> args) {
  if (!drops(event, args)) inner_->emit(event, std::move(args));
}

void AgentEventDrop::emit_to(std::string_view window, std::string_view event, std::vector<orv_core::Json> args) {
  if (!drops(event, args)) inner_->emit_to(window, event, std::move(args));
}

void AgentEventDrop::emit_json(std::string_view event, std::string args_json) {
  inner_->emit_json(event, std::move(args_json));
}

void AgentEventDrop::emit_texts(std::string_view event, std::vector<orv_api::JsonText> args) {
  inner_->emit_texts(event, std::move(args));
}

}  // namespace harness
