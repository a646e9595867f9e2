// The program's memory and core dumps. The vault's keys and the passwords on
// their way to a server also pass through memory that no marking reaches
// (parsed requests, libssh's buffers), so the process writes no core unless
// development overrides are on; then the secret memory pages alone stay out
// of the core, and a developer still gets one.
#pragma once

#include "orv_core/envvar.hpp"

namespace varnhelm {

// Before any secret is read; a failure is logged, the program goes on.
void guard_core_dumps(const orv_core::envvar::Lookup& env);

}  // namespace varnhelm
