// Keeping a process that holds secrets from writing them into a core dump.
// Secrets also pass through ordinary memory that no marking reaches (parsed
// requests, a library's packet buffers), so such a process writes no core at
// all unless development overrides are on; then only the secret memory
// pages (secret_memory.hpp) stay out of the core.
#pragma once

#include <expected>
#include <system_error>

namespace orv_core::core_dumps {

// Makes the process undumpable, as agents that hold keys are: no core file,
// and no tracing or reading of its memory by other processes of the user.
// An exec resets it, so programs started later dump as usual.
std::expected<void, std::error_code> make_undumpable();

// Sets the core file size limit to 0, soft and hard: for a process whose
// /proc entries must stay readable to a peer that checks its image. Children
// inherit the limit.
std::expected<void, std::error_code> forbid_core_files();

}  // namespace orv_core::core_dumps
