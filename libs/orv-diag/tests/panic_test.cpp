// Crash reports, the crash marker and the hooks. The hooks are process-wide,
// so every scenario that installs them crashes (or panics) in a forked child
// and the parent reads what it left behind.
#include "orv_diag/panic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "orv_diag/core.hpp"
#include "orv_diag/crash.hpp"
#include "orv_diag/setup.hpp"
#include "test_util.hpp"

namespace orv_diag {
namespace {

using test_util::read_file;
using test_util::read_lines;
using test_util::TempDir;
using test_util::write_file;

// Lists report names in a folder. With the error code overload a missing folder gives an empty
// list instead of an exception. The prefix test leaves out diag.log and last-crash.marker, and
// sorting is needed because directory order is unspecified.
std::vector<std::string> crash_reports(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("crash-")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
std::size_t count_containing(const std::vector<std::string>& lines, std::string_view part) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// Runs `body` in a forked child with standard error in `err` and no core
// dump; its wait status, or -1 when it ran past the limit.
int run_child(const std::function<void()>& body, const std::filesystem::path& err) {
  // The child works on a copy of memory, so a failed expectation in it wouldn't reach the parent's
  // test result. Bodies therefore report through their exit code or the signal that ends them, and
  // through files.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Redirected before the body runs, so that anything the hooks print lands in the file. An
    // existing file is emptied, so a second run in the same test starts afresh.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    body();
    // Skips exit handlers and static destructors, which belong to the test program in the parent.
    // Code 0 means the body returned normally; the bodies use other codes for their own failures.
    std::_Exit(0);
  }
  int status = 0;
  // A minute, for a sanitiser build on a busy machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    // With WNOHANG the call returns 0 while the child is still running, so a child that hangs
    // can't block the test.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The killed child has been collected by now. Its status is dropped so that a timeout can't pass
  // for a SIGKILL from elsewhere.
  return -1;
}

// The -1 from a timeout isn't a wait status and is ruled out before the macros decode it.
bool killed_by(int status, int sig) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// The main program's start as far as the log goes.
void start_main(const std::filesystem::path& runtime, const std::filesystem::path& folder) {
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("VARNHELM_LOG");
  init_early();
  // These build values come back in the "build:" line that the hook tests look for.
  set_build({"abc1234", "2025-03-07T05:05:09Z", "stable"});
  // An exit with 3 differs from both the signals and the zero status the callers expect, so a
  // failed attach fails the test.
  if (!attach_dir(folder)) std::_Exit(3);
}

// Being volatile, the limit must be read on each call, so the compiler can't work out how the
// recursion ends. At 512 bytes or more per call, 2^30 calls would need at least 512 GiB of stack.
volatile int g_depth_limit = 1 << 30;  // never reached: the stack ends first

[[gnu::noinline]] int recurse(int depth) {
  // The volatile array makes each call use real stack space.
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return 0;
  // Adding pad[0] after the call returns keeps this from becoming a tail call, which could turn
  // the recursion into a loop that never fills the stack.
  return recurse(depth + 1) + pad[0];
}

// The message carries a password so that the tests can see it masked in the report and the log.
[[gnu::noinline]] void throw_boom() { throw std::runtime_error("boom password=hunter2"); }
// An exception that leaves a noexcept function calls std::terminate, which sets off the terminate
// hook without any catch block in between.
void escape_noexcept() noexcept { throw_boom(); }

// For tests that call the crash file functions directly, with a temporary folder and without hooks
// or a Diag object.
class CrashFilesTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(CrashFilesTest, ReportLayout) {
  // The first std::nullopt is the helper name, which is filled in further down. Without it the
  // report has no "process:" line.
  crash::Report r{core::LocalTime{1718029805000, 0}, "1.2.3", BuildId{"abc", "2024-06-10T00:00:00Z", "stable"},
                  std::nullopt, "orv-net", "<unknown>", "boom", "   0: a\n   1: b"};
  const std::string main_text = crash::report_text(r);
  // Compares the whole text, so the order of the lines, the blank line before the backtrace and
  // the newline added at the end are all fixed.
  EXPECT_EQ(main_text, fmt::format("Varnhelm crash report\ntime: 2024-06-10 14:30:05.000+00:00\nversion: 1.2.3\n"
                                   "build: abc 2024-06-10T00:00:00Z stable\nos: linux {}\nthread: orv-net\n"
                                   "location: <unknown>\nmessage: boom\n\nbacktrace:\n   0: a\n   1: b\n",
                                   target_arch()));
  r.helper = "updater";
  EXPECT_NE(crash::report_text(r).find("\nos: linux " + std::string(target_arch()) + "\nprocess: updater\nthread: "),
            std::string::npos);

  // File names use local time: 14:30:05 UTC is 23:30:05 at nine hours east.
  const core::LocalTime seoul{1718029805000, 9 * 3600};
  EXPECT_EQ(crash::base_name(seoul, std::nullopt), "crash-20240610-233005");
  EXPECT_EQ(crash::base_name(seoul, std::string("updater")), "crash-20240610-233005-updater");
}

TEST_F(CrashFilesTest, ReportNamesNeverOverwrite) {
  // The result is the bare file name, in the form the marker and the log line need, not a path.
  EXPECT_EQ(crash::write_report(tmp.path(), "crash-x", "one"), "crash-x.txt");
  EXPECT_EQ(crash::write_report(tmp.path(), "crash-x", "two"), "crash-x-1.txt");
  EXPECT_EQ(read_file(tmp.path() / "crash-x.txt"), "one");
  EXPECT_EQ(read_file(tmp.path() / "crash-x-1.txt"), "two");
  // This loop and the two writes below occupy crash-y.txt and every numbered name up to
  // kMaxNameSuffix. With no name left, the writer gives up and returns an empty string instead of
  // overwriting a report.
  for (int n = 2; n <= crash::kMaxNameSuffix; ++n) write_file(tmp.path() / fmt::format("crash-y-{}.txt", n), "");
  write_file(tmp.path() / "crash-y.txt", "");
  write_file(tmp.path() / "crash-y-1.txt", "");
  EXPECT_EQ(crash::write_report(tmp.path(), "crash-y", "lost"), "");
  EXPECT_EQ(crash::write_report(tmp.path() / "missing", "crash-z", "lost"), "");
}

TEST_F(CrashFilesTest, MarkerRunId) {
  // No marker file means no run id, the normal state when nothing has crashed.
  EXPECT_EQ(crash::marker_run_id(tmp.path()), std::nullopt);
  crash::write_marker(tmp.path(), "42-1718000000000", "crash-x.txt");
  EXPECT_EQ(read_file(tmp.path() / "last-crash.marker"), "42-1718000000000\ncrash-x.txt\n");
  EXPECT_EQ(crash::marker_run_id(tmp.path()), "42-1718000000000");
  // The id is the first line without its line ending, so a marker with Windows line ends still
  // yields "7-1".
  write_file(tmp.path() / "last-crash.marker", "7-1\r\ncrash-y.txt\r\n");
  EXPECT_EQ(crash::marker_run_id(tmp.path()), "7-1");
  // Bytes that aren't valid UTF-8 give no id, just like a missing marker.
  write_file(tmp.path() / "last-crash.marker", "\xff\xfe");
  EXPECT_EQ(crash::marker_run_id(tmp.path()), std::nullopt);
}

// For tests that call record_panic in the test process itself. XDG_RUNTIME_DIR points to a
// temporary folder meanwhile, because a panic without an attached folder writes its report below
// it.
class RecordPanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Kept as a copy, since setenv may change the storage behind old. The optional stays empty if
    // the variable wasn't set, so TearDown knows to remove it again.
    if (old != nullptr) saved_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  TempDir tmp;
  TempDir runtime;
  std::optional<std::string> saved_runtime_;
};

TEST_F(RecordPanicTest, ReportMarkerAndLogLine) {
  auto d = core::Diag::create({});
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  // A direct call records the panic and returns; no hook is involved and the process goes on.
  d->record_panic("orv-net", "src/x.cpp:10:5", "lost token=abc123 here", "   0: frame");
  const auto reports = crash_reports(tmp.path());
  ASSERT_EQ(reports.size(), 1u);
  // The time of day isn't known in advance, so only the shape is checked. It also rules out a
  // helper name or a number at the end.
  EXPECT_TRUE(std::regex_match(reports[0], std::regex(R"(crash-\d{8}-\d{6}\.txt)"))) << reports[0];
  const std::string report = read_file(tmp.path() / reports[0]);
  EXPECT_NE(report.find("\nthread: orv-net\nlocation: src/x.cpp:10:5\nmessage: lost token=[omitted] here\n"),
            std::string::npos);
  EXPECT_NE(report.find("\n\nbacktrace:\n   0: frame\n"), std::string::npos);
  EXPECT_EQ(read_file(tmp.path() / "last-crash.marker"), d->run_id() + "\n" + reports[0] + "\n");
  // The marker is this run's own: it neither counts as a previous crash nor
  // goes with an acknowledgement in the same run.
  EXPECT_FALSE(d->marker_is_foreign(tmp.path()));
  d->ack_previous_crash();
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "last-crash.marker"));
  // There is no flush before this read, so the line has to be in the file by the time record_panic
  // returns.
  const auto lines = read_lines(tmp.path() / "diag.log");
  ASSERT_EQ(lines.size(), 1u);
  // Skips the 29 bytes of the time stamp, which vary from run to run.
  EXPECT_EQ(lines[0].substr(29), " ERROR [panic] thread 'orv-net' panicked at src/x.cpp:10:5: lost token=[omitted] "
                                 "here crash_file=" + reports[0]);
}

TEST_F(RecordPanicTest, HelperReportHasItsNameAndNoMarker) {
  core::Options o;
  o.helper = "updater";
  auto d = core::Diag::create(o);
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  d->record_panic("main", "<unknown>", "x", "");
  const auto reports = crash_reports(tmp.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].ends_with("-updater.txt")) << reports[0];
  EXPECT_NE(read_file(tmp.path() / reports[0]).find("\nprocess: updater\nthread: main\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "last-crash.marker"));
}

TEST_F(RecordPanicTest, PreviousRunCrashedUntilAcknowledged) {
  // A marker with an id that isn't this run's stands for a crash in an earlier run.
  crash::write_marker(tmp.path(), "1-1", "crash-20240610-143005.txt");
  auto next = core::Diag::create({});
  // Before a folder is attached there is no marker to look at, so the answer is no.
  EXPECT_FALSE(next->previous_run_crashed());
  ASSERT_TRUE(next->attach_dir(tmp.path()));
  EXPECT_TRUE(next->previous_run_crashed());
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "last-crash.marker"));  // stays until acknowledged
  // Acknowledging clears the flag in this object and deletes the file, so the third instance below
  // finds nothing to report.
  next->ack_previous_crash();
  EXPECT_FALSE(next->previous_run_crashed());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "last-crash.marker"));
  auto third = core::Diag::create({});
  ASSERT_TRUE(third->attach_dir(tmp.path()));
  EXPECT_FALSE(third->previous_run_crashed());

  // Helper processes neither set the flag nor touch the marker.
  TempDir other;
  crash::write_marker(other.path(), "1-1", "crash-x.txt");
  core::Options o;
  o.helper = "updater";
  auto helper = core::Diag::create(o);
  ASSERT_TRUE(helper->attach_dir(other.path()));
  EXPECT_FALSE(helper->previous_run_crashed());
}

TEST_F(RecordPanicTest, UnattachedPanicUsesTheFallbackAndKeepsItsLine) {
  core::Options o;
  o.queue_capacity = 20000;
  auto d = core::Diag::create(o);
  // Five lines more than the early buffer holds. Exactly kEarlyBufferLines of them reach the log
  // at the end, while both panic lines must survive although the buffer is already full.
  for (std::size_t i = 0; i < core::Diag::kEarlyBufferLines + 5; ++i) d->emit_line("filler");
  d->record_panic("main", "<unknown>", "early", "");
  const auto fallback = runtime.path() / "Varnhelm-diag";
  const auto reports = crash_reports(fallback);
  ASSERT_EQ(reports.size(), 1u);
  // The marker goes beside the report, into the fallback folder, and carries this run's id.
  EXPECT_EQ(crash::marker_run_id(fallback), d->run_id());

  // A folder that cannot be made: no report, and the line says so.
  TempDir blocked;
  // A plain file takes the place of the folder, so creating the folder fails.
  write_file(blocked.path() / "Varnhelm-diag", "");
  ::setenv("XDG_RUNTIME_DIR", blocked.path().c_str(), 1);
  // The variable was changed after the first panic, and no further report turns up in the old
  // folder: the fallback is looked up anew for each panic.
  d->record_panic("main", "<unknown>", "nowhere", "");
  EXPECT_EQ(crash_reports(fallback).size(), 1u);

  // Attaching comes last on purpose, so that the lines held back until now are written to this
  // folder's diag.log.
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  d->flush(std::chrono::seconds(3));
  const auto lines = read_lines(tmp.path() / "diag.log");
  EXPECT_EQ(count_containing(lines, "filler"), core::Diag::kEarlyBufferLines);
  EXPECT_EQ(count_containing(lines, "panicked at <unknown>: early crash_file=" + reports[0]), 1u);
  // The empty quoted value is how a log line says that no report could be written.
  EXPECT_EQ(count_containing(lines, "panicked at <unknown>: nowhere crash_file=\"\""), 1u);
}

TEST(ThreadNameTest, GuardNamesTheThread) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string inside, outside, system;
  // The strings are written in the thread and read after join, so no lock is needed.
  std::thread([&] {
    outside = current_thread_name();
    // True means that the guarded function ended without throwing.
    EXPECT_TRUE(guard_thread("orv-a-rather-long-thread-name", [&] {
      inside = current_thread_name();
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      system = buf;
    }));
  }).join();
  EXPECT_EQ(inside, "orv-a-rather-long-thread-name");
  // Linux limits a thread name to 16 bytes with the terminating NUL, so 15 characters remain. The
  // full name has to be kept separately for the reports to show it.
  EXPECT_EQ(system, "orv-a-rather-lo");
  EXPECT_NE(outside, "orv-a-rather-long-thread-name");
}

// Has no SetUp for the environment: the variables are set in the child, so the parent's stay as
// they were.
class HookTest : public ::testing::Test {
 protected:
  TempDir tmp;
  TempDir runtime;
  // The test doesn't create this folder; the code under test has to.
  std::filesystem::path folder() const { return tmp.path() / "diag"; }
  // Lies outside the report folder, so the captured output can't mix with the files being checked.
  std::filesystem::path err() const { return runtime.path() / "stderr.txt"; }
};

TEST_F(HookTest, UncaughtExceptionLeavesOneReportAndEndsTheProcess) {
  const int status = run_child(
      [&] {
        start_main(runtime.path(), folder());
        escape_noexcept();
      },
      err());
  // The process still has to die from abort, as it would without the hook, so that whoever started
  // it sees a crash.
  EXPECT_TRUE(killed_by(status, SIGABRT)) << status;
  const auto reports = crash_reports(folder());
  ASSERT_EQ(reports.size(), 1u);  // the abort that follows adds no second report
  const std::string report = read_file(folder() / reports[0]);
  EXPECT_TRUE(report.starts_with("Varnhelm crash report\ntime: ")) << report;
  EXPECT_NE(report.find("\nbuild: abc1234 2025-03-07T05:05:09Z stable\n"), std::string::npos);
  EXPECT_NE(report.find("\nthread: main\nlocation: <unknown>\nmessage: boom password=[omitted]\n"), std::string::npos);
  EXPECT_EQ(report.find("hunter2"), std::string::npos);
  const auto marker = read_lines(folder() / "last-crash.marker");
  // The marker holds the run id, two numbers joined by a hyphen, and then the report's file name.
  ASSERT_EQ(marker.size(), 2u);
  EXPECT_TRUE(std::regex_match(marker[0], std::regex(R"(\d+-\d+)"))) << marker[0];
  EXPECT_EQ(marker[1], reports[0]);
  const auto lines = read_lines(folder() / "diag.log");
  EXPECT_EQ(count_containing(lines, " ERROR [panic] thread 'main' panicked at <unknown>: boom password=[omitted] "
                                    "crash_file=" + reports[0]),
            1u);
  // The hook that was there before still speaks.
  EXPECT_NE(read_file(err()).find("terminate called after throwing"), std::string::npos) << read_file(err());
}

TEST_F(HookTest, GuardedThreadPanicEndsOnlyThatThread) {
  const int status = run_child(
      [&] {
        start_main(runtime.path(), folder());
        // Starts as true, so the child exits with 0 only if guard_thread really returned false.
        bool returned = true;
        // Throws an int, which carries no text, so the report and standard error must show the
        // fixed placeholder message.
        std::thread([&] { returned = guard_thread("orv-worker", [] { throw 42; }); }).join();
        std::_Exit(returned ? 4 : 0);
      },
      err());
  // A normal exit proves that the panic ended the worker thread and not the process. A timeout's
  // -1 fails the first check.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto reports = crash_reports(folder());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(read_file(folder() / reports[0]).find("\nthread: orv-worker\nlocation: <unknown>\n"
                                                  "message: <non-string panic payload>\n"),
            std::string::npos);
  EXPECT_NE(read_file(err()).find("thread 'orv-worker' panicked at <unknown>:\n<non-string panic payload>\n"),
            std::string::npos);
}

TEST_F(HookTest, FatalSignalIsReportedAndReraised) {
  const int status = run_child(
      [&] {
        start_main(runtime.path(), folder());
        ::raise(SIGSEGV);
      },
      err());
  // After writing the report the handler must let the signal end the process, so the parent sees
  // SIGSEGV and not an ordinary exit code.
  EXPECT_TRUE(killed_by(status, SIGSEGV)) << status;
  const auto reports = crash_reports(folder());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::regex_match(reports[0], std::regex(R"(crash-\d{8}-\d{6}\.txt)"))) << reports[0];
  const std::string report = read_file(folder() / reports[0]);
  // The signal path must give the same time format as an ordinary report, with milliseconds and
  // zone offset.
  EXPECT_TRUE(std::regex_search(report, std::regex("^Varnhelm crash report\ntime: \\d{4}-\\d\\d-\\d\\d "
                                                   "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d\n")))
      << report;
  EXPECT_NE(report.find(fmt::format("\nversion: {}\nbuild: abc1234 2025-03-07T05:05:09Z stable\nos: linux {}\n"
                                    "thread: main\nlocation: <unknown>\nmessage: fatal signal SIGSEGV at address 0x",
                                    program_version(), target_arch())),
            std::string::npos)
      << report;
  const std::size_t bt = report.find("\n\nbacktrace:\n");
  ASSERT_NE(bt, std::string::npos);
  // The heading searched for is 13 bytes long, so this demands at least two more bytes after it.
  EXPECT_GT(report.size(), bt + 14);  // frames follow
  EXPECT_TRUE(report.ends_with("\n"));
  const auto marker = read_lines(folder() / "last-crash.marker");
  ASSERT_EQ(marker.size(), 2u);
  EXPECT_TRUE(std::regex_match(marker[0], std::regex(R"(\d+-\d+)"))) << marker[0];
  // The marker and the log line below have to name the same report that is in the folder, even
  // when all three come from a signal.
  EXPECT_EQ(marker[1], reports[0]);
  const auto lines = read_lines(folder() / "diag.log");
  EXPECT_EQ(count_containing(lines, " ERROR [panic] thread 'main' panicked at <unknown>: fatal signal SIGSEGV at "
                                    "address 0x"),
            1u);
  EXPECT_EQ(count_containing(lines, "crash_file=" + reports[0]), 1u);

  // The next start of the main program reports it until acknowledged.
  const int next = run_child(
      [&] {
        start_main(runtime.path(), folder());
        // Codes 5 and 6 tell apart a crash that wasn't noticed and an acknowledgement that had no
        // effect.
        if (!previous_run_crashed()) std::_Exit(5);
        ack_previous_crash();
        if (previous_run_crashed()) std::_Exit(6);
      },
      err());
  EXPECT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << next;
  EXPECT_FALSE(std::filesystem::exists(folder() / "last-crash.marker"));
}

TEST_F(HookTest, StackOverflowInAGuardedThreadIsReported) {
  const int status = run_child(
      [&] {
        start_main(runtime.path(), folder());
        // The handler can't run on a stack that is used up. The thread therefore needs an
        // alternate signal stack, which Linux keeps per thread, so setting one up for the main
        // thread alone wouldn't do.
        std::thread([] { guard_thread("orv-deep", [] { (void)recurse(0); }); }).join();
      },
      err());
  EXPECT_TRUE(killed_by(status, SIGSEGV)) << status;
  const auto reports = crash_reports(folder());
  ASSERT_EQ(reports.size(), 1u);
  // The name given to guard_thread has to be readable from inside the signal handler.
  EXPECT_NE(read_file(folder() / reports[0]).find("\nthread: orv-deep\n"), std::string::npos);
}

TEST_F(HookTest, HelperSignalReportHasItsNameAndNoMarker) {
  const int status = run_child(
      [&] {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // Takes the parent folder, unlike start_main: the reports are then found in its "diag"
        // subfolder.
        init_helper(tmp.path(), "updater");
        ::raise(SIGBUS);
      },
      err());
  EXPECT_TRUE(killed_by(status, SIGBUS)) << status;
  const auto reports = crash_reports(folder());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].ends_with("-updater.txt")) << reports[0];
  EXPECT_NE(read_file(folder() / reports[0]).find("\nprocess: updater\nthread: main\n"), std::string::npos);
  // The marker belongs to the main program. One left by a helper would make the next start report
  // a crash the main program never had.
  EXPECT_FALSE(std::filesystem::exists(folder() / "last-crash.marker"));
  // A helper logs to a file with its own name, not to diag.log.
  EXPECT_EQ(count_containing(read_lines(folder() / "updater.log"), "ERROR [panic]"), 1u);
}

}  // namespace
}  // namespace orv_diag
