// The git commands that throw away work not committed: a hard reset, a
// restore of both the index and the working files, the whole tree set back
// by other commands, and a stash made on the line and dropped on it again.
#pragma once

#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// git reset --hard, the option written whole or as any prefix git takes
// for it ("--ha", "--har").
bool git_reset_hard(const normalize::Cmd& cmd);

// "git restore --staged --worktree" (-S -W, -SW): index and working files
// both set back to a commit, as a hard reset sets them.
bool git_restores_both(const normalize::Cmd& cmd);

// The whole working tree set back by a plumbing or checkout command:
// "read-tree --reset -u" (the index and working files read from a tree),
// "checkout-index -f -a", "checkout -f" with no paths, and checkout or
// restore of the working files of the whole tree ("-- .", ":/").
bool git_overwrites_tree(const normalize::Cmd& cmd);

// The first command of the line that discards the working changes: a hard
// reset, such a restore or tree set back, or "git stash drop" (of the newest entry) or "git stash clear"
// after a "git stash" of the same line has put the changes there. Commands
// whose program is not fixed, and those that only print help or a version,
// are passed over.
std::optional<std::string> git_discards_work(const In& input);

}  // namespace orv_guard::builtin::detail
