/*
 * Runs an external program as the byte stream of a connection, without a shell. spawn splits the
 * command into words, expands the placeholders in each, starts the program with one end of a
 * socket pair as its input and output, and returns a ProxyStream holding the other end. A watcher
 * thread for that command reads its error output, reaps it and records how it ended. Stream and
 * watcher share the locked StderrTail and an eventfd; stop() signals the eventfd and must join the
 * thread before closing it.
 */
#include "orv_ssh/proxy_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "text.hpp"

extern char** environ;

namespace orv_ssh::proxy_command {
namespace {

constexpr std::string_view kTarget = "orv_ssh::proxy_command";
constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kLogTail = 2048;
constexpr std::size_t kTextChars = 400;

// Resetting to -1 makes a second call harmless, which close_all in spawn relies on after some
// descriptors are already closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps a descriptor out of 0..2, so that the child's dup2 onto its standard
// streams never lands on itself (which would leave close-on-exec set).
int above_stdio(int fd) {
  if (fd > 2) return fd;
  // Takes the lowest free descriptor from 3 up. The old one is closed even if this fails, so
  // callers may use only the returned value, which is -1 on failure.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The flags record which placeholders occurred, so that spawn checks only the values that really
// reach the command line.
struct Expanded {
  std::string text;
  bool host = false, user = false, name = false;
};

// One pass, so inserted values are not expanded again. With host "db1" and port 22, "%h:%p"
// becomes "db1:22", and "%%h" becomes "%h".
Expanded expand_word(std::string_view word, const ProxyTarget& target) {
  Expanded out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // A percent sign at the very end stands for itself; this test also keeps word[i + 1] in range
    // below.
    if (word[i] != '%' || i + 1 == word.size()) {
      out.text += word[i];
      continue;
    }
    switch (word[i + 1]) {
      case 'h': out.text += target.host; out.host = true; break;
      case 'p': out.text += std::to_string(target.port); break;
      case 'r': out.text += target.user; out.user = true; break;
      case 'n': out.text += target.name; out.name = true; break;
      case '%': out.text += '%'; break;
      // An unknown pair such as "%x" is kept whole.
      default: out.text += word[i]; out.text += word[i + 1]; break;
    }
    ++i;
  }
  return out;
}

// A value that would be read as an option, or that holds control characters.
bool unsafe(std::string_view value) {
  if (!value.empty() && value.front() == '-') return true;
  for (std::size_t i = 0; i < value.size();) {
    if (text::is_control(text::next(value, i))) return true;
  }
  return false;
}

// Decoding comes first because the tail may begin in the middle of a character. Tabs and line
// feeds become spaces so that words on neighbouring lines stay apart.
std::string cleaned_tail(std::string_view bytes) {
  const std::string decoded = orv_core::utf8::lossy(bytes);
  std::string kept;
  for (std::size_t i = 0; i < decoded.size();) {
    const char32_t cp = text::next(decoded, i);
    if (cp == '\t' || cp == '\n') {
      kept += ' ';
    } else if (!text::is_control(cp)) {
      text::append_utf8(kept, cp);
    }
  }
  const std::string_view trimmed = orv_core::utf8::trim_white_space(kept);
  // Keep the last 400 characters.
  std::size_t chars = 0;
  // Walks back one code point at a time, stepping over continuation bytes, so the cut never splits
  // a character.
  std::size_t start = trimmed.size();
  while (start > 0) {
    std::size_t s = start - 1;
    while (s > 0 && (static_cast<unsigned char>(trimmed[s]) & 0xC0) == 0x80) --s;
    // Tested before start moves: with 401 characters, start stays on the second one.
    if (chars == kTextChars) break;
    ++chars;
    start = s;
  }
  return std::string(trimmed.substr(start));
}

// The thread's own copy of all it needs. watch closes pidfd and err_fd, while stop_fd is only
// borrowed from the ProxyStream, which keeps it open until the thread is joined.
struct WatchJob {
  pid_t pid;
  int pidfd;
  int err_fd;
  int stop_fd;
  std::chrono::steady_clock::time_point started;
  std::string program;
  std::shared_ptr<StderrTail> tail;
  records::AuditSource audit;
  audit_fields::AuditBase base;
};

// Reads one chunk into the tail; the descriptor is closed at the end of the
// stream or on an error. False when nothing more is to be had now.
bool read_some(int& fd, StderrTail& tail) {
  std::array<char, kReadChunk> buf;
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n > 0) {
    tail.append(std::span<const char>(buf.data(), static_cast<std::size_t>(n)));
    return true;
  }
  // An interrupted read counts as more to come, so the draining loop in watch tries again instead
  // of ending early.
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && errno == EAGAIN) return false;
  close_fd(fd);
  return false;
}

// The error-output reader and the exit watcher of one command.
void watch(WatchJob job) {
  bool stopped = false;
  std::optional<int> status;
  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    // The slots are positional: stop is always 0, the process descriptor is 1 when there is one,
    // and the error pipe takes the next free slot.
    fds[count++] = {job.stop_fd, POLLIN, 0};
    if (job.pidfd >= 0) fds[count++] = {job.pidfd, POLLIN, 0};
    const nfds_t err_slot = count;
    if (job.err_fd >= 0) fds[count++] = {job.err_fd, POLLIN, 0};
    // Without a process descriptor the child is looked at every 50 ms.
    const int rc = ::poll(fds.data(), count, job.pidfd >= 0 ? -1 : 50);
    if (rc < 0 && errno != EINTR) break;
    // One chunk per turn, so a program that writes without pause cannot hold off a stop. A hang-up
    // makes read return 0, which closes the pipe and takes it out of the next poll.
    if (job.err_fd >= 0 && (fds[err_slot].revents & (POLLIN | POLLHUP | POLLERR))) {
      read_some(job.err_fd, *job.tail);
    }
    if (fds[0].revents & POLLIN) {
      // The child has not been waited for yet, so its pid cannot have been reused. The group has
      // the same number because spawn puts the child into a group of its own.
      stopped = true;
      ::kill(-job.pid, SIGKILL);  // the whole process group
      ::kill(job.pid, SIGKILL);
      int st = 0;
      while (::waitpid(job.pid, &st, 0) < 0 && errno == EINTR) {
      }
      status = st;
      break;
    }
    // Without a process descriptor every turn checks for an exit, and WNOHANG lets waitpid return
    // 0 while the child still runs.
    const bool exited = job.pidfd >= 0 ? (count > 1 && (fds[1].revents & POLLIN)) : true;
    if (exited) {
      int st = 0;
      const pid_t got = ::waitpid(job.pid, &st, job.pidfd >= 0 ? 0 : WNOHANG);
      if (got == job.pid) {
        status = st;
        break;
      }
      if (got < 0 && errno != EINTR) break;  // cannot be waited for
    }
  }
  // What the program wrote last may still sit in the pipe.
  if (job.err_fd >= 0) {
    ::fcntl(job.err_fd, F_SETFL, O_NONBLOCK);
    // A descendant may still hold the write end open. In non-blocking mode an empty pipe then
    // gives EAGAIN and ends the loop instead of waiting for that process.
    while (job.err_fd >= 0 && read_some(job.err_fd, *job.tail)) {
    }
  }
  close_fd(job.err_fd);
  close_fd(job.pidfd);

  std::optional<int> exit_code;
  // With no status the exit code stays empty and is not treated as a failure. A program ended by
  // signal 15 from elsewhere reports 143; one that exited by itself just before a stop keeps its
  // own code.
  if (status) {
    if (WIFEXITED(*status)) {
      exit_code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
      // A program we stopped reports 1; one ended by another signal 128 + its number.
      exit_code = stopped ? 1 : 128 + WTERMSIG(*status);
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - job.started;
  const auto ms_count = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::uint64_t ms = ms_count < 0 ? 0 : static_cast<std::uint64_t>(ms_count);
  const bool failed = exit_code && *exit_code != 0;
  if (failed) {
    // The cut to the last 2048 bytes may fall inside a character, so the lossy decoding comes
    // after it.
    const std::string all = job.tail->bytes();
    const std::string last =
        orv_core::utf8::lossy(std::string_view(all).substr(all.size() > kLogTail ? all.size() - kLogTail : 0));
    orv_diag::warn(kTarget, "ProxyCommand ended with an error",
                   {{"program", job.program}, {"exit_code", *exit_code}, {"duration_ms", ms},
                    {"stderr", last}});
  } else {
    orv_diag::debug(kTarget, "ProxyCommand ended",
                    {{"program", job.program},
                     {"exit_code", exit_code ? std::to_string(*exit_code) : std::string("none")},
                     {"duration_ms", ms}});
  }
  orv_core::Json detail = orv_core::Json::object();
  detail["exitCode"] = exit_code ? orv_core::Json(*exit_code) : orv_core::Json(nullptr);
  detail["durationMs"] = ms;
  if (job.audit) {
    job.audit().log(failed ? orv_core::audit::Level::Warn : orv_core::audit::Level::Info,
                    "ssh.proxyCommand.exit", job.base.fields(std::move(detail)));
  }
}

}  // namespace

// The role of key depends on kind: for Syntax it is the message key returned by split_words, for
// UnsafeValue the name of the offending field.
std::string SpawnError::message() const {
  switch (kind) {
    case Kind::Empty: return orv_i18n::Msg("be.ssh.proxy.empty").render();
    case Kind::Syntax:
      return orv_i18n::Msg("be.ssh.proxy.syntax").arg("detail", orv_i18n::Msg(key).render()).render();
    case Kind::UnsafeValue:
      if (key == "host") return orv_i18n::Msg("be.ssh.proxy.unsafeHost").render();
      if (key == "user") return orv_i18n::Msg("be.ssh.proxy.unsafeUser").render();
      return orv_i18n::Msg("be.ssh.proxy.unsafeName").render();
    case Kind::Io:
      if (error == std::errc::no_such_file_or_directory) {
        return orv_i18n::Msg("be.ssh.proxy.notFound").render();
      }
      return orv_i18n::Msg("be.ssh.proxy.spawnFailed").arg("error", error).render();
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> split_words(std::string_view input) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all, so '' still yields an argument.
  bool started = false;
  std::size_t i = 0;
  // Appends the code point at i unchanged.
  auto take = [&](std::size_t& at) {
    const std::size_t from = at;
    text::next(input, at);
    word.append(input.substr(from, at - from));
  };
  while (i < input.size()) {
    std::size_t after = i;
    const char32_t cp = text::next(input, after);
    if (text::is_white_space(cp)) {
      if (started) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      word.clear();
      started = false;
      i = after;
    } else if (cp == '\\') {
      started = true;
      i = after;
      // Outside quotes a backslash takes the next code point literally, white space and quotes
      // included.
      if (i < input.size()) take(i);
    } else if (cp == '\'') {
      started = true;
      i = after;
      const std::size_t close = input.find('\'', i);
      if (close == std::string_view::npos) return std::unexpected("be.ssh.proxy.singleQuoteOpen");
      // Nothing is special between single quotes, so a backslash there is copied as it is.
      word.append(input.substr(i, close - i));
      i = close + 1;
    } else if (cp == '"') {
      started = true;
      i = after;
      for (;;) {
        if (i >= input.size()) return std::unexpected("be.ssh.proxy.doubleQuoteOpen");
        // Comparing single bytes works here because no byte of a multi-byte UTF-8 character equals
        // a quote or a backslash.
        const char c = input[i];
        if (c == '"') {
          ++i;
          break;
        }
        if (c == '\\') {
          if (i + 1 >= input.size()) return std::unexpected("be.ssh.proxy.doubleQuoteOpen");
          const char n = input[i + 1];
          // Inside double quotes a backslash disappears only before a quote or another backslash;
          // "a\n" keeps both the backslash and the n.
          if (n == '"' || n == '\\') {
            word += n;
            i += 2;
          } else {
            word += '\\';
            ++i;
            take(i);
          }
          continue;
        }
        take(i);
      }
    } else {
      started = true;
      take(i);
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

std::string expand(std::string_view word, const ProxyTarget& target) {
  return expand_word(word, target).text;
}

// Yields the program's base name and a shortened hash of the whole command, so the arguments
// themselves are not in the summary. "/usr/bin/nc -v" gives "nc"; a command that cannot be split
// leaves the name empty but still gets a hash.
AuditSummary audit_summary(std::string_view command) {
  AuditSummary out;
  if (auto words = split_words(command); words && !words->empty()) {
    const std::string& first = words->front();
    const std::size_t cut = first.find_last_of("/\\");
    out.program = cut == std::string::npos ? first : first.substr(cut + 1);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(command.data(), command.size(), digest.data(), &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  // The first 8 bytes of the SHA-256 digest make 16 hex digits, high half first.
  for (std::size_t k = 0; k < 8; ++k) {
    out.command_hash += kHex[digest[k] >> 4];
    out.command_hash += kHex[digest[k] & 0x0F];
  }
  return out;
}

std::string tail_text(std::string_view bytes) { return cleaned_tail(bytes); }

void StderrTail::append(std::span<const char> chunk) {
  std::lock_guard lock(mu_);
  buf_.append(chunk.data(), chunk.size());
  // The oldest bytes go first. The buffer exceeds its limit only while the lock is held, so
  // readers never see that.
  if (buf_.size() > kMaxBytes) buf_.erase(0, buf_.size() - kMaxBytes);
}

// Returns a copy, so the lock is not held while the caller works with the text.
std::string StderrTail::bytes() const {
  std::lock_guard lock(mu_);
  return buf_;
}

// The source is left with -1 descriptors and no thread, so its destructor does nothing. The
// running watcher is unaffected, as it works on its own WatchJob.
ProxyStream::ProxyStream(ProxyStream&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      tail_(std::move(other.tail_)),
      stop_fd_(std::exchange(other.stop_fd_, -1)),
      watcher_(std::move(other.watcher_)) {}

ProxyStream& ProxyStream::operator=(ProxyStream&& other) noexcept {
  if (this != &other) {
    // The old command must end first: assigning over a std::thread that is still joinable
    // terminates the process.
    stop();
    socket_ = std::exchange(other.socket_, -1);
    pid_ = std::exchange(other.pid_, -1);
    tail_ = std::move(other.tail_);
    stop_fd_ = std::exchange(other.stop_fd_, -1);
    watcher_ = std::move(other.watcher_);
  }
  return *this;
}

ProxyStream::~ProxyStream() { stop(); }

// Ownership passes to the caller; stop() no longer closes the socket afterwards.
int ProxyStream::take_socket() { return std::exchange(socket_, -1); }

// Blocks until the watcher has finished, which includes killing and reaping a program still
// running. A second call finds nothing left to do.
void ProxyStream::stop() noexcept {
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  }
  // The watcher polls stop_fd_, so the join must come before the close; otherwise the number could
  // be reused under it.
  if (watcher_.joinable()) watcher_.join();
  close_fd(stop_fd_);
  close_fd(socket_);
  pid_ = -1;
}

std::expected<ProxyStream, SpawnError> spawn(std::string_view command, const ProxyTarget& target,
                                             records::AuditSource audit,
                                             audit_fields::AuditBase base) {
  auto words = split_words(command);
  if (!words) return std::unexpected(SpawnError{SpawnError::Kind::Syntax, words.error(), {}});
  if (words->empty()) return std::unexpected(SpawnError{SpawnError::Kind::Empty, {}, {}});

  std::vector<std::string> args;
  bool uses_host = false, uses_user = false, uses_name = false;
  // Expansion follows splitting, so a user name with spaces or quotes stays inside one argument.
  for (const std::string& w : *words) {
    Expanded e = expand_word(w, target);
    uses_host |= e.host;
    uses_user |= e.user;
    uses_name |= e.name;
    args.push_back(std::move(e.text));
  }
  for (const auto& [used, value, field] : {std::tuple{uses_host, &target.host, "host"},
                                           std::tuple{uses_user, &target.user, "user"},
                                           std::tuple{uses_name, &target.name, "name"}}) {
    // A user name of "-x" is refused only if the command contains %r.
    if (used && unsafe(*value)) {
      return std::unexpected(SpawnError{SpawnError::Kind::UnsafeValue, field, {}});
    }
  }
  // Taken from the unexpanded command, so the same setting gives the same hash for every target.
  const AuditSummary summary = audit_summary(command);

  // Takes the error number as an argument because posix_spawnp returns its error instead of
  // setting errno.
  auto fail = [&](int err) {
    const std::error_code ec(err, std::generic_category());
    const std::string text = orv_i18n::param_text(ec);
    orv_diag::warn(kTarget, "ProxyCommand could not start",
                   {{"program", summary.program},
                    {"kind", orv_i18n::param_text(static_cast<std::errc>(err))},
                    {"error", text}});
    return std::unexpected(SpawnError{SpawnError::Kind::Io, {}, ec});
  };

  int sv[2] = {-1, -1};
  // One two-way socket serves as both input and output of the program. Close-on-exec keeps both
  // ends out of other children started meanwhile.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(errno);
  int err_pipe[2] = {-1, -1};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes may overwrite errno.
    const int e = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    return fail(e);
  }
  int ours = sv[0];
  int theirs = above_stdio(sv[1]);
  int err_read = err_pipe[0];
  int err_write = above_stdio(err_pipe[1]);
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  auto close_all = [&] {
    close_fd(ours);
    close_fd(theirs);
    close_fd(err_read);
    close_fd(err_write);
    close_fd(stop_fd);
  };
  if (theirs < 0 || err_write < 0 || stop_fd < 0) {
    const int e = errno;
    close_all();
    return fail(e);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so exactly streams 0 to 2 survive, and everything
  // from 3 up is closed after them.
  posix_spawn_file_actions_adddup2(&actions, theirs, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  // Zero makes the child leader of a new group numbered by its pid, which the group kill in watch
  // depends on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the signal mask are inherited across exec, so both are reset for the
  // program.
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged until posix_spawnp has returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to drop its copies of the child's ends, or it would never see end of stream on
  // the socket or the error pipe.
  close_fd(theirs);
  close_fd(err_write);
  if (rc != 0) {
    close_all();
    return fail(rc);
  }
  orv_diag::debug(kTarget, "ProxyCommand started",
                  {{"program", summary.program}, {"pid", static_cast<std::int64_t>(pid)}});

  ProxyStream stream;
  // From here the stream owns the descriptor, and its destructor cleans up.
  stream.socket_ = std::exchange(ours, -1);
  stream.pid_ = pid;
  stream.tail_ = std::make_shared<StderrTail>();
  stream.stop_fd_ = std::exchange(stop_fd, -1);

  orv_core::Json detail = orv_core::Json::object();
  detail["program"] = summary.program;
  detail["commandHash"] = summary.command_hash;
  // Logged before the watcher starts, so the start event precedes the exit event; audit and base
  // are moved into the job only afterwards.
  if (audit) audit().info("ssh.proxyCommand.start", base.fields(std::move(detail)));

  // A negative result is accepted: watch then falls back to checking the child at intervals.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  WatchJob job{pid,
               pidfd,
               std::exchange(err_read, -1),
               stream.stop_fd_,
               std::chrono::steady_clock::now(),
               summary.program,
               stream.tail_,
               std::move(audit),
               std::move(base)};
  stream.watcher_ = std::thread(watch, std::move(job));
  return stream;
}

}  // namespace orv_ssh::proxy_command
