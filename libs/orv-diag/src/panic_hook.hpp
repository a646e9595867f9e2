// The process's crash hooks (see orv_diag/panic.hpp), set up by install().
#pragma once

#include <memory>

#include "orv_diag/core.hpp"

namespace orv_diag::detail {

// Installs the terminate handler, the fatal-signal handlers and the calling
// thread's alternate signal stack, recording into `diag` for the rest of the
// process. Only the first call acts.
void install_panic_hook(std::shared_ptr<core::Diag> diag);

// Prepares the signal report anew after the folder, the helper name or the
// build identity of `diag` changed; ignored unless the hooks record into it.
void crash_context_changed(const core::Diag& diag);

}  // namespace orv_diag::detail
