// The fenced code blocks of a model's answer, offered to the user one by one
// for a terminal, each telling whether it still holds a redaction mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_ai::blocks {

struct CommandBlock {
  std::size_t index = 0;  // among the blocks of the answer, from 0
  std::string lang;       // the first word of the info string; may be empty
  std::string text;       // the content lines joined by "\n"
  std::size_t lines = 0;
  bool has_redaction_mark = false;

  bool operator==(const CommandBlock&) const = default;

  // {"index", "lang", "text", "lines", "hasRedactionMark"}, in this order.
  orv_core::Json to_json() const;
};

// The blocks in text order; with `keep_open`, a block the text leaves open
// is returned with the lines so far.
std::vector<CommandBlock> extract(std::string_view text, bool keep_open);

// A block of the content lines, without the empty lines at its end.
CommandBlock make(std::size_t index, std::string lang, const std::vector<std::string_view>& lines);

// Whether the text holds a mark of the redaction engine ("[redacted:…]",
// "[가림:…]") or a numbered pseudonym ("[IP-1]", "[server-2]").
bool has_redaction_mark(std::string_view text);

}  // namespace orv_ai::blocks
