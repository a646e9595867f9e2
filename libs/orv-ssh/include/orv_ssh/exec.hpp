// Results and helpers of running single commands over exec channels; the
// operations themselves are those of session::SshConnection (exec_run,
// exec_capture, exec_query, query_script).
//
// Errors are plain texts; the fixed ones are compared by callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv_ssh::exec {

inline constexpr std::string_view kPtyRefused = "pty refused";
inline constexpr std::string_view kExecRefused = "exec refused";
inline constexpr std::string_view kChannelClosed = "channel closed";
inline constexpr std::string_view kOutputTooLarge = "output too large";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kWindowsHost = "windows host";

struct ExecOutcome {
  std::string stdout_bytes;  // the first `limit` bytes of standard output
  std::string stderr_bytes;  // the first `limit` bytes of standard error
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> signal;  // signal_label of the reported signal
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

// The protocol's signal names (ABRT ... USR1) in upper case without "SIG";
// any other name exactly as the server sent it.
std::string signal_label(std::string_view signal);

// Appends what fits under `limit`; true when bytes of the chunk were dropped.
bool push_limited(std::string& buffer, std::string_view chunk, std::size_t limit);

}  // namespace orv_ssh::exec
