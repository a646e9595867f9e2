// One program in a pseudo-terminal of its own, and nothing more: the start
// request is checked, the program runs as the leader of a new session with
// the terminal as its controlling one, with exactly the given environment and
// start folder; its output is read into a bounded queue (flow.hpp); input,
// resize, polling for the exit and ending the whole session are offered here.
// No sessions, windows, events or text decoding.
//
// Every operation may be called from any thread; each takes only the lock of
// the part it touches (controlling side, writer, child), never two at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_pty/flow.hpp"

namespace orv_pty {

struct Launch {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // after the program
  std::filesystem::path cwd;      // absolute, an existing folder
  std::map<std::string, std::string> env;  // the child's complete environment
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct PtyError {
  enum class Kind : std::uint8_t { ProgramNotAbsolute, BadStartFolder, Spawn, Io };
  Kind kind;
  std::string text;  // the cause's text; empty for the first two

  std::string display() const;
};

// A code of 128 + n for a program ended by signal n; no code only when the
// program could not be waited for.
struct PtyExit {
  std::optional<std::uint32_t> code;
};

// How long kill_tree gives the session after SIGHUP before SIGKILL, and how
// long it then waits to reap the program before leaving that to a background
// thread.
inline constexpr std::chrono::seconds kHangupGrace{2};
inline constexpr std::chrono::seconds kReapLimit{2};

class Pty {
  struct Private {};

 public:
  static std::expected<std::pair<std::unique_ptr<Pty>, flow::Receiver>, PtyError> spawn(
      Launch launch);

  Pty(Private, pid_t pid, int master, int writer);
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // Ends the session when anything of it may still run.
  ~Pty();

  std::optional<std::uint32_t> pid() const { return static_cast<std::uint32_t>(pid_); }

  // The whole block, in order; Io "closed" once the tree was ended.
  std::expected<void, PtyError> write(std::string_view bytes);
  // As much of the block as the terminal takes without waiting (its first
  // bytes, possibly none); errors as for write.
  std::expected<std::size_t, PtyError> try_write(std::string_view bytes);
  // 0 becomes 1.
  std::expected<void, PtyError> resize(std::uint16_t cols, std::uint16_t rows);
  // The exit when the program has ended. Does not reap: the program's id
  // stays reserved until kill_tree, so that no other process is signalled.
  std::optional<PtyExit> try_wait();
  // SIGHUP to every process of the session, up to kHangupGrace for the
  // program to end, then SIGKILL to whatever of the session is left; reaps
  // the program and releases the writer. Blocks at most about
  // kHangupGrace + kReapLimit.
  PtyExit kill_tree();

 private:
  std::optional<PtyExit> peek_locked();

  const pid_t pid_;
  std::mutex master_mu_;
  int master_;
  std::mutex writer_mu_;
  int writer_;  // -1 once released
  std::atomic<bool> writer_closed_{false};
  std::mutex child_mu_;
  std::optional<PtyExit> exit_;  // seen (not necessarily reaped)
  bool reaped_ = false;
};

// Signals every process whose session id is `sid` (the caller excluded) and
// the process group `sid`.
void signal_session(pid_t sid, int signal);

}  // namespace orv_pty
