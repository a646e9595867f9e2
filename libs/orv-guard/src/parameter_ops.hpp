// The value a parameter expansion with an operation gives for a variable the
// line set to a known value: a program word built by a substitution of a
// pattern, a removed prefix or suffix, a change of case or a substring is
// then known where the line stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_guard::detail {

// ${NAME<operation>} of `value` ("/a/b", "//a/b", "#a", "%%a", "^^", ",",
// ":1:2", ":-word" and the like, `operation` being the text after the name),
// for literal patterns and words only, and patterns of "*" and "?" for a
// removed prefix or suffix. None for any other operation, or a
// pattern or word holding a quote, an expansion or a wildcard: what it gives
// is known only when it runs.
std::optional<std::string> parameter_value(std::string_view value, std::string_view operation);

}  // namespace orv_guard::detail
