// The system message of every model turn of a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orv_ai/lang.hpp"
#include "orv_ai/types.hpp"

namespace orv_api::ai::agent::prompt {

struct PromptServer {
  std::string alias;
  std::string name;
  std::optional<std::string> os;
  std::string grade;
  std::optional<std::string> notes;  // already masked
};

// `text_tools` lists the tools in text mode; native runs pass an empty list.
std::string system_prompt_in(const std::vector<PromptServer>& servers, bool read_only, bool text_mode,
                             std::string_view short_id, const orv_ai::Lang& lang,
                             const std::vector<orv_ai::ToolSpec>& text_tools);

}  // namespace orv_api::ai::agent::prompt
