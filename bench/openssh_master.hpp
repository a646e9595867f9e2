// An OpenSSH master connection to the target, pinned to the algorithms this
// library negotiates, and `ssh -S` commands over it: the peer that the agent
// benchmarks set beside a command run on a tab's own connection.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "openssh_compare.hpp"
#include "test_support/process.hpp"

namespace bench {

class OpenSshMaster {
 public:
  // Null after printing the master's log when it did not come up.
  static std::unique_ptr<OpenSshMaster> start(const Target& target, const OpenSshSetup& setup,
                                              const std::filesystem::path& dir);
  // `ssh -S` running `command` over the master.
  std::vector<std::string> command(const std::string& command) const;
  // The same client as one line, for a program's remote-shell option
  // (rsync's -e); the paths hold no spaces.
  std::string client_line() const;
  pid_t pid() const { return process_.pid(); }

 private:
  OpenSshMaster(const Target& target, const OpenSshSetup& setup, const std::filesystem::path& dir);
  std::string port_;
  std::filesystem::path config_;
  std::filesystem::path socket_;
  std::filesystem::path log_;
  test_support::Process process_;
};

struct TimedOutput {
  double ms = 0;  // from the spawn to the end of its output and its exit
  double first_byte_ms = 0;  // from the spawn to its first output byte
  int status = -1;
  std::string out;
};

// Runs `argv` with its standard output read to the end.
TimedOutput run_timed(const std::vector<std::string>& argv);

}  // namespace bench
