// The options under which the tools the rules name only show what they
// would do, their manuals saying nothing is changed: a dry run removes,
// sends, pushes or resets nothing.
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// apt's and aptitude's simulation (-s, --simulate, --dry-run, --just-print,
// --no-act, --recon), dnf's and yum's --assumeno, zypper's --dry-run, rpm's
// --test, dpkg's --no-act (--dry-run, --simulate); rsync's -n (--dry-run);
// git push's and git clean's -n (--dry-run); ufw's --dry-run; nft's -c
// (--check).
bool changes_nothing(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
