// Starting child processes without a shell: detached (the child gets its own
// session and /dev/null for every standard stream, and is reaped in the
// background), or run to completion with its standard output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/unique_fd.hpp"

namespace orv_core::spawn {

struct SpawnError {
  int code = 0;      // the errno value
  std::string text;  // its description
};

// Starts argv[0] (looked up on PATH when it holds no "/") with argv as its
// arguments and returns its process id. An empty argv or an argument holding
// a NUL byte fails with EINVAL.
std::expected<pid_t, SpawnError> spawn_detached(const std::vector<std::string>& argv);

// A child that the caller waits for (waitpid) and whose standard input may be
// the write end of a pipe.
struct Piped {
  pid_t pid = 0;
  UniqueFd stdin_fd;  // open only when asked for
};

// Starts `program` (a path, not looked up on PATH) with argv, standard
// output and error on /dev/null and standard input a pipe when
// `stdin_pipe`, else /dev/null. The child is not reaped: the caller must
// wait for it. Errors as spawn_detached.
std::expected<Piped, SpawnError> spawn_piped(const std::string& program,
                                             const std::vector<std::string>& argv, bool stdin_pipe);

// A child with its standard streams as pipes, in a process group of its own
// (its id is the child's), so that killing the group also ends what it
// started. The caller reaps it.
struct Pipes {
  pid_t pid = 0;
  UniqueFd stdin_fd;  // write end; open only when asked for, else /dev/null
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

// Starts `program` (a path, not looked up on PATH) with argv, exactly the
// environment `envp` ("NAME=value" texts the caller owns, so secrets stay in
// its buffers) and `cwd` as working folder. The parent's ends are close-on-exec
// and non-blocking. Errors as spawn_piped; a missing program is ENOENT.
std::expected<Pipes, SpawnError> spawn_pipes(const std::string& program,
                                             const std::vector<std::string>& argv,
                                             const std::vector<const char*>& envp,
                                             const std::string& cwd, bool stdin_pipe);

// Starts `program` (a path, not looked up on PATH) with argv, the parent's
// environment with the one variable `name` set to `value` (replacing an
// inherited one), every standard stream on /dev/null and `cwd` as working
// folder (an empty one inherits the parent's). The child is not reaped: the
// caller must wait for it. Errors as spawn_piped.
std::expected<pid_t, SpawnError> spawn_with_var(const std::string& program,
                                                const std::vector<std::string>& argv,
                                                const std::string& name, const std::string& value,
                                                const std::string& cwd);

struct Captured {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;     // at most the cap; the rest is read and dropped
  bool timed_out = false;
};

// Runs argv to its end with stdin and stderr on /dev/null, in the parent's
// environment or in `envp` ("NAME=value" texts, null-terminated) when given. A
// child still running after `limit` has its whole process group killed.
std::expected<Captured, SpawnError> run_capture(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit,
                                                std::size_t cap,
                                                const std::vector<const char*>* envp = nullptr);

}  // namespace orv_core::spawn
