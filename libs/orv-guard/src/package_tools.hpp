// What the system package tools do beyond their usual verbs: the options
// under which they only show what they would do, and dpkg's own removal.
#pragma once

#include <string_view>

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The package tool is told to change nothing: apt's and aptitude's
// simulation (-s, --simulate, --dry-run, --just-print, --no-act, --recon),
// dnf's and yum's --assumeno, zypper's --dry-run, rpm's --test, dpkg's
// --no-act (--dry-run, --simulate).
bool package_simulated(const normalize::Cmd& cmd);

// dpkg removing or purging (-r, --remove, -P, --purge) a package that `core`
// holds to be one the system needs.
bool dpkg_removes(const normalize::Cmd& cmd, bool (*core)(std::string_view package));

}  // namespace orv_guard::builtin::detail
