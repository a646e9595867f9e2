/*
 * Keeps an OpenSSH master connection running and builds client commands that go through its
 * control socket. start launches the master and polls until it answers, so an object handed to a
 * caller has a master that has accepted a check. run_timed is independent of that class and
 * measures any argument list through a shell.
 */
#include "openssh_master.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace bench {

using namespace std::chrono_literals;

// process_ is declared last, so the paths and port its command line uses are already built. -S on
// the command line overrides the configuration's "ControlPath none".
OpenSshMaster::OpenSshMaster(const Target& target, const OpenSshSetup& setup, const std::filesystem::path& dir)
    : port_(std::to_string(target.port)),
      config_(setup.pinned_config),
      socket_(dir / "mux"),
      log_(dir / "master.log"),
      process_({"ssh", "-F", config_.string(), "-M", "-S", socket_.string(), "-N", "-p", port_, "127.0.0.1"}, &log_) {}

std::unique_ptr<OpenSshMaster> OpenSshMaster::start(const Target& target, const OpenSshSetup& setup,
                                                    const std::filesystem::path& dir) {
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<OpenSshMaster> master(new OpenSshMaster(target, setup, dir));
  const auto deadline = Clock::now() + 30s;
  // "-O check" exits with 0 once a master answers on the socket. Polling ends early if the master
  // process has exited, rather than running out the 30 seconds.
  while (run_process({"ssh", "-F", master->config_.string(), "-S", master->socket_.string(), "-O", "check", "127.0.0.1"})
             .status != 0) {
    if (Clock::now() > deadline || master->process_.exited()) {
      std::fprintf(stderr, "the OpenSSH master did not come up:\n%s\n", slurp(master->log_).c_str());
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }
  return master;
}

std::vector<std::string> OpenSshMaster::command(const std::string& command) const {
  return {"ssh", "-F", config_.string(), "-S", socket_.string(), "-p", port_, "127.0.0.1", command};
}

std::string OpenSshMaster::client_line() const {
  return "ssh -F " + config_.string() + " -S " + socket_.string() + " -p " + port_;
}

TimedOutput run_timed(const std::vector<std::string>& argv) {
  std::string line = "exec";
  for (const auto& a : argv) {
    line += " '";
    // A single quote cannot appear inside a quoted word, so it closes the word, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  TimedOutput result;
  const auto t0 = Clock::now();
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return result;
  // read(), not fread(): the first byte's time is taken when it arrives.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fileno(p), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.out.empty()) result.first_byte_ms = ms_since(t0);
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  // The raw wait status, not the exit code: exit code 3 reads as 768. pclose waits for the
  // process, so the total below includes its exit.
  result.status = pclose(p);
  result.ms = ms_since(t0);
  return result;
}

}  // namespace bench
