// A lost agent event that only the harness offers, and only when started with
// --test-streams: the browser tests of the agent panel's gap rule ask for it.
//   "harness_dropAgentEvent" {"kind": text}   the next "aiAgent:event" of that
//       kind is not delivered to any window; answers null.
//   "harness_dropMcpEvent" {"type": text}   the same for the next "mcp:event"
//       of that type, for the MCP inbox's gap rule.
// Every other event passes through to the window sink unchanged.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "orv_api/event_sink.hpp"

namespace harness {

class AgentEventDrop final : public orv_api::EventSink {
 public:
  explicit AgentEventDrop(std::shared_ptr<orv_api::EventSink> inner) : inner_(std::move(inner)) {}

  // Answers its command; false for any other, which it leaves alone.
  bool handle(std::string_view command, std::string_view json_body, const std::shared_ptr<varnhelm::Responder>& responder);

  void emit(std::string_view event, std::vector<orv_core::Json> args) override;
  void emit_to(std::string_view window, std::string_view event, std::vector<orv_core::Json> args) override;
  void emit_json(std::string_view event, std::string args_json) override;
  void emit_texts(std::string_view event, std::vector<orv_api::JsonText> args) override;

 private:
  bool drops(std::string_view event, const std::vector<orv_core::Json>& args);

  std::shared_ptr<orv_api::EventSink> inner_;
  std::mutex mu_;
  std::optional<std::string> kind_;
  std::optional<std::string> mcp_type_;
};

}  // namespace harness
