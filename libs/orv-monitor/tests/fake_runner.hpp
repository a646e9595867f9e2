// A scripted server and a virtual clock for collector tests: the runner
// answers by the kind of command, the clock jumps instead of sleeping.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orv_monitor/collector.hpp"
#include "orv_monitor/script.hpp"

namespace orv_monitor::testing {

using collector::Blocked;
using collector::Ms;
using collector::RunError;
using collector::SteadyTime;
using Answer = std::expected<std::string, RunError>;

inline const char* kDebianProbe =
    "Linux 6.1.0-18-amd64 x86_64\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";

// The fast script's output for round `n` (counters grow with n).
inline std::string fast_output(int n) {
  // Between two successive rounds the CPU total grows by 400 and the idle part by 300, so the load
  // is 25 % whichever pair is compared. The received bytes of `lo` grow by 100 and its sent bytes
  // stay 0.
  const auto k = static_cast<unsigned>(n);
  return "@@stat\ncpu " + std::to_string(100 * k) + " 0 0 " + std::to_string(300 * k) +
         " 0 0 0 0\n2\n" +
         "@@mem\nMemTotal: 2000 kB\nMemAvailable: 500 kB\n@@load\n0.1 0.2 0.3 1/2 3\n" +
         std::to_string(1000 + 10 * n) + ".00 5.00\n@@net\n lo: " + std::to_string(100 * k) +
         " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// Builds one mountinfo line. The mount point goes in as it is, so a caller must write special
// characters in their octal form, as in "/ctl\011tab".
inline std::string mountinfo_line(int id, const std::string& mount, const std::string& type,
                                  const std::string& source = "src") {
  return std::to_string(id) + " 1 0:1 / " + mount + " rw,relatime - " + type + " " + source +
         " rw\n";
}

class FakeClock final : public collector::Clock {
 public:
  // Wall time and steady time both follow `elapsed_`, so they can't drift apart.
  std::uint64_t now_ms() override {
    return 1'700'000'000'000 + static_cast<std::uint64_t>(elapsed_.count());
  }
  SteadyTime steady() override { return SteadyTime{} + elapsed_; }
  // The limit is recorded before the hook runs, so the hook's count includes this pause. A waiting
  // permit is used up and the pause takes no time; a cancelled wake has the same effect on the
  // time.
  void pause(Ms limit, collector::Wake& wake) override {
    pauses.push_back(limit);
    if (!wake.take_permit() && !wake.cancelled()) elapsed_ += limit;
    if (after_pause) after_pause();
  }
  // For hooks that let a command take time while it runs.
  void advance(Ms d) { elapsed_ += d; }
  Ms elapsed() const { return elapsed_; }

  std::vector<Ms> pauses;
  std::function<void()> after_pause;

 private:
  Ms elapsed_{0};
};

class FakeRunner final : public collector::Runner {
 public:
  enum class Kind { Probe, Fast, Disk, Mount, Other };

  static Kind kind_of(std::string_view command) {
    if (command == collector::kProbeCommand) return Kind::Probe;
    if (command == script::sh_command(script::fast_script())) return Kind::Fast;
    if (command == script::sh_command(script::disk_script())) return Kind::Disk;
    // The mount script contains the path, so only its fixed beginning can be compared. If that
    // beginning changes, mount commands fall under Other and are answered with an error.
    if (command.starts_with("sh -c 'LC_ALL=C; export LC_ALL; if command -v timeout"))
      return Kind::Mount;
    return Kind::Other;
  }

  Answer run(std::string_view command, Ms timeout) override {
    // Held while the hook runs. A hook may call `count()` or `probes_of()` on the same thread,
    // which is why the mutex is recursive; another thread calling them waits until the hook
    // returns.
    std::lock_guard lock(mu_);
    // Logged before the answer, so a hook already sees its own command in the counts.
    commands.emplace_back(command);
    timeouts.push_back(timeout);
    const Kind k = kind_of(command);
    switch (k) {
      case Kind::Probe:
        return probe();
      case Kind::Fast:
        // Raised before the call, so hooks see the first round as 1.
        return fast(++fast_calls);
      case Kind::Disk:
        return disk();
      case Kind::Mount:
        return mount(std::string(command));
      case Kind::Other:
        break;
    }
    return std::unexpected(RunError{RunError::Kind::Failed, "unexpected command"});
  }
  std::optional<Blocked> blocked() override { return block.load(); }
  bool is_closed() override { return closed.load(); }

  std::size_t count(Kind k) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& c : commands) n += kind_of(c) == k;
    return n;
  }
  // The probes of the mount point `path` so far.
  std::size_t probes_of(const std::string& path) const {
    std::lock_guard lock(mu_);
    const std::string cmd = script::sh_command(script::mount_script(path));
    std::size_t n = 0;
    for (const auto& c : commands) n += c == cmd;
    return n;
  }

  std::function<Answer()> probe = [] { return Answer(kDebianProbe); };
  std::function<Answer(int)> fast = [](int n) { return Answer(fast_output(n)); };
  // One local root, with 25 % of its space and 10 % of its inodes in use. It is not a network
  // mount, so the default server gets no mount probes.
  std::function<Answer()> disk = [] {
    return Answer("@@mounts\n" + mountinfo_line(1, "/", "ext4") +
                  "@@df\nFilesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 1000 "
                  "250 750 25% /\n"
                  "@@dfi\n/dev/sda1 100 10 90 10% /\n");
  };
  std::function<Answer(const std::string&)> mount = [](const std::string&) {
    return Answer("4096 100 40 30 10 4\n@@rc=0\n");
  };
  // Atomic and outside the mutex, so a test can close the connection while a hook on another
  // thread is still blocked.
  std::atomic<bool> closed{false};
  std::atomic<std::optional<Blocked>> block{std::nullopt};

  // Each command has its time limit at the same index of `timeouts`.
  std::vector<std::string> commands;
  std::vector<Ms> timeouts;
  int fast_calls = 0;

 private:
  mutable std::recursive_mutex mu_;
};

}  // namespace orv_monitor::testing
