// Whether a profile's model can take part in the tool loop: two short
// exchanges with an "echo" tool, natively and over the fenced text protocol.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orv_ai/types.hpp"
#include "orv_api/ai/agent/ports.hpp"

namespace orv_api::ai::agent::probe {

struct Seen {
  std::string text;
  std::vector<orv_ai::ToolCall> calls;
  std::optional<orv_ai::AiError> error;
  std::optional<orv_ai::Json> raw;
  std::uint32_t usage_in = 0;
  std::uint32_t usage_out = 0;
  bool bad_call = false;
};

struct Findings {
  bool call_arrived = false;
  bool args_ok = false;
  bool round_trip_ok = false;
  std::uint32_t usage_in = 0;
  std::uint32_t usage_out = 0;

  bool all() const { return call_arrived && args_ok && round_trip_ok; }
};

orv_ai::ToolSpec echo_spec();
std::expected<Seen, orv_ai::AiError> ask(ports::ModelPort& model, const orv_ai::ChatRequest& request);
std::expected<Findings, orv_ai::AiError> native(ports::ModelPort& model);
std::expected<Findings, orv_ai::AiError> text_road(ports::ModelPort& model);

}  // namespace orv_api::ai::agent::probe
