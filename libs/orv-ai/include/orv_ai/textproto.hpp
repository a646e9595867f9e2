// The fenced text tool protocol: a model without native tool calls asks for
// a tool by writing a "varnhelm-action" block holding {"tool": ..., "args":
// {...}} into its answer. The reader is forgiving (wrappers, other key names,
// comments, trailing commas, other quotes, unquoted keys, an unclosed block)
// and marks every action it accepted only through such an allowance.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_ai::textproto {

struct Action {
  std::string tool;   // trimmed, 1 to 128 characters, no control character
  orv_core::Json args;  // an object
  bool loose = false;   // read through a lenient rule

  bool operator==(const Action&) const = default;
};

// An action, or an error text to send back to the model (fixed Korean
// sentences).
using Item = std::variant<Action, std::string>;

struct Parsed {
  std::vector<Item> items;  // in text order
  bool truncated = false;   // the text ended inside an action block
  // No item and not truncated, but the text mentions the protocol: a failed
  // attempt rather than a final answer.
  bool mentions_protocol = false;
};

// Reads the first MiB of the answer; stops once 16 items exist. Never fails.
Parsed parse(std::string_view text);

}  // namespace orv_ai::textproto
