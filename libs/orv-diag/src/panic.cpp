/*
 * Records crashes that arrive in three ways: an exception leaving a guarded thread body,
 * std::terminate, and a fatal signal. The first two go through record(), which hands name, message
 * and backtrace to core::Diag. The signal path must not allocate, so it works from a SignalContext
 * that refresh_context() filled beforehand and writes with raw system calls into static buffers.
 * install_panic_hook() connects all of this; before it runs, record() does nothing and
 * guard_thread() only prints to stderr. t_in_hook and g_terminating keep one crash from being
 * recorded twice.
 */
#include "orv_diag/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "orv_core/civil.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/crash.hpp"
#include "orv_diag/line.hpp"
#include "orv_diag/redact.hpp"
#include "orv_diag/setup.hpp"
#include "panic_hook.hpp"

namespace orv_diag {

namespace {

constexpr std::string_view kUnknownLocation = "<unknown>";
constexpr std::string_view kNonString = "<non-string panic payload>";
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Includes the terminating zero, so a thread name keeps at most 63 bytes.
constexpr std::size_t kNameBytes = 64;
// Linux allows 16 bytes for a thread name including the zero, and pthread_setname_np rejects
// longer names instead of cutting them.
constexpr std::size_t kSystemNameBytes = 15;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr int kMaxFrames = 128;

// Both are read by the signal handler, so they live in static TLS, which
// needs no allocation on first access.
[[gnu::tls_model("initial-exec")]] thread_local bool t_in_hook = false;
[[gnu::tls_model("initial-exec")]] thread_local char t_name[kNameBytes] = {};

// What the hooks record into; set once and kept for the whole process.
struct Hook {
  std::shared_ptr<core::Diag> diag;
  std::terminate_handler previous = nullptr;
};

Hook& hook() {
  static Hook* h = new Hook;  // never destroyed: a crash may come during exit
  return *h;
}

std::atomic<core::Diag*> g_diag{nullptr};
// Set once the terminate hook has recorded; the abort() that follows must not
// record the same crash again as a signal.
std::atomic<bool> g_terminating{false};

// Length of the longest prefix within `max` bytes that does not split a UTF-8 character. For "aé"
// (3 bytes) and max 2, text[2] is a continuation byte, so n steps back to 1 and only "a" is kept.
std::size_t utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

pid_t this_tid() { return ::gettid(); }

// ---- Exceptions ------------------------------------------------------------

std::string describe(std::exception_ptr e) {
  // std::rethrow_exception must not be given a null pointer. Terminate without an exception
  // happens, for example, when a joinable std::thread is destroyed.
  if (!e) return "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string(kNonString);
  } catch (...) {
    return std::string(kNonString);
  }
}

// "binary(mangled+0x1f) [0x55d0c8a1b2c3]" with the symbol demangled.
std::string demangle_frame(std::string_view frame) {
  const std::size_t open = frame.find('(');
  const std::size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // A frame without a symbol name, such as "binary(+0x1f)", has the plus right after the
  // parenthesis and is returned unchanged.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(frame);
  }
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // A name that does not demangle, such as that of a plain C function, leaves the frame as it was.
  if (status != 0 || plain == nullptr) return std::string(frame);
  std::string out = fmt::format("{}{}{}", frame.substr(0, open + 1), plain, frame.substr(plus));
  std::free(plain);
  return out;
}

// Lists at most kMaxFrames frames, innermost first, one per line. If backtrace_symbols cannot
// allocate, the raw addresses are printed instead.
std::string capture_backtrace() {
  std::array<void*, kMaxFrames> frames{};
  const int n = ::backtrace(frames.data(), kMaxFrames);
  char** symbols = ::backtrace_symbols(frames.data(), n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    const std::string frame =
        symbols != nullptr ? demangle_frame(symbols[i]) : fmt::format("{}", fmt::ptr(frames[static_cast<std::size_t>(i)]));
    out += fmt::format("{:>4}: {}", i, frame);
  }
  // The strings share one block with the pointer array, so this single free releases them too.
  std::free(symbols);
  return out;
}

// Records one panic of this thread, unless it happened while this thread was
// already recording one.
void record(std::string_view location, const std::string& message) {
  core::Diag* diag = g_diag.load(std::memory_order_acquire);
  // The signal handler tests t_in_hook as well: a fault during the recording skips the signal
  // report and goes straight to the default action.
  if (diag == nullptr || t_in_hook) return;
  t_in_hook = true;
  try {
    diag->record_panic(current_thread_name(), location, message, capture_backtrace());
  } catch (...) {
    // A failure inside the recording ends the recording, not the hook.
  }
  t_in_hook = false;
}

[[noreturn]] void on_terminate() {
  try {
    record(kUnknownLocation, describe(std::current_exception()));
  } catch (...) {
  }
  // Set before the previous handler runs, because that handler may call abort() itself and the
  // SIGABRT would reach on_fatal_signal.
  g_terminating.store(true);
  if (const auto previous = hook().previous) previous();
  // Reached when there was no previous handler or it returned; a terminate handler must not
  // return.
  std::abort();
}

// ---- Signal reports ----------------------------------------------------------

// A fixed-size text, filled ahead of time for the signal handler.
template <std::size_t N>
struct FixedText {
  char data[N] = {};
  std::size_t len = 0;

  // Accepts at most N - 1 bytes, leaving room for the zero. A longer text leaves the field empty
  // rather than cut, since a cut path would name another file.
  bool assign(std::string_view s) {
    if (s.size() >= N) {
      len = 0;
      data[0] = '\0';
      return false;
    }
    std::memcpy(data, s.data(), s.size());
    len = s.size();
    data[len] = '\0';
    return true;
  }
  std::string_view view() const { return {data, len}; }
};

// Everything a signal report needs that cannot be found safely inside a
// signal handler.
struct SignalContext {
  FixedText<4096> dir;       // crash folder
  FixedText<4096> log_file;  // current log file; empty while none is attached
  FixedText<64> run_id;
  FixedText<kNameBytes + 1> helper_suffix;  // "-updater", or empty
  FixedText<2048> header;                    // the "version:" to "process:" lines
  std::int32_t utc_offset_s = 0;
  bool marker = false;
  bool echo = false;
};

// Two slots, so that a handler never reads the one being filled.
SignalContext g_slots[2];
// Null until the first refresh_context(); write_signal_report() then returns without writing. The
// release store pairs with the handler's acquire load, so a handler that sees the pointer also
// sees the filled slot.
std::atomic<const SignalContext*> g_context{nullptr};
std::mutex g_context_mutex;
std::size_t g_next_slot = 0;

// Fills the slot that is not published, then publishes it and flips the index (0, 1, 0 and so on).
// The mutex keeps two refreshes from filling the same slot.
void refresh_context(const core::Diag& diag) {
  std::lock_guard lock(g_context_mutex);
  SignalContext& c = g_slots[g_next_slot];
  const auto attached = diag.dir();
  const auto helper = diag.helper();
  const BuildId id = build();
  std::string header = fmt::format("version: {}\nbuild: {} {} {}\nos: {} {}\n", program_version(),
                                   id.commit, id.time, id.channel, target_os(), target_arch());
  if (helper) header += fmt::format("process: {}\n", *helper);
  // Without an attached folder the report goes to the temporary fallback folder and no log file is
  // set. The log is named after the helper, as in "updater.log", or "diag.log" without one.
  const bool fits = c.dir.assign(attached.value_or(temp_fallback_dir()).native()) &&
                    c.log_file.assign(attached ? (*attached / (helper.value_or("diag") + ".log")).native()
                                               : std::string()) &&
                    c.run_id.assign(diag.run_id()) &&
                    c.helper_suffix.assign(helper ? "-" + *helper : std::string()) &&
                    c.header.assign(header);
  // The chain above stops at the first text that does not fit, so later fields may be stale. An
  // empty dir makes write_signal_report() skip the crash file and the marker.
  if (!fits) c.dir.assign("");  // no signal report rather than a wrong one
  // Looked up here because local time conversion is not async-signal-safe. A signal report uses
  // the offset of the latest refresh, even if the zone has changed since.
  c.utc_offset_s = core::local_now().utc_offset_s;
  c.marker = !helper.has_value();
  c.echo = diag.echoes_stderr();
  g_context.store(&c, std::memory_order_release);
  g_next_slot ^= 1;
}

// Appends to a caller's buffer without allocating; what does not fit is cut.
class Out {
 public:
  // One byte is held back for the zero, so `cap` must be at least 1. The buffer is not touched
  // until the first put() or clear(), which matters to c_str() on a reused buffer.
  Out(char* data, std::size_t cap) : data_(data), cap_(cap - 1) {}

  Out& put(std::string_view s) {
    const std::size_t n = std::min(s.size(), cap_ - len_);
    std::memcpy(data_ + len_, s.data(), n);
    len_ += n;
    data_[len_] = '\0';
    return *this;
  }
  Out& num(std::uint64_t v, int width = 0) {
    // Enough for the largest 64-bit value, which has 20 digits. Digits are collected lowest first
    // and put out in reverse; num(7, 3) adds two zeros and gives "007".
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) put("0");
    while (n > 0) put(std::string_view(&digits[--n], 1));
    return *this;
  }
  // Prints every nibble, leading zeros included, highest first. With 8-byte pointers the first
  // shift is 60 and 0x1f becomes 0x000000000000001f.
  Out& hex(std::uintptr_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[2 + 2 * sizeof v];
    text[0] = '0';
    text[1] = 'x';
    for (std::size_t i = 0; i < 2 * sizeof v; ++i) {
      text[2 + i] = kDigits[(v >> (4 * (2 * sizeof v - 1 - i))) & 0xF];
    }
    return put(std::string_view(text, sizeof text));
  }
  void clear() {
    len_ = 0;
    data_[0] = '\0';
  }
  std::string_view view() const { return {data_, len_}; }
  const char* c_str() const { return data_; }

 private:
  char* data_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second, milli;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero, so a negative inexact quotient is moved down by one: -1 /
  // 86'400'000 gives 0 and becomes -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Calendar fields of a local time in milliseconds, by integer arithmetic only.
Civil civil_at(std::int64_t local_ms) {
  const std::int64_t days = floor_div(local_ms, 86'400'000);
  // Never negative, thanks to the floored day. For local_ms = -1, days is -1 and in_day is
  // 86'399'999, which is 23:59:59.999 on the day before the epoch.
  const std::int64_t in_day = local_ms - days * 86'400'000;
  const auto date = orv_core::civil_from_days(days);
  return Civil{date.year,
               date.month,
               date.day,
               static_cast<unsigned>(in_day / 3'600'000),
               static_cast<unsigned>(in_day / 60'000 % 60),
               static_cast<unsigned>(in_day / 1000 % 60),
               static_cast<unsigned>(in_day % 1000)};
}

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Continues after partial writes and retries when a signal interrupts the call. A write that
// returns 0 counts as failure, so the loop cannot spin without progress.
bool write_all_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Picks the name in the same order as current_thread_name(), but without building a std::string.
// On Linux the main thread is the one whose thread id equals the process id.
void thread_name_into(Out& out) {
  if (::getpid() == this_tid()) {
    out.put("main");
  } else if (t_name[0] != '\0') {
    out.put(t_name);
  } else {
    char comm[kSystemNameBytes + 2] = {};
    if (::prctl(PR_GET_NAME, comm) == 0 && comm[0] != '\0') {
      out.put(comm);
    } else {
      out.put("<unnamed>");
    }
  }
}

// A crashing thread never returns to its code, so one set of buffers serves;
// only one thread at a time gets here.
char g_stamp[64];
// The longest message, a signal name plus a 64-bit address, takes 50 bytes.
char g_message[128];
char g_thread[kNameBytes + 16];
char g_path[4096 + 160];
char g_name[160];
// Used in turn for the report, the marker's content, the marker's path and the log line; each use
// must be finished before the next begins.
char g_text[4096 + 512];
void* g_frames[64];

// Writes the report, the marker and the log line of a fatal signal with
// async-signal-safe calls only.
void write_signal_report(int sig, const siginfo_t* info) {
  const SignalContext* c = g_context.load(std::memory_order_acquire);
  if (c == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t unix_ms = std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
  const Civil t = civil_at(unix_ms + std::int64_t{c->utc_offset_s} * 1000);

  Out stamp(g_stamp, sizeof g_stamp);
  // The sign is printed separately, so the minutes are taken from the absolute value: -12600
  // seconds gives 210 minutes and "-03:30".
  const std::int32_t offset_min = (c->utc_offset_s < 0 ? -c->utc_offset_s : c->utc_offset_s) / 60;
  stamp.num(static_cast<std::uint64_t>(t.year), 4).put("-").num(t.month, 2).put("-").num(t.day, 2);
  stamp.put(" ").num(t.hour, 2).put(":").num(t.minute, 2).put(":").num(t.second, 2).put(".");
  stamp.num(t.milli, 3).put(c->utc_offset_s < 0 ? "-" : "+");
  stamp.num(static_cast<std::uint64_t>(offset_min / 60), 2).put(":").num(static_cast<std::uint64_t>(offset_min % 60), 2);

  Out message(g_message, sizeof g_message);
  message.put("fatal signal ").put(signal_name(sig));
  // An abort has no faulting address to show.
  if (sig != SIGABRT && info != nullptr) message.put(" at address ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr));

  Out thread(g_thread, sizeof g_thread);
  thread_name_into(thread);

  Out name(g_name, sizeof g_name);
  bool written = false;
  struct stat st {};
  if (c->dir.len > 0) {
    (void)::mkdir(c->dir.data, 0700);
    // lstat does not follow links, so a symbolic link in place of the folder is refused, as is a
    // folder owned by another user. This check also covers a failed mkdir, whose result is ignored
    // because the folder usually exists.
    if (::lstat(c->dir.data, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      const int frames = ::backtrace(g_frames, static_cast<int>(std::size(g_frames)));
      // O_EXCL never overwrites an existing report; a taken name moves on to the next suffix, so a
      // second crash in the same second ends in "-1.txt". Any other failure to open or write also
      // tries the next name, until the suffixes run out.
      for (int n = 0; n <= crash::kMaxNameSuffix && !written; ++n) {
        name.clear();
        name.put("crash-").num(static_cast<std::uint64_t>(t.year), 4).num(t.month, 2).num(t.day, 2);
        name.put("-").num(t.hour, 2).num(t.minute, 2).num(t.second, 2).put(c->helper_suffix.view());
        if (n > 0) name.put("-").num(static_cast<std::uint64_t>(n));
        name.put(".txt");
        Out path(g_path, sizeof g_path);
        path.put(c->dir.view()).put("/").put(name.view());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        Out text(g_text, sizeof g_text);
        text.put("Varnhelm crash report\ntime: ").put(stamp.view()).put("\n").put(c->header.view());
        text.put("thread: ").put(thread.view()).put("\nlocation: ").put(kUnknownLocation);
        text.put("\nmessage: ").put(message.view()).put("\n\nbacktrace:\n");
        bool ok = write_all_raw(fd, text.view());
        // Writes straight to the descriptor, whereas backtrace_symbols would allocate. It returns
        // no status, so a failure in here goes unnoticed.
        if (ok && frames > 0) ::backtrace_symbols_fd(g_frames, frames, fd);
        if (ok && frames <= 0) ok = write_all_raw(fd, "\n");
        ok = ok && ::fsync(fd) == 0;
        // close() comes first in the condition so that the descriptor is closed even when an
        // earlier step failed.
        written = ::close(fd) == 0 && ok;
      }
    }
  }
  if (!written) name.clear();

  // Written only once the report is complete, since it names that file. The content is synced
  // under a ".partial" name and then renamed, so a reader finds the old marker or the whole new
  // one.
  if (written && c->marker) {
    Out tmp(g_path, sizeof g_path);
    tmp.put(c->dir.view()).put("/").put(crash::kMarkerFile).put(".partial");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Out text(g_text, sizeof g_text);
      text.put(c->run_id.view()).put("\n").put(name.view()).put("\n");
      const bool ok = write_all_raw(fd, text.view()) && ::fsync(fd) == 0;
      if (::close(fd) == 0 && ok) {
        // g_text is free again because its content has been written, while g_path still holds the
        // temporary path that rename needs.
        Out marker(g_text, sizeof g_text);
        marker.put(c->dir.view()).put("/").put(crash::kMarkerFile);
        (void)::rename(tmp.c_str(), marker.c_str());
      }
    }
  }

  Out line(g_text, sizeof g_text);
  line.put(stamp.view()).put(" ERROR [panic] thread '").put(thread.view()).put("' panicked at ");
  line.put(kUnknownLocation).put(": ").put(message.view()).put(" crash_file=");
  line.put(written ? name.view() : std::string_view("\"\"")).put("\n");
  if (c->log_file.len > 0) {
    // No O_CREAT: a log file that has been removed is not created again here.
    const int fd = ::open(c->log_file.data, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      if (write_all_raw(fd, line.view())) (void)::fsync(fd);
      (void)::close(fd);
    }
  }
  if (c->echo) (void)write_all_raw(STDERR_FILENO, line.view());
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // Thread id of the first thread to enter with a report to write; it is never reset.
  static std::atomic<pid_t> owner{0};
  const int saved_errno = errno;
  const pid_t self = this_tid();
  const bool skip = t_in_hook || (sig == SIGABRT && g_terminating.load());
  if (!skip) {
    pid_t expected = 0;
    // On failure `expected` receives the owner's id. If that is this very thread, a second fatal
    // signal interrupted its own report, and it falls through to the default action instead of
    // waiting for itself.
    if (owner.compare_exchange_strong(expected, self)) {
      write_signal_report(sig, info);
    } else if (expected != self) {
      for (;;) ::pause();  // another thread reports; the process ends with it
    }
  }
  // The default action has to be restored before raise(), or the signal would enter this handler
  // again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  // Blocked while the handler runs, so delivered with the default action as
  // soon as it returns (a fault that recurs then meets the default too).
  (void)::raise(sig);
}

// ---- Alternate signal stacks -----------------------------------------------------

std::size_t alt_stack_bytes() {
  // SIGSTKSZ need not be a compile-time constant in glibc, so the larger size is chosen at run
  // time.
  return std::max<std::size_t>(kAltStackBytes, static_cast<std::size_t>(SIGSTKSZ));
}

// Gives the calling thread an alternate signal stack unless it has one; the
// stack it mapped, or null.
void* push_alt_stack() {
  stack_t current{};
  // Without SS_DISABLE the thread already has a stack set up elsewhere. Null is returned for it,
  // so pop_alt_stack() leaves it alone. The separate stack is what lets the handler run after a
  // stack overflow.
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return nullptr;
  const std::size_t size = alt_stack_bytes();
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(mem, size);
    return nullptr;
  }
  return mem;
}

void pop_alt_stack(void* mem) {
  if (mem == nullptr) return;
  // Disabled before unmapping, so that a signal in between does not run on memory that is gone.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&off, nullptr);
  ::munmap(mem, alt_stack_bytes());
}

// The thread's name and alternate stack for the time guard_thread runs.
class ThreadSetup {
 public:
  explicit ThreadSetup(std::string_view name) {
    // Saved so that a nested guard_thread() on the same thread gives the outer name back when it
    // ends.
    std::memcpy(previous_, t_name, sizeof previous_);
    const std::size_t n = utf8_prefix(name, kNameBytes - 1);
    std::memcpy(t_name, name.data(), n);
    t_name[n] = '\0';
    const std::string system(name.substr(0, utf8_prefix(name, kSystemNameBytes)));
    (void)::pthread_setname_np(::pthread_self(), system.c_str());
    stack_ = push_alt_stack();
  }
  ~ThreadSetup() {
    pop_alt_stack(stack_);
    std::memcpy(t_name, previous_, sizeof previous_);
  }
  ThreadSetup(const ThreadSetup&) = delete;
  ThreadSetup& operator=(const ThreadSetup&) = delete;

 private:
  char previous_[kNameBytes];
  void* stack_ = nullptr;
};

}  // namespace

bool guard_thread(std::string_view name, const std::function<void()>& body) {
  // Built outside the try block so that the name is still in place when the handlers below record
  // the failure.
  ThreadSetup setup(name);
  try {
    body();
    return true;
  } catch (abi::__forced_unwind&) {
    // Has to precede the catch-all: glibc ends the process when a cancellation's unwinding is
    // swallowed.
    throw;  // thread cancellation must unwind on
  } catch (...) {
    // Recording and printing may themselves throw, for lack of memory for instance; the caller
    // still gets false.
    try {
      const std::string message = describe(std::current_exception());
      record(kUnknownLocation, message);
      const std::string shown = fmt::format("thread '{}' panicked at {}:\n{}\n", current_thread_name(),
                                            kUnknownLocation, redact::secrets(message));
      (void)write_all_raw(STDERR_FILENO, shown);
    } catch (...) {
    }
    return false;
  }
}

std::string current_thread_name() {
  if (::getpid() == this_tid()) return "main";
  if (t_name[0] != '\0') return t_name;
  char system[kSystemNameBytes + 2] = {};
  if (::pthread_getname_np(::pthread_self(), system, sizeof system) == 0 && system[0] != '\0') return system;
  return "<unnamed>";
}

namespace detail {

void install_panic_hook(std::shared_ptr<core::Diag> diag) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Hook& h = hook();
    h.diag = std::move(diag);
    void* probe[1];
    (void)::backtrace(probe, 1);  // loads the unwinder now rather than inside a handler
    // The raw pointer stays valid because h.diag shares ownership and the Hook is never destroyed.
    g_diag.store(h.diag.get(), std::memory_order_release);
    // Must precede the sigaction calls, so that the first signal handled already finds a context.
    refresh_context(*h.diag);
    h.previous = std::set_terminate(on_terminate);
    (void)push_alt_stack();  // the installing thread's, kept for good
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK selects the alternate stack in threads that have one; SA_SIGINFO supplies the
    // fault address.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kFatalSignals) (void)::sigaction(sig, &sa, nullptr);
  });
}

void crash_context_changed(const core::Diag& diag) {
  // Before installation g_diag is null and matches no object, so early changes are ignored;
  // install_panic_hook() takes the current values itself.
  if (&diag == g_diag.load(std::memory_order_acquire)) refresh_context(diag);
}

}  // namespace detail

}  // namespace orv_diag
