// setfacl's changes to a whole tree: entries added or set with -R are a
// recursive change of who may read, write and run the files, as chmod -R is.
#pragma once

#include <string_view>
#include <vector>

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The files setfacl -R modifies or sets entries on (-m, -M, --modify,
// --modify-file, --set, --set-file), as written; empty for any other
// command, and for one that only removes entries or tests.
std::vector<std::string_view> acl_tree_targets(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
