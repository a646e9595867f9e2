// fd (fdfind on Debian) running a removal on what it finds: its -x and -X
// are find's -exec, and its pattern and filters are find's tests.
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// fd or fdfind whose -x, -X, --exec or --exec-batch runs rm, unlink or
// shred over a broad search: no pattern narrowing it (none, "." or the like)
// and no filter by extension, glob, size, owner or time, or a search path
// that is a critical location.
bool fd_removes_broadly(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
