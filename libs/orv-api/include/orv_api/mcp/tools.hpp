// What the AI tool reads when a call is refused or ends early: a reason word
// and a fixed English sentence (the model always gets English), and the test
// that flags a search that looks like a hunt for secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_api::mcp::tools {

// The sentence of a reason word; unknown words share a general one.
std::string_view sentence(std::string_view reason);
// "[rejected: reason] sentence", the table's sentence when none is given.
std::string rejected_text(std::string_view reason, std::optional<std::string_view> given = std::nullopt);
bool secret_search_shape(std::string_view text);

}  // namespace orv_api::mcp::tools
