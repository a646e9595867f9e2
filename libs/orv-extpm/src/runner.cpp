/*
 * Runs a password manager's command-line tool as a child process and collects its output under one
 * deadline that a stop request can cut short. run and run_with_stdin lead to run_inner, which
 * verifies the program, builds a reduced environment, spawns, and lets Run move the pipe data
 * before collecting the exit. Timeout, stop or failure ends with the child's process group killed.
 * CliSpec remembers the file it verified, so a later run notices a change. The other functions
 * check identifiers, queries, versions and directories and read secrets.
 */
#include "orv_extpm/runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "orv_core/ascii.hpp"
#include "orv_core/spawn.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_extpm/tool_message.hpp"

#include "common.hpp"

namespace orv_extpm::runner {

// Percentage that scaled applies to each run's limit: 100 leaves it as given, 250 allows two and a
// half times as long, and a value beyond 32 bits counts as 100.
std::atomic<std::uint64_t> timeout_scale_percent{100};

namespace {

using Clock = std::chrono::steady_clock;
using Code = ExtPmError::Code;
using orv_core::UniqueFd;

constexpr std::string_view kTarget = "extpm";

// The variables a tool may see of our own environment, when they are set.
constexpr const char* kAllowed[] = {"PATH",    "HOME",         "USERPROFILE",
                                    "SystemRoot", "SYSTEMROOT", "APPDATA",
                                    "LOCALAPPDATA", "TEMP",     "TMP",
                                    "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                    "WAYLAND_DISPLAY", "LANG"};

std::int64_t ns_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Result of one stat: the stamp handed out by check_cli, plus device, inode and change time, which
// only CliSpec::verify compares.
struct Probe {
  CliStamp stamp;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t ctime_ns = 0;
};

// stat follows symbolic links, so the result describes the file that would run. A relative or
// empty path is refused.
std::expected<Probe, ExtPmError> probe(const std::filesystem::path& program) {
  const std::string& text = program.native();
  if (text.empty() || text.front() != '/') return std::unexpected(ExtPmError(Code::UnsafeCli));
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) {
    const bool gone = errno == ENOENT || errno == ENOTDIR;
    return std::unexpected(ExtPmError(gone ? Code::NoCli : Code::UnsafeCli));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(ExtPmError(Code::UnsafeCli));
  return Probe{CliStamp{static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim)}, st.st_dev,
               st.st_ino, ns_of(st.st_ctim)};
}

std::string label_of(const std::filesystem::path& program) {
  return orv_core::utf8::lossy(program.filename().native());
}

// A program refused because it changed since it was chosen. When the change
// also took away the right to run it, say so: choosing it again alone would
// not help.
ExtPmError changed_error(const std::filesystem::path& program) {
  if (::access(program.c_str(), X_OK) == 0) return ExtPmError(Code::UnsafeCli);
  const int err = errno;
  if (err != EACCES && err != EPERM) return ExtPmError(Code::UnsafeCli);
  return ExtPmError(Code::UnsafeCli).with_exit(types::ProgramExit{.start_error = err, .program = label_of(program)});
}

std::uint64_t millis(Clock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// "NAME=value" with its NUL, in a wiped buffer.
SecretBytes entry(std::string_view name, std::string_view value) {
  SecretBytes e;
  e.append(name);
  e.append(std::string_view("="));
  e.append(value);
  e.append(std::string_view("\0", 1));
  return e;
}

// Builds the variables in rising precedence: allowed ones from our own environment, the fixed
// setting, then the caller's pairs. set replaces an entry of the same name in place, so a caller's
// PATH takes over the inherited one and no name occurs twice.
std::vector<SecretBytes> environment_of(const Env& pairs) {
  std::vector<std::pair<std::string, SecretBytes>> vars;
  auto set = [&](std::string_view name, std::string_view value) {
    for (auto& [n, e] : vars) {
      if (n == name) {
        e = entry(name, value);
        return;
      }
    }
    vars.emplace_back(std::string(name), entry(name, value));
  };
  for (const char* name : kAllowed)
    if (const char* v = std::getenv(name)) set(name, v);
  set("BW_NOINTERACTION", "true");
  for (const auto& p : pairs) set(p.name, p.value.view());
  std::vector<SecretBytes> out;
  out.reserve(vars.size());
  for (auto& [n, e] : vars) out.push_back(std::move(e));
  return out;
}

// Writes without dying of SIGPIPE when the child closed its input: the signal
// is blocked on this thread for the write and a pending one taken back.
ssize_t write_quietly(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to take back, so it is noted first.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    const timespec zero{};
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The calls in between may change errno, and write_stdin decides by it whether to try again.
  errno = err;
  return n;
}

// The negative pid addresses the whole process group, so helpers the tool started in it die as
// well; this relies on the child leading a group numbered by its own pid. The wait then removes
// the zombie.
void kill_and_reap(pid_t pid) {
  // Not reaped yet, so the group id is still ours.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

enum class Outcome { Done, TimedOut, Stopped, Failed };

// Drives one started child. Call stream first, and wait_exit only after it returns Done. The pipes
// and the input are not owned and must outlive this object, and the take functions move the
// buffers out, so call each once.
class Run {
 public:
  Run(pid_t pid, orv_core::spawn::Pipes& pipes, const SecretBytes* input, Clock::time_point deadline,
      int stop_fd)
      : pid_(pid), pipes_(pipes), input_(input), deadline_(deadline), stop_fd_(stop_fd) {
    // With nothing to send, closing the pipe at once lets a tool that reads its input see the end
    // instead of waiting.
    if (input_ == nullptr || input_->empty()) pipes_.stdin_fd.reset();
  }

  // One poll loop serves all pipes, because draining one to its end first could leave the child
  // blocked on another that is full.
  Outcome stream() {
    char chunk[16384];
    for (;;) {
      const bool out_open = pipes_.stdout_fd.valid(), err_open = pipes_.stderr_fd.valid();
      if (!out_open && !err_open) {
        // The child's input goes once nothing more is read from it.
        pipes_.stdin_fd.reset();
        break;
      }
      // poll ignores an entry with a negative descriptor, so a closed pipe keeps its slot and the
      // indexes below stay fixed.
      pollfd fds[4] = {{pipes_.stdout_fd.get(), POLLIN, 0},
                       {pipes_.stderr_fd.get(), POLLIN, 0},
                       {pipes_.stdin_fd.get(), POLLOUT, 0},
                       {stop_fd_, POLLIN, 0}};
      const auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) return Outcome::TimedOut;
      const int n = ::poll(fds, 4, timeout_ms(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        failure_ = ExtPmError::failed("read");
        return Outcome::Failed;
      }
      // Checked before the pipes, so a stop request wins over output that arrived in the same
      // round.
      if (fds[3].revents != 0) return Outcome::Stopped;
      if (fds[0].revents != 0 && !read_stdout(chunk, sizeof chunk)) {
        orv_core::wiped::wipe(chunk, sizeof chunk);
        return Outcome::Failed;
      }
      if (fds[1].revents != 0) read_stderr(chunk);
      if (fds[2].revents != 0) write_stdin();
    }
    orv_core::wiped::wipe(chunk, sizeof chunk);
    return Outcome::Done;
  }

  // Waits for the exit under the same deadline: a pidfd where the kernel has
  // one, else short rounds.
  Outcome wait_exit() {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    for (;;) {
      int status = 0;
      // Asked before the clock is read, so a child that has already exited is Done even when the
      // deadline has passed.
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // At most one of the two is set: exit 3 puts 3 in code_, while death by SIGTERM leaves
        // code_ empty and puts 15 in signal_.
        if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
        // From here on the system may reuse the pid, so it must not be signalled any more.
        reaped_ = true;
        return Outcome::Done;
      }
      if (done < 0 && errno != EINTR) {
        failure_ = ExtPmError::failed("wait");
        return Outcome::Failed;
      }
      const auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) return Outcome::TimedOut;
      pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // With a pidfd the exit itself ends the poll. Without one, even 3 s left means waiting only
      // 10 ms before waitpid is asked again.
      const int ms = pidfd.valid() ? timeout_ms(left) : std::min(timeout_ms(left), 10);
      if (::poll(fds, 2, ms) > 0 && fds[1].revents != 0) return Outcome::Stopped;
    }
  }

  bool reaped() const { return reaped_; }
  std::optional<int> code() const { return code_; }
  std::optional<int> signal() const { return signal_; }
  const ExtPmError& failure() const { return failure_; }
  SecretBytes take_out() { return std::move(out_); }
  SecretBytes take_err() { return std::move(err_); }

 private:
  static int timeout_ms(Clock::duration left) {
    // Rounding down could give 0 and make the loop spin through the last millisecond, so one is
    // added: 0.4 ms waits 1 ms. Longer waits are cut to a minute, which fits an int, and the
    // callers loop until the real deadline.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }

  bool read_stdout(char* chunk, std::size_t size) {
    const ssize_t got = ::read(pipes_.stdout_fd.get(), chunk, size);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      out_.clear();
      failure_ = ExtPmError::failed("read");
      return false;
    }
    if (got == 0) {
      pipes_.stdout_fd.reset();
      return true;
    }
    const auto n = static_cast<std::size_t>(got);
    // Passing the limit fails the whole run, since a cut-off answer could be taken for a complete
    // one.
    if (out_.size() + n > kStdoutMax) {
      out_.clear();
      failure_ = ExtPmError::failed("outputTooLarge");
      return false;
    }
    out_.append(std::string_view(chunk, n));
    orv_core::wiped::wipe(chunk, n);
    return true;
  }

  // A chunk that does not fit is dropped, and reading goes on so the child
  // never stalls on a full pipe; a read error ends reading quietly.
  void read_stderr(char* chunk) {
    const ssize_t got = ::read(pipes_.stderr_fd.get(), chunk, 4096);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
      pipes_.stderr_fd.reset();
      return;
    }
    const auto n = static_cast<std::size_t>(got);
    // err_ never grows past kStderrMax. A smaller chunk after a dropped one may still fit, so the
    // text can have gaps.
    if (err_.size() + n <= kStderrMax) err_.append(std::string_view(chunk, n));
    orv_core::wiped::wipe(chunk, n);
  }

  // A failed write is ignored: the tool may not want its input.
  void write_stdin() {
    // The pipe may accept just a part: when 60 of 100 bytes were taken, written_ is 60 and the
    // next round offers the last 40.
    const std::size_t left = input_->size() - written_;
    const ssize_t n = write_quietly(pipes_.stdin_fd.get(), input_->data() + written_, left);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      pipes_.stdin_fd.reset();
      return;
    }
    written_ += static_cast<std::size_t>(n);
    if (written_ == input_->size()) pipes_.stdin_fd.reset();
  }

  pid_t pid_;
  orv_core::spawn::Pipes& pipes_;
  const SecretBytes* input_;
  std::size_t written_ = 0;
  Clock::time_point deadline_;
  int stop_fd_;
  SecretBytes out_;
  SecretBytes err_;
  std::optional<int> code_;
  std::optional<int> signal_;
  bool reaped_ = false;
  ExtPmError failure_{Code::Failed};
};

// What the tool said, without anything we handed it: the invocation's own
// environment values, the standard-input secret and the values of options
// written as "--name=value" (a two-step code goes there).
std::string said_by(std::string_view err, const Invocation& inv) {
  std::vector<std::string_view> secrets;
  for (const auto& pair : inv.env) secrets.push_back(pair.value.view());
  if (inv.stdin_secret != nullptr) secrets.push_back(inv.stdin_secret->view());
  for (const auto& arg : inv.args) {
    // Splits at the first equals sign, so "--code=12=3" yields "12=3" as the value to hide.
    const auto eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string::npos) secrets.push_back(std::string_view(arg).substr(eq + 1));
  }
  return tool_message::cleaned(err, secrets);
}

}  // namespace

// Seconds and nanoseconds are scaled apart to keep the products small. For 1.5 s at 250, secs_pct
// is 250, giving 2 s plus a rest of 500,000,000 ns; the nanoseconds add 1,250,000,000 ns, so the
// total is 3.75 s. A zero or negative limit gives zero.
std::chrono::nanoseconds scaled(std::chrono::nanoseconds limit) {
  std::uint64_t pct = timeout_scale_percent.load(std::memory_order_relaxed);
  // This bound keeps nanos * pct within 64 bits: below 10^9 times below 2^32 is under 4.3 * 10^18.
  if (pct > std::numeric_limits<std::uint32_t>::max()) pct = 100;
  // Exact on seconds and nanoseconds; saturates instead of wrapping.
  constexpr auto kMax = std::chrono::nanoseconds::max();
  if (limit.count() <= 0) return std::chrono::nanoseconds(0);
  const auto secs = static_cast<std::uint64_t>(limit.count() / 1'000'000'000);
  const auto nanos = static_cast<std::uint64_t>(limit.count() % 1'000'000'000);
  std::uint64_t secs_pct = 0;
  if (__builtin_mul_overflow(secs, pct, &secs_pct)) return kMax;
  const std::uint64_t rest_ns = (secs_pct % 100) * 1'000'000'000 / 100 + nanos * pct / 100;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(secs_pct / 100, std::uint64_t{1'000'000'000}, &total) ||
      __builtin_add_overflow(total, rest_ns, &total) ||
      total > static_cast<std::uint64_t>(kMax.count()))
    return kMax;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::expected<CliStamp, ExtPmError> check_cli(const std::filesystem::path& program) {
  auto p = probe(program);
  if (!p) return std::unexpected(p.error());
  return p->stamp;
}

CliSpec::CliSpec(std::filesystem::path program, std::optional<CliStamp> pinned)
    : program_(std::move(program)), pin_(pinned) {}

std::optional<CliStamp> CliSpec::pinned() const {
  std::lock_guard lock(mu_);
  return pin_;
}

// The first success records what it saw, and later calls must find the same stamp and identity. A
// pin given to the constructor is compared from the first call on, the identity only after one
// success. Comparing and recording happen under one lock, so two first calls cannot accept
// different files.
std::expected<void, ExtPmError> CliSpec::verify() const {
  auto p = probe(program_);
  if (!p) return std::unexpected(p.error());
  const Identity now{p->device, p->inode, p->ctime_ns};
  std::lock_guard lock(mu_);
  if ((pin_ && *pin_ != p->stamp) || (identity_ && *identity_ != now)) return std::unexpected(changed_error(program_));
  pin_ = p->stamp;
  identity_ = now;
  return {};
}

// Goes by the extension in any letter case: "Tool.CMD" has its dot at 4, and 8 - 4 - 1 = 3
// characters follow, so it matches. In ".bat" the dot comes first, which makes it a bare name
// without an extension.
bool CliSpec::is_cmd_script() const {
  const std::string file = program_.filename().native();
  if (file.empty() || file == "..") return false;
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0 || file.size() - dot - 1 != 3) return false;
  std::string ext = file.substr(dot + 1);
  for (auto& c : ext) c = common::ascii_lower(c);
  return ext == "bat" || ext == "cmd";
}

// Returns valid UTF-8 without trailing whitespace; leading whitespace stays. The five bytes "ab",
// 0xFF, space, newline become seven when 0xFF turns into a three-byte mark, and trimming leaves
// five.
SecretString RunOutput::stdout_text() const {
  const std::string_view raw = out.view();
  SecretBytes text;
  if (orv_core::utf8::is_valid(raw)) {
    text.append(raw);
  } else {
    for (std::size_t i = 0; i < raw.size();) {
      std::size_t len = 1;
      const char32_t c = orv_core::utf8::decode_at(raw, i, len);
      // A genuine replacement character in the output is three bytes long, so length 1 singles out
      // a byte that did not decode.
      if (c == U'\uFFFD' && len == 1) {
        text.append(std::string_view("\xEF\xBF\xBD"));
      } else {
        text.append(raw.substr(i, len));
      }
      i += len;
    }
  }
  std::size_t end = text.size();
  while (end > 0) {
    const char c = static_cast<char>(text.data()[end - 1]);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') break;
    --end;
  }
  text.truncate(end);
  return SecretString(std::move(text));
}

// Only the copy of the error text is lowered, so needles must be given in lower case; bytes
// outside ASCII compare exactly.
bool RunOutput::stderr_has(std::initializer_list<std::string_view> needles) const {
  SecretBytes lower(err.span());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    auto& c = lower.data()[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
  }
  const std::string_view hay = lower.view();
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return hay.find(n) != std::string_view::npos; });
}

// After the spawn, each return either follows a status collected by wait_exit or goes through
// kill_and_reap, so no zombie is left. A tool that exits with an error still returns a RunOutput.
std::expected<RunOutput, ExtPmError> run_inner(Invocation inv, std::stop_token stop) {
  if (auto ok = inv.spec.verify(); !ok) {
    orv_diag::warn(kTarget, "password manager CLI refused before start (path check)",
                   {{"error", ok.error().code_name()}});
    return std::unexpected(ok.error());
  }
  // Asked to stop while waiting for its turn: nothing to start.
  if (stop.stop_requested()) return std::unexpected(ExtPmError(Code::Cancelled));
  const auto started = Clock::now();
  const std::string program = label_of(inv.spec.program());

  std::vector<SecretBytes> env = environment_of(inv.env);
  std::vector<const char*> envp;
  envp.reserve(env.size());
  // These pointers lead into the buffers of env, so env must stay alive and unchanged until the
  // spawn has returned.
  for (const auto& e : env) envp.push_back(reinterpret_cast<const char*>(e.data()));
  std::vector<std::string> argv;
  argv.reserve(inv.args.size() + 1);
  argv.push_back(inv.spec.program().native());
  argv.insert(argv.end(), inv.args.begin(), inv.args.end());

  const bool with_input = inv.stdin_secret != nullptr;
  auto child = orv_core::spawn::spawn_pipes(inv.spec.program().native(), argv, envp,
                                            inv.cwd.native(), with_input);
  env.clear();
  // A two-step code may have been among the arguments.
  for (auto& a : argv) orv_core::wiped::wipe(a.data(), a.size());
  if (!child) {
    const int err = child.error().code;
    orv_diag::warn(kTarget, "password manager CLI could not start",
                   {{"program", program}, {"kind", child.error().text}});
    types::ProgramExit unstarted{std::nullopt, std::nullopt, err, program, {}};
    if (err == ENOENT) return std::unexpected(ExtPmError(Code::NoCli).with_exit(std::move(unstarted)));
    if (err == EACCES || err == EPERM)
      return std::unexpected(ExtPmError(Code::UnsafeCli).with_exit(std::move(unstarted)));
    return std::unexpected(ExtPmError::failed("spawn").with_exit(std::move(unstarted)));
  }
  const pid_t pid = child->pid;

  // A stop request wakes the poll loop through this descriptor.
  UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd) {
    kill_and_reap(pid);
    return std::unexpected(ExtPmError::failed("pipe"));
  }
  // If stop was requested before this point, the callback runs right here, so the request is not
  // lost. Being declared after stop_fd, it is destroyed first, and its destructor waits for a call
  // running on another thread, so the descriptor is still open when written.
  std::stop_callback on_stop(stop, [fd = stop_fd.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  });

  Run run(pid, *child, inv.stdin_secret, started + scaled(inv.time_limit), stop_fd.get());
  Outcome outcome = run.stream();
  if (outcome == Outcome::Done) outcome = run.wait_exit();
  const std::uint64_t took = millis(Clock::now() - started);

  switch (outcome) {
    case Outcome::Done: {
      RunOutput out{run.take_out(), run.take_err(), run.code(), run.signal(), program, {}};
      if (!out.ok()) out.said = said_by(out.err.view(), inv);
      orv_diag::debug(kTarget, "password manager CLI finished",
                      {{"program", program},
                       {"code", static_cast<std::int64_t>(out.code.value_or(-1))},
                       {"stderr_len", out.err.size()},
                       {"took_ms", took}});
      return out;
    }
    case Outcome::TimedOut:
      orv_diag::warn(kTarget, "password manager CLI timed out", {{"program", program}, {"took_ms", took}});
      kill_and_reap(pid);
      return std::unexpected(ExtPmError(Code::Timeout));
    case Outcome::Stopped:
      kill_and_reap(pid);
      return std::unexpected(ExtPmError(Code::Cancelled));
    case Outcome::Failed:
      break;
  }
  orv_diag::warn(kTarget, "password manager CLI output could not be read",
                 {{"program", program}, {"error", run.failure().reason()}, {"took_ms", took}});
  if (!run.reaped()) kill_and_reap(pid);
  return std::unexpected(run.failure());
}

std::expected<RunOutput, ExtPmError> run(const CliSpec& spec, const std::vector<std::string>& args,
                                         Env env, std::chrono::nanoseconds limit,
                                         const std::filesystem::path& cwd, std::stop_token stop) {
  return run_inner(Invocation{spec, args, std::move(env), nullptr, limit, cwd}, std::move(stop));
}

std::expected<RunOutput, ExtPmError> run_with_stdin(const CliSpec& spec,
                                                    const std::vector<std::string>& args, Env env,
                                                    std::chrono::nanoseconds limit,
                                                    const std::filesystem::path& cwd,
                                                    const SecretBytes& input, std::stop_token stop) {
  return run_inner(Invocation{spec, args, std::move(env), &input, limit, cwd}, std::move(stop));
}

// Accepts 1 to 128 ASCII letters, digits, dashes and underscores, with the ranges spelled out so
// the locale plays no part.
bool is_safe_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Lets through letters and numbers of any script and five plain characters, so signs that mean
// something to a command shell, such as &, % or a quote, are refused. A byte that does not decode
// becomes U+FFFD, a symbol, and is refused too. An empty query passes.
bool query_allowed_for_cmd(std::string_view query) {
  for (std::size_t i = 0; i < query.size();) {
    std::size_t len = 1;
    const char32_t c = orv_core::utf8::decode_at(query, i, len);
    i += len;
    if (c == U' ' || c == U'-' || c == U'.' || c == U'@' || c == U'_') continue;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) continue;
    const auto type = u_charType(cp);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

// The first differing number decides: "v1.12.3-rc1" against 1.9.0 parses to 1, 12, 3 and is enough
// because 12 > 9. Missing or unreadable parts count as 0, so "1.2" satisfies 1.2.0.
bool version_at_least(std::string_view version, std::uint32_t major, std::uint32_t minor,
                      std::uint32_t patch) {
  const std::string trimmed(orv_core::ascii::trim(version));
  version = trimmed;
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  // Cuts a pre-release or build suffix, so a release candidate ranks like its release.
  version = version.substr(0, version.find_first_of(" +-"));
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !version.empty(); ++i) {
    const auto dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec == std::errc() && end == part.data() + part.size()) parts[i] = v;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  const std::uint32_t want[3] = {major, minor, patch};
  for (int i = 0; i < 3; ++i)
    if (parts[i] != want[i]) return parts[i] > want[i];
  return true;
}

// A system clock set before 1970 gives 0, not a huge unsigned value.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<std::optional<SecretString>, types::DecodeError> de_secret(
    const orv_core::wiped::Value* value) {
  if (value == nullptr || value->is_null()) return std::optional<SecretString>();
  if (!value->is_string()) return std::unexpected(types::DecodeError{"invalid type, expected a string"});
  return std::optional<SecretString>(SecretString(std::string_view(value->text())));
}

// Succeeds only if dir ends up as a real directory owned by the effective user with mode 0700.
// Missing parents get default permissions; only the last level is made private.
std::expected<void, ExtPmError> ensure_private_dir(const std::filesystem::path& dir) {
  const auto fail = [] { return std::unexpected(ExtPmError::failed("dataDir")); };
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail();
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the directory fails the S_ISDIR
  // test.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail();
  // The wide mask also catches special bits: 02700, with set-group-ID inherited from the parent,
  // leads to the chmod.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail();
  return {};
}

}  // namespace orv_extpm::runner
