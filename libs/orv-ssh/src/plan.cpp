#include "orv_ssh/plan.hpp"

#include <array>

namespace orv_ssh::plan {
namespace {

constexpr std::array<std::string_view, 4> kWire = {"publickey", "agent", "password",
                                                   "keyboard-interactive"};
constexpr std::array<std::string_view, 4> kAgentNames = {"auto", "pageant", "openssh-win", "env"};
constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum AgentSource";

std::optional<AgentSourceName> agent_name(std::string_view text) {
  for (std::size_t i = 0; i < kAgentNames.size(); ++i) {
    if (kAgentNames[i] == text) return static_cast<AgentSourceName>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view wire_name(AuthStep step) { return kWire[static_cast<std::size_t>(step)]; }

std::optional<AuthStep> step_from_wire(std::string_view name) {
  for (std::size_t i = 0; i < kWire.size(); ++i) {
    if (kWire[i] == name) return static_cast<AuthStep>(i);
  }
  return std::nullopt;
}

std::vector<AuthStep> default_steps(const std::optional<std::string>& method) {
  if (method == "key") return {AuthStep::PublicKey};
  if (method == "agent") return {AuthStep::Agent};
  return {AuthStep::Password};
}

Plan steps_of(const std::optional<std::vector<std::string>>& names,
              const std::optional<std::string>& method) {
  Plan plan;
  if (names) {
    for (const std::string& name : *names) {
      if (auto step = step_from_wire(name)) plan.steps.push_back(*step);
    }
  }
  if (!plan.steps.empty()) {
    plan.is_explicit = true;
    return plan;
  }
  plan.steps = default_steps(method);
  return plan;
}

std::string_view name_text(AgentSourceName name) {
  return kAgentNames[static_cast<std::size_t>(name)];
}

std::expected<AgentSource, std::string> agent_source_from_json(const orv_core::Json& value) {
  if (value.is_string()) {
    if (auto name = agent_name(value.get_ref<const std::string&>())) return AgentSource{*name};
  } else if (value.is_object() && value.size() == 1) {
    const auto it = value.begin();
    if (it.value().is_null()) {
      if (auto name = agent_name(it.key())) return AgentSource{*name};
    }
  }
  if (value.is_object()) {
    const auto path = value.find("path");
    if (path != value.end() && path->is_string()) {
      return AgentSource{AgentPath{path->get<std::string>()}};
    }
  }
  return std::unexpected(std::string(kNoVariant));
}

}  // namespace orv_ssh::plan
