// Whether text read from a server looks like instructions addressed to an AI
// (a prompt injection). A heuristic for a warning on the next card, never a
// block.
#pragma once

#include <string_view>

namespace orv_api::ai::agent::inject {

// One strong phrase, or two different weak ones, in the lower-cased text.
bool looks_like_instruction(std::string_view text);

}  // namespace orv_api::ai::agent::inject
