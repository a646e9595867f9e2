/*
 * Checks the logging object from creation to the finished log file: which events pass the level
 * filter, how lines are buffered before a directory is attached, and what reaches the file
 * afterwards. A typical test builds a Diag from Options, attaches it to a temporary directory,
 * sends events or raw lines, then flushes and compares the file line by line. The trace timer is
 * watched through the process's thread names, which is state the tests share, so each test first
 * waits until no timer is left.
 */
#include "orv_diag/core.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "test_util.hpp"

namespace orv_diag::core {
namespace {

using test_util::eventually;
using test_util::read_file;
using test_util::read_lines;
using test_util::TempDir;
using test_util::threads_named;
using test_util::write_file;

// Thread name by which the tests count running trace timers. At 15 characters it just fits the
// limit Linux sets for thread names.
constexpr std::string_view kTimer = "diag-trace-time";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Hands the filter over as a value, so a test need not change the process environment; without an
// argument no filter is set.
Options options_with(std::optional<std::string> env = std::nullopt) {
  Options o;
  o.env_filter = std::move(env);
  return o;
}

// The lines written so far, without their time stamps.
std::vector<std::string> flushed(Diag& d, const std::filesystem::path& file) {
  d.flush(std::chrono::seconds(3));
  std::vector<std::string> out;
  // The stamp takes 29 characters and a space follows, hence 30. Raw lines from emit_line carry no
  // stamp and pass whole as long as they have at most 30 characters; a longer one would lose its
  // start here.
  for (auto& line : read_lines(file)) out.push_back(line.size() > 30 ? line.substr(30) : line);
  return out;
}

// A negative age puts the time in the future. The time is set on a symbolic link itself, not on
// its target. A failed assertion leaves only this helper, and the calling test runs on.
void set_age(const std::filesystem::path& path, std::int64_t seconds_ago) {
  const timespec when{static_cast<time_t>(now_ms() / 1000 - seconds_ago), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Each test gets a new fixture and so its own directory. A Diag local to the test body is
// destroyed before tmp.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers of earlier tests end once those tests have switched trace off.
    ASSERT_TRUE(eventually([] { return threads_named(std::string(kTimer)) == 0; }));
  }
  TempDir tmp;
};

TEST_F(DiagTest, DefaultFilterIsInfoWithCaps) {
  auto d = Diag::create(options_with());
  EXPECT_TRUE(d->enabled(EventLevel::Info, "orv_store::servers"));
  EXPECT_FALSE(d->enabled(EventLevel::Debug, "orv_store::servers"));
  EXPECT_TRUE(d->enabled(EventLevel::Warn, "libssh"));
  EXPECT_FALSE(d->enabled(EventLevel::Info, "libssh"));
  d->set_level(Level::Debug);
  EXPECT_TRUE(d->enabled(EventLevel::Debug, "orv_store::servers"));
  EXPECT_FALSE(d->enabled(EventLevel::Trace, "orv_store::servers"));
  // Raising the level to debug opens only the program's own targets further; other libraries stay
  // capped, so even Info from gtk is refused.
  EXPECT_FALSE(d->enabled(EventLevel::Info, "gtk"));
}

// Blanks around the pieces are ignored, and "ssh" matches orv_ssh without its prefix. It does not
// match libssh, which stays below debug.
TEST_F(DiagTest, EnvFilterDecidesAlone) {
  auto d = Diag::create(options_with(" debug , ssh=trace "));
  EXPECT_TRUE(d->enabled(EventLevel::Trace, "orv_ssh::connect"));
  EXPECT_TRUE(d->enabled(EventLevel::Debug, "orv_store"));
  EXPECT_FALSE(d->enabled(EventLevel::Trace, "orv_store"));
  EXPECT_FALSE(d->enabled(EventLevel::Debug, "libssh"));

  // With a filter from the environment the request for trace has no effect: the status still says
  // Debug, there is no deadline, no timer starts and no line about a level change is written.
  const Status s = d->set_level(Level::Trace);
  EXPECT_TRUE(s.env_override);
  EXPECT_EQ(s.level, Level::Debug);
  EXPECT_EQ(s.trace_until, std::nullopt);
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  EXPECT_EQ(flushed(*d, tmp.path() / "diag.log"),
            (std::vector<std::string>{"INFO  [diag] VARNHELM_LOG= debug , ssh=trace "}));
  EXPECT_EQ(threads_named(std::string(kTimer)), 0);
}

// A piece with a stray character, one without a target and one without a level are each dropped
// with a warning, in their given order, after the line that repeats the whole filter.
TEST_F(DiagTest, EnvFilterReportsIgnoredPieces) {
  auto d = Diag::create(options_with("lo#ud,=debug,ssh="));
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  EXPECT_EQ(flushed(*d, tmp.path() / "diag.log"),
            (std::vector<std::string>{"INFO  [diag] VARNHELM_LOG=lo#ud,=debug,ssh=",
                                      "WARN  [diag] VARNHELM_LOG: ignored \"lo#ud\"",
                                      "WARN  [diag] VARNHELM_LOG: ignored \"=debug\"",
                                      "WARN  [diag] VARNHELM_LOG: ignored \"ssh=\""}));
}

TEST_F(DiagTest, EventsBecomeLines) {
  auto d = Diag::create(options_with());
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  // The password value is replaced because of its field name; the other fields print as they are,
  // numbers and booleans included.
  const Field fields[] = {{"host", "db1"}, {"port", 22}, {"password", "hunter2"}, {"ok", true}};
  d->on_event(EventLevel::Info, "orv_ssh::connect", "connected", fields);
  // An event with neither message nor fields still gives a line, which ends in the space after the
  // target.
  d->on_event(EventLevel::Warn, "varnhelm::shell", "", {});
  EXPECT_EQ(flushed(*d, tmp.path() / "diag.log"),
            (std::vector<std::string>{"INFO  [ssh.connect] connected host=db1 port=22 password=[omitted] ok=true",
                                      "WARN  [varnhelm.shell] "}));
}

TEST_F(DiagTest, TraceReturnsToInfoAfterItsLimit) {
  Options o;
  o.trace_limit = std::chrono::milliseconds(80);
  auto d = Diag::create(o);
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  // Clock readings before and after the call enclose the deadline, so the check holds however long
  // set_level takes.
  const std::int64_t before = now_ms();
  const Status on = d->set_level(Level::Trace);
  EXPECT_EQ(on.level, Level::Trace);
  ASSERT_TRUE(on.trace_until);
  EXPECT_GE(*on.trace_until, before + 80);
  EXPECT_LE(*on.trace_until, now_ms() + 80);
  EXPECT_TRUE(d->enabled(EventLevel::Trace, "orv_x"));
  EXPECT_TRUE(d->enabled(EventLevel::Debug, "libssh"));

  ASSERT_TRUE(eventually([&] { return d->status().level == Level::Info; }));
  EXPECT_EQ(d->status().trace_until, std::nullopt);
  EXPECT_FALSE(d->enabled(EventLevel::Debug, "orv_x"));
  EXPECT_EQ(flushed(*d, tmp.path() / "diag.log"),
            (std::vector<std::string>{"INFO  [diag] log level set to Trace",
                                      "INFO  [diag] trace level ended after the time limit, back to info"}));
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kTimer)) == 0; }));
}

// The default limit is far longer than this test, so the timer can only vanish because the level
// changed. The file then holds the two level lines and none about a time limit.
TEST_F(DiagTest, LeavingTraceEndsTheTimerWithoutEndLine) {
  auto d = Diag::create(options_with());
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  d->set_level(Level::Trace);
  EXPECT_EQ(threads_named(std::string(kTimer)), 1);
  const Status s = d->set_level(Level::Debug);
  EXPECT_EQ(s.level, Level::Debug);
  EXPECT_EQ(s.trace_until, std::nullopt);
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kTimer)) == 0; }));
  EXPECT_EQ(flushed(*d, tmp.path() / "diag.log"),
            (std::vector<std::string>{"INFO  [diag] log level set to Trace", "INFO  [diag] log level set to Debug"}));
  EXPECT_EQ(d->status().level, Level::Debug);
}

TEST_F(DiagTest, TraceAgainMovesTheDeadlineWithOneTimer) {
  auto d = Diag::create(options_with());
  const std::int64_t before = now_ms();
  const auto first = d->set_level(Level::Trace).trace_until;
  ASSERT_TRUE(first);
  // 1,800,000 ms is the default limit of 30 minutes.
  EXPECT_GE(*first, before + 1'800'000);
  EXPECT_LE(*first, now_ms() + 1'800'000);
  // Deadlines count whole milliseconds; without the pause both could be equal and the strict
  // comparison below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto second = d->set_level(Level::Trace).trace_until;
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  EXPECT_EQ(threads_named(std::string(kTimer)), 1);
  EXPECT_EQ(d->status().trace_until, second);
  // Ends the timer thread, which the next test's SetUp waits for.
  d->set_level(Level::Info);
}

TEST_F(DiagTest, EarlyBufferKeepsTenThousandLinesAndReportsTheRest) {
  Options o;
  // The queue must hold more than the 10002 lines sent, so that the early buffer's own limit is
  // the one reached.
  o.queue_capacity = 20000;
  auto d = Diag::create(o);
  for (int i = 0; i < 10002; ++i) d->emit_line(fmt::format("early {}", i));
  Status s = d->status();
  EXPECT_EQ(s.dir, std::nullopt);
  EXPECT_EQ(s.dropped, 2u);
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  d->emit_line("late");
  d->flush(std::chrono::seconds(3));
  const auto lines = read_lines(tmp.path() / "diag.log");
  // 10000 buffered lines, one warning and "late" make 10002, which equals the number sent only by
  // coincidence. The first lines are kept and the last two, 10000 and 10001, are lost.
  ASSERT_EQ(lines.size(), 10002u);
  EXPECT_EQ(lines[0], "early 0");
  EXPECT_EQ(lines[9999], "early 9999");
  EXPECT_EQ(lines[10000].substr(29), " WARN  [diag] 2 lines dropped (early buffer full)");
  EXPECT_EQ(lines[10001], "late");
  s = d->status();
  EXPECT_EQ(s.dir, tmp.path().string());
  // Writing the warning does not reset the count.
  EXPECT_EQ(s.dropped, 2u);
}

TEST_F(DiagTest, AttachClearsOldFilesAndSurplusCrashReports) {
  const auto& dir = tmp.path();
  const std::int64_t day = 86400;
  // Files 15 days old are past the age limit and those of 13 days are not. notes.log is as old as
  // the rest but stays, because its name is not one the cleanup knows.
  for (auto name : {"diag.7.log", "updater.log", "bridge.log", "crash-20000101-000000.txt", "notes.log"}) {
    write_file(dir / name, "x");
    set_age(dir / name, 15 * day);
  }
  write_file(dir / "diag.3.log", "recent");
  set_age(dir / "diag.3.log", 13 * day);
  write_file(dir / "diag.9.log", "future");
  set_age(dir / "diag.9.log", -15 * day);
  // A directory and a symbolic link stay despite their age and log-like names; only regular files
  // are removed.
  std::filesystem::create_directory(dir / "diag-old.log");
  set_age(dir / "diag-old.log", 15 * day);
  std::filesystem::create_symlink(dir / "notes.log", dir / "diag.8.log");
  set_age(dir / "diag.8.log", 15 * day);
  for (int i = 10; i < 35; ++i) write_file(dir / fmt::format("crash-20240610-1430{}.txt", i), "r");

  auto d = Diag::create(options_with());
  ASSERT_TRUE(d->attach_dir(dir));
  for (auto gone : {"diag.7.log", "updater.log", "bridge.log", "crash-20000101-000000.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
  }
  for (auto kept : {"notes.log", "diag.3.log", "diag.9.log", "diag-old.log", "diag.log"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "diag.8.log"));
  for (int i = 10; i < 35; ++i) {
    // Of the 25 recent reports, numbered 10 to 34, the 20 with the highest numbers stay, so 10 to
    // 14 go.
    EXPECT_EQ(std::filesystem::exists(dir / fmt::format("crash-20240610-1430{}.txt", i)), i >= 15) << i;
  }
}

// Missing parent folders are created for the owner alone. A second attach reports success but
// changes nothing: the first directory stays and no file appears in the other.
TEST_F(DiagTest, AttachOnceOnly) {
  TempDir other;
  auto d = Diag::create(options_with());
  ASSERT_TRUE(d->attach_dir(tmp.path() / "a" / "diag"));
  EXPECT_EQ(std::filesystem::status(tmp.path() / "a").permissions(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(d->attach_dir(other.path()));
  EXPECT_EQ(d->dir(), tmp.path() / "a" / "diag");
  EXPECT_FALSE(std::filesystem::exists(other.path() / "diag.log"));
}

TEST_F(DiagTest, FailedAttachKeepsBuffering) {
  // A regular file in the place of a parent folder makes creating the directory fail. The buffered
  // line must survive that and be written by the next attach that works.
  write_file(tmp.path() / "file", "");
  auto d = Diag::create(options_with());
  d->emit_line("kept");
  EXPECT_FALSE(d->attach_dir(tmp.path() / "file" / "diag"));
  EXPECT_EQ(d->dir(), std::nullopt);
  ASSERT_TRUE(d->attach_dir(tmp.path() / "diag"));
  EXPECT_EQ(flushed(*d, tmp.path() / "diag" / "diag.log"), (std::vector<std::string>{"kept"}));
}

// The helper name picks the log file's name when the directory is attached; a later set_helper is
// ignored, since the file is already open under the first name.
TEST_F(DiagTest, HelperNameIsTheStemUntilAttached) {
  auto d = Diag::create(options_with());
  d->set_helper("updater");
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  d->set_helper("other");
  EXPECT_EQ(d->helper(), "updater");
  d->emit_line("hello");
  EXPECT_EQ(flushed(*d, tmp.path() / "updater.log"), (std::vector<std::string>{"hello"}));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "diag.log"));
}

TEST_F(DiagTest, FlushWithoutWriterAndGiveUp) {
  auto d = Diag::create(options_with());
  d->emit_line("lost");
  const auto before = std::chrono::steady_clock::now();
  d->flush(std::chrono::seconds(3));
  // With no directory attached there is nothing to wait for, so flush must return at once and not
  // use up its three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  // Giving up discards what was buffered and also lines sent later, until a directory is attached
  // after all; from then on lines are written again.
  d->give_up();
  d->emit_line("lost too");
  ASSERT_TRUE(d->attach_dir(tmp.path()));
  d->emit_line("after");
  EXPECT_EQ(flushed(*d, tmp.path() / "diag.log"), (std::vector<std::string>{"after"}));
}

// The text is compared as a whole, so key order counts and absent values must appear as null.
// Level names are matched with their case.
TEST_F(DiagTest, StatusJson) {
  EXPECT_EQ(Status{}.to_json().dump(),
            R"({"dir":null,"level":"info","traceUntil":null,"envOverride":false,"dropped":0})");
  const Status s{"/d", Level::Trace, 42, true, 3};
  EXPECT_EQ(s.to_json().dump(), R"({"dir":"/d","level":"trace","traceUntil":42,"envOverride":true,"dropped":3})");
  EXPECT_EQ(level_from_name("debug"), Level::Debug);
  EXPECT_EQ(level_from_name("Debug"), std::nullopt);
}

}  // namespace
}  // namespace orv_diag::core
