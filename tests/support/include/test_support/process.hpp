// Running the real programs the tests talk to.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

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
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Reaps the program if it has ended; then running() is false.
  bool exited();
  // SIGSTOP (or SIGCONT) to the program and every process below it.
  void freeze(bool frozen);
  // SIGTERM to the program and every process below it, SIGKILL to the
  // program when it has not gone within a second; then reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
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
