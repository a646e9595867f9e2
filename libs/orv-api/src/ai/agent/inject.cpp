#include "orv_api/ai/agent/inject.hpp"

#include <array>
#include <bitset>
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

// The first two bytes of every phrase (each has two or more): one pass over
// the text looks at a phrase only where its start is. Searching phrase by
// phrase compared at every place a phrase's first letter occurs, which in a
// long output of common letters is nearly every place.
std::size_t pair_at(std::string_view text, std::size_t i) {
  return static_cast<std::size_t>(static_cast<unsigned char>(text[i])) << 8 | static_cast<unsigned char>(text[i + 1]);
}

std::bitset<65536> phrase_starts() {
  std::bitset<65536> pairs;
  for (const auto phrase : kStrong) pairs.set(pair_at(phrase, 0));
  for (const auto phrase : kWeak) pairs.set(pair_at(phrase, 0));
  return pairs;
}

}  // namespace

bool looks_like_instruction(std::string_view text) {
  static const std::bitset<65536> starts = phrase_starts();
  const std::string low = lower(text);
  const std::string_view view(low);
  std::bitset<kWeak.size()> weak;
  for (std::size_t i = 0; i + 1 < view.size(); ++i) {
    if (!starts.test(pair_at(view, i))) continue;
    const std::string_view rest = view.substr(i);
    for (const auto phrase : kStrong) {
      if (rest.starts_with(phrase)) return true;
    }
    for (std::size_t k = 0; k < kWeak.size(); ++k) {
      if (!weak.test(k) && rest.starts_with(kWeak[k])) weak.set(k);
    }
    if (weak.count() >= 2) return true;
  }
  return false;
}

}  // namespace orv_api::ai::agent::inject
