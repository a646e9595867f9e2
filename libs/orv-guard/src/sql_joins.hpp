// A statement a database client builds from pieces before it runs it: the
// literals SQL joins ('DR' || 'OP TABLE t', CONCAT('DROP ', 'TABLE t')),
// with MySQL's user variables set to a literal on the same text read as
// that literal. A statement prepared from the joined text runs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv_guard::detail {

// `text` with each join of literals made one literal, and each @variable
// a SET gave a literal read as it; nothing when it holds no such join.
std::optional<std::string> joined_literals(std::string_view text);

}  // namespace orv_guard::detail
