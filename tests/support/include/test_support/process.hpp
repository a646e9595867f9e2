// Running the real programs the tests talk to.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// How a program is started. Whatever way it ends, the test's end ends it
// too, with every process it started: a keeper process watches over it.
struct Launch {
  std::vector<std::string> argv;  // the program is searched on PATH
  // Both output streams are appended here, else dropped; the input is empty.
  const std::filesystem::path* log = nullptr;
  // Descriptors of ours given to the program, {its number, ours}; they
  // replace the standard streams above where they name them.
  std::vector<std::pair<int, int>> fds;
  // The whole environment (NAME=value); ours when not set.
  std::optional<std::vector<std::string>> env;
};

// Runs a program to its end with no input; true when it exited with code 0.
// Its output (both streams) is appended to `log` when given, else dropped.
bool run(const std::vector<std::string>& argv, const std::filesystem::path* log = nullptr);

// The id of a process that has ended and been reaped (for files that name
// their writer's process).
pid_t ended_pid();

// A program running in a process group of its own, stopped with everything
// it started (sessions included) when the object goes.
class Process {
 public:
  Process() = default;
  // Starts `argv` (searched on PATH) with its output appended to `log`, or
  // dropped when none; running() tells whether it started.
  explicit Process(const std::vector<std::string>& argv, const std::filesystem::path* log = nullptr);
  explicit Process(const Launch& launch);
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return keeper_ > 0; }
  // Reaps the program if it has ended; then running() is false.
  bool exited();
  // How the program ended, as waitpid tells it, once exited() said so.
  int wait_status() const { return status_; }
  // SIGSTOP (or SIGCONT) to the program and every process below it.
  void freeze(bool frozen);
  // SIGTERM to the program and every process below it, SIGKILL to all of
  // them when the program has not gone within a second; then reaps it.
  void stop();

 private:
  pid_t keeper_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
};

// Sets (or, with no value, unsets) an environment variable for the scope
// and restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
