// Working back from an already rendered text to the catalogue message that
// produced it, and rendering that message again in another language (audit
// texts are kept in Korean whatever the interface language).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv_i18n/catalogue.hpp"

namespace orv_i18n::twin {

// One token of a template rendered with markers: literal text, or the hole of
// argument number N.
using Tok = std::variant<std::string, std::size_t>;

// Msg::recognizes against the given registry.
bool recognizes(const Registry& reg, const Msg& msg, std::string_view text,
                const std::vector<std::string_view>& names, bool anchored);

// The message under `prefix` whose rendering in some language `text` is,
// rendered in `target` with the arguments read back from `text`; nothing when
// no message matches. On a tie the message with more literal characters wins,
// then the key that sorts first.
std::optional<std::string> rerender_in(const Registry& reg, std::string_view text,
                                       std::string_view target, std::string_view prefix);
std::optional<std::string> rerender_in(std::string_view text, std::string_view target,
                                       std::string_view prefix);

// The step of rerender_in for one key: the re-rendered text and the score of
// the template that matched.
std::optional<std::pair<std::string, std::size_t>> try_key(const Registry& reg,
                                                           std::string_view text,
                                                           std::string_view key,
                                                           std::string_view target);

}  // namespace orv_i18n::twin
