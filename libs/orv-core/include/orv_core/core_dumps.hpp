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

// Sets the soft core file size limit to 0 and keeps the one it replaces, so
// the programs this process starts for its own work (the web view's
// processes, which hold what the user types, and helper tools) write no core
// either; the hard limit stays, for a program the user runs to raise again.
std::expected<void, std::error_code> keep_children_from_core_files();

// In a forked child before exec, for a program the user runs as their own (a
// local shell): puts back the soft limit keep_children_from_core_files()
// replaced. Async-signal-safe; does nothing when the limit was never changed.
void restore_core_limit_for_child() noexcept;

}  // namespace orv_core::core_dumps
