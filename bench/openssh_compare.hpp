// What the benchmarks that compare against OpenSSH share: the loopback
// target, whole-process timing, and OpenSSH client configurations pinned to
// the key exchange, host-key algorithm and cipher this library negotiates.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "stats.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

// A loopback sshd and the key that logs in to it as the current user.
struct Target {
  std::uint16_t port = 0;
  test_support::KeyPair key;
};

// Starts `sshd` with a new ed25519 key of `target` authorized, and sets the
// target's port; false after printing the server's log.
bool start_with_key(test_support::Sshd& sshd, Target& target);

double ms_since(Clock::time_point t0);
double mib(std::uint64_t bytes);

// `size` bytes of printable text lines, as a terminal would show them.
void write_text_file(const std::filesystem::path& path, std::uint64_t size);
std::string slurp(const std::filesystem::path& path);

struct ProcessCost {
  Clock::time_point started, ended;  // the fork and the process's end
  double wall = 0;  // seconds, until the process itself ends
  double cpu = 0;   // user + system of the process and all its descendants
  int status = -1;
  bool output_ok = true;  // standard output was exactly what was expected
  bool ok() const { return status == 0 && output_ok; }
};

// Runs `argv` with standard input from `input` (or /dev/null) and standard
// output and error to /dev/null, or standard error to `errors` when given.
// With `expected`, standard output goes to a pipe that this process reads
// while the child runs and compares byte for byte with `expected`; with
// `captured`, the output read is kept there instead.
// The process leads a group of its own; call become_subreaper() first so
// descendants it leaves behind are reaped and counted too.
ProcessCost run_process(const std::vector<std::string>& argv, const std::filesystem::path& input = {},
                        const std::filesystem::path& errors = {}, const std::string* expected = nullptr,
                        std::string* captured = nullptr);
void become_subreaper();

// A remote command's own start, for a figure that leaves each side's login
// out: the benchmark binary, run by the server on this same machine as
// `BENCH stamp`, prints the monotonic clock (the one Clock reads) as a line
// of nanoseconds, and as `BENCH stamp-count` then counts its standard input
// as `wc -c` does.
int print_stamp();
int stamp_and_count();
// The stamp at the start of `output` and the rest after its line; none when
// the output does not start with one.
std::optional<std::pair<Clock::time_point, std::string_view>> split_stamp(std::string_view output);
// Seconds from `from` to `to`.
double seconds_between(Clock::time_point from, Clock::time_point to);

struct Pairing {
  std::string kex, hostkey, cipher, mac;
  std::string text() const;
};

struct OpenSshSetup {
  std::filesystem::path pinned_config;
  std::filesystem::path default_config;
  Pairing pinned;
  Pairing defaults;
  bool ok() const { return !pinned.cipher.empty() && !defaults.cipher.empty(); }
};

// Client configurations for `t`, written into `dir`: OpenSSH's default
// choice and the one pinned to what this library negotiates with the server.
OpenSshSetup openssh_setup(const Target& t, const std::filesystem::path& dir);

// `argv` with "-F config" after the program name.
std::vector<std::string> with_config(std::vector<std::string> argv, const std::filesystem::path& config);

}  // namespace bench
