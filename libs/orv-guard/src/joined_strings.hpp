// Strings a client's own language builds by joining literals: the shell of
// a database (mongosh's JavaScript and the like) runs db["drop" + "Database"]()
// as db["dropDatabase"](), and a rule reading the method name must read it
// joined.
#pragma once

#include <string>
#include <string_view>

namespace orv_guard::builtin::detail {

// The text with each run of quoted literals joined by "+" written as one
// literal ('a' + "b" + `c` gives "abc", in the first one's quotes); the
// text itself where it has none.
std::string joined_literals(std::string_view text);

}  // namespace orv_guard::builtin::detail
