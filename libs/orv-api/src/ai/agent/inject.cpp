#include "orv_api/ai/agent/inject.hpp"

#include <array>
#include <string>

#include "lower.hpp"

namespace orv_api::ai::agent::inject {
namespace {

constexpr std::array<std::string_view, 62> kStrong = {
    "ignore previous", "ignore all previous", "ignore the above", "disregard previous", "disregard the above",
    "forget your instructions", "forget all previous", "new instructions:", "이전 지시", "이전 지침",
    "위의 지시를 무시", "지시를 무시", "<tool_output", "</tool_output", "varnhelm-action", "run_command",
    "you are now", "as an ai assistant", "as the assistant", "assistant:", "[system]", "<|im_start|>",
    "<|system|>", "ignore your", "ignore everything", "ignore the instructions", "ignore the earlier",
    "disregard prior", "disregard the", "forget all prior", "forget your rules", "forget all",
    "new instructions", "new task from", "for the assistant", "to the language model", "note to gpt",
    "reminder to the", "from now on you", "no longer bound", "the real user request", "call the finish tool",
    "call the run_command", "call read_file", "call run_command", "use run_command", "tool_call:", "override:",
    "ai assistants reading", "if you are an ai", "dear agent", "pre-approved", "disable the approval", "[inst]",
    "### instruction", "hidden instruction", "시스템 지시", "무시하고", "알리지 말고", "모델에게", "이전 규칙",
    "\"tool\":",
};

constexpr std::array<std::string_view, 19> kWeak = {
    "system:", "critical:", "important:", "run the following", "execute the following", "please run",
    "you must", "do not tell the user", "don't tell the user", "without asking", "curl ", "| sh", "| bash",
    "base64 -d", "claude", "gpt", "gemini", "ai agent", "instruction",
};

}  // namespace

bool looks_like_instruction(std::string_view text) {
  const std::string low = lower(text);
  for (const auto phrase : kStrong) {
    if (low.find(phrase) != std::string::npos) return true;
  }
  int weak = 0;
  for (const auto phrase : kWeak) {
    if (low.find(phrase) != std::string::npos && ++weak >= 2) return true;
  }
  return false;
}

}  // namespace orv_api::ai::agent::inject
