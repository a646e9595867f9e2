/*
 * Checks the plain text log of a terminal session, from single lines up to whole files.
 * LineBuilder turns output with cursor movement and escape sequences into finished lines; TextLog
 * adds time stamps and redaction and writes the result to a file. Writing goes on apart from the
 * calls that add text, so the tests close and flush a log before they read it. File naming and the
 * joining of several logs are tested alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "orv_i18n/message.hpp"
#include "orv_rec/textlog.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_rec::textlog;
using test_support::ScratchDir;

std::vector<std::string> lines_of(std::string_view text) {
  LineBuilder b;
  return b.feed(text);
}

TEST(TextLog, LineBuilderTable) {
  struct Case {
    std::string out;
    std::vector<std::string> lines;
  };
  const std::string E = "\x1b";
  // The builder keeps a cursor: after "abc" and a return, "xy" overwrites two cells and leaves
  // "xyc". Columns count from 1, so ESC[5G puts x after four blanks, and 0 counts as 1. ESC[3D
  // steps back over "def" and ESC[K erases it. Text on the alternate screen (?1049) is dropped,
  // along with the unfinished line before it. Trailing blanks are cut.
  const std::vector<Case> cases = {
      {"abc\rxy\n", {"xyc"}},
      {"ab\bc\n", {"ac"}},
      {E + "[31mred" + E + "[0m\r\n", {"red"}},
      {"abc   \n", {"abc"}},
      {E + "[5Gx\n", {"    x"}},
      {"abcdef" + E + "[3D" + E + "[K\n", {"abc"}},
      {"abc" + E + "[2Kz\n", {"z"}},
      {"keep" + E + "[?1049hfull\nscreen\n" + E + "[?1049lafter\n", {"after"}},
      {E + "[?25lshown\n", {"shown"}},
      {E + "]0;title\x07text\n", {"text"}},
      {E + "]0;title" + E + "\\text\n", {"text"}},
      {E + "(Btext\n", {"text"}},
      {E + E + "[31m\n", {"[31m"}},
      {"\n", {""}},
      {"a\tb\x01\n", {"a\tb"}},
      {E + "[1;2G" + "x\n", {"x"}},
      {E + "[0Gx\n", {"x"}},
      {E + "[999999999999999999999Gx\n", {"x"}},  // overflow counts as 1
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.out), c.lines) << c.out;
  // A hostile column stays bounded.
  const auto wide = lines_of(E + "[999999999Gx\n");
  ASSERT_EQ(wide.size(), 1u);
  // The cursor stops at kMaxColumn, so the line is that many blanks and the x, not a billion
  // cells.
  EXPECT_EQ(wide[0].size(), LineBuilder::kMaxColumn + 1);
  // An overlong sequence is abandoned and what follows is text.
  const auto abandoned = lines_of(E + "[" + std::string(5000, '1') + "ok\n");
  ASSERT_EQ(abandoned.size(), 1u);
  // In a sequence still open, the "o" would be taken as its final byte and just "k" would be left.
  EXPECT_TRUE(abandoned[0].ends_with("ok"));
  // Leading marks such as ? and > are skipped and the first number counts; without a number the
  // value is 1.
  EXPECT_EQ(LineBuilder::param("?>5;7"), 5u);
  EXPECT_EQ(LineBuilder::param("+3"), 3u);
  EXPECT_EQ(LineBuilder::param("-"), 1u);
  EXPECT_EQ(LineBuilder::param("x"), 1u);
}

TEST(TextLog, FileNames) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0: this is 11 November 2026, 15:30:12.
  t.tm_year = 126;
  t.tm_mon = 10;
  t.tm_mday = 11;
  t.tm_hour = 15;
  t.tm_min = 30;
  t.tm_sec = 12;
  auto name = [&](std::string_view pattern, std::string_view n = "", std::string_view h = "",
                  std::string_view u = "") { return log_file_name(pattern, n, h, u, t); };
  EXPECT_EQ(name("%name_%Y%m%d_%H%M%S", "web 1"), "web_1_20261111_153012.log");
  EXPECT_EQ(name("%host", "", "10.0.0.5"), "10.0.0.5.log");
  EXPECT_EQ(name(""), "session.log");
  EXPECT_EQ(name("..."), "session.log");
  EXPECT_EQ(name("a/b"), "a_b.log");
  EXPECT_EQ(name("100%"), "100%.log");
  EXPECT_EQ(name("%x"), "%x.log");
  // %% gives one percent sign, and the Y after it is then plain text, not the year.
  EXPECT_EQ(name("%%Y"), "%Y.log");
  // The name is cut to length, and the blank and dot are not left hanging before the extension.
  EXPECT_EQ(name(std::string(149, 'a') + " .b"), std::string(149, 'a') + ".log");
  // Hostile values never make a path, a dot file or a control character.
  for (const char* hostile : {"../../etc/passwd", "..", ".hidden", "a\nb", "/abs", "C:\\x", "\x7f"}) {
    for (const char* pattern : {"%host", "%user", "%name"}) {
      const auto n = name(pattern, hostile, hostile, hostile);
      EXPECT_EQ(n.find('/'), std::string::npos) << n;
      EXPECT_NE(n.front(), '.') << n;
      EXPECT_NE(n.substr(0, n.size() - 4), "..") << n;
      for (char c : n) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << n;
    }
  }
}

TEST(TextLog, UniquePathCountsUpAndAppendsAtTheEnd) {
  ScratchDir dir;
  std::vector<std::string> got;
  // Each call also creates the file it returns, which is why the next call finds that name taken.
  for (int i = 0; i < 3; ++i) got.push_back(unique_path(dir.path(), "x.log")->path.filename());
  EXPECT_EQ(got, (std::vector<std::string>{"x.log", "x_2.log", "x_3.log"}));
  EXPECT_EQ(test_support::file_mode(dir / "x.log"), 0600u);
  for (int n = 4; n <= 99; ++n) test_support::write_file(dir / ("x_" + std::to_string(n) + ".log"), "");
  // With x.log up to x_99.log all taken, the first name is given out again.
  EXPECT_EQ(unique_path(dir.path(), "x.log")->path, dir / "x.log");
  ::symlink("/etc/hostname", (dir / "l.log").c_str());
  // A symbolic link counts as a taken name, so the log does not write through it into the target.
  EXPECT_EQ(unique_path(dir.path(), "l.log")->path, dir / "l_2.log");
}

// The log's clock and error callbacks point into this object, so a test must declare it before the
// log and keep it alive longer. Tests move time by changing now.
struct LogFixture {
  ScratchDir dir;
  std::tm now{};
  std::vector<std::pair<std::filesystem::path, std::string>> errors;

  LogFixture() {
    orv_i18n::set_language("en");
    now.tm_year = 126;
    now.tm_mon = 10;
    now.tm_mday = 11;
    now.tm_hour = 10;
  }
  std::shared_ptr<TextLog> start(bool stamps, WriteFn write = {}) {
    TextLogOptions o;
    o.folder = dir / "logs" / "deep";
    o.pattern = "%name";
    o.name = "web";
    o.timestamps = stamps;
    auto log = TextLog::start(
        o, [this](const auto& p, const auto& e) { errors.emplace_back(p, e.display()); },
        [this] { return now; }, std::move(write));
    EXPECT_TRUE(log.has_value());
    return log ? *log : nullptr;
  }
  std::string done(TextLog& log) {
    // close ends an unfinished line, and flush waits until the writer is done; a read before that
    // could see half a file.
    log.close("end");
    EXPECT_TRUE(log.flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    return test_support::read_file(log.path());
  }
};

TEST(TextLog, WritesStampedLinesAndRedacts) {
  LogFixture f;
  auto log = f.start(true);
  // A line is stamped when its first text arrives, so this one keeps 10:00:00 although its end
  // comes at 10:00:05.
  log->output("first part ");
  f.now.tm_sec = 5;
  log->output("and end\n\n");
  log->output("\x1b[32m");  // colour only: its stamp is dropped
  f.now.tm_min = 1;
  log->output("Password: ");
  // The marker goes into the log in place of the answer, and the echoed stars are dropped until
  // the return. Other typed text is not logged: "ls" appears once, from its echo.
  log->input("hunter2");
  log->output("*******");
  log->input("\r");
  log->output("\r\n$ ");
  log->input("ls\r");
  log->output("ls\r\nunfinished");
  const auto text = f.done(*log);
  EXPECT_EQ(text,
            "[2026-11-11 10:00:00] first part and end\n"
            "[2026-11-11 10:00:05] \n"
            "[2026-11-11 10:01:05] Password: [redacted-input]\n"
            "[2026-11-11 10:01:05] $ ls\n"
            "[2026-11-11 10:01:05] unfinished\n");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(test_support::file_mode(log->path()), 0600u);
  EXPECT_EQ(test_support::file_mode(f.dir / "logs"), 0700u);
  EXPECT_EQ(test_support::file_mode(f.dir / "logs" / "deep"), 0700u);
  log->close("again");
  EXPECT_TRUE(f.errors.empty());
}

TEST(TextLog, StartFailuresNameThePath) {
  ScratchDir dir;
  test_support::write_file(dir / "file", "x");
  TextLogOptions o;
  // A plain file stands in the middle of the path, so the folder cannot be made and start fails
  // before there is a log.
  o.folder = dir / "file" / "logs";
  o.pattern = "x";
  auto log = TextLog::start(o);
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error().path, o.folder);
  EXPECT_EQ(log.error().error.code.value(), ENOTDIR);
}

TEST(TextLog, WriteErrorStopsTheLogOnce) {
  LogFixture f;
  int calls = 0;
  auto log = f.start(false, [&](int, std::string_view) {
    ++calls;
    return std::error_code(ENOSPC, std::system_category());
  });
  log->output("a\n");
  // Waits until the first write has failed. Without this, all three lines could go out in one
  // write, and a count of 1 would prove nothing.
  ASSERT_TRUE(log->flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  log->output("b\nc\n");
  f.done(*log);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0].first, log->path());
}

TEST(TextLog, BacklogBeyondLimitStopsAsTooSlow) {
  LogFixture f;
  std::mutex gate;
  gate.lock();
  auto log = f.start(false, [&](int, std::string_view) {
    std::lock_guard wait(gate);  // the disk hangs until released
    return std::error_code();
  });
  // With its newline each line is 64 KiB, so 600 of them offer 37.5 MiB while the writer is stuck;
  // the loop ends as soon as the error is reported.
  const std::string line(64 * 1024 - 1, 'x');
  for (int i = 0; i < 600 && f.errors.empty(); ++i) log->output(line + "\n");
  // Must come before done, whose flush would otherwise wait for a writer that cannot go on.
  gate.unlock();
  f.done(*log);
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0].second, "Recording stopped because disk writes are too slow.");
}

TEST(TextLog, ChunkBoundariesAndPlainRuns) {
  struct Case {
    std::vector<std::string> chunks;
    std::string text;
  };
  const std::string E = "\x1b";
  std::vector<Case> cases = {
      {{"ab", "\r", "\nc\n"}, "ab\nc\n"},
      {{"x \t \r\n", "\r\n", "\t\n"}, "x\n\n\n"},
      {{"ab", "cd\r\n"}, "abcd\n"},
      {{"abcdef", "\rXY", "\n"}, "XYcdef\n"},
      {{E, "[31mred\n"}, "red\n"},
      {{E + "[3", "1mred" + E + "[", "0m\n"}, "red\n"},
      {{"ab" + E + "[3C", "cd\n"}, "ab   cd\n"},
      {{"a\t", "b\\c\n"}, "a\tb\\c\n"},
      {{E + "]0;t" + E, "\\text\n"}, "text\n"},
      {{"keep" + E + "[?1049h", "full", "\nscreen\n", E + "[?1049l", "after\n"}, "after\n"},
      {{"x\xe2\x82\xac", "y\n"}, "x\xe2\x82\xacy\n"},
      // A character cut between chunks (callers pass whole ones) still
      // leaves valid UTF-8.
      {{"\xe2\x82", "\xac\n"}, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"},
      {{"abcdefg\x7fhijklmnop\xc3\xa9qrstuvwx\x01yz\n"}, "abcdefghijklmnop\xc3\xa9qrstuvwxyz\n"},
      {{"trailing \t\xe3\x80\x80\n"}, "trailing\n"},
  };
  // A control sequence at every offset of a word-sized scan.
  const std::string plain = "0123456789abcdefghijklmn";
  // Includes the offset after the last character, so the sequence also stands right before the
  // line end.
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    cases.push_back({{plain.substr(0, at) + E + "[1m" + plain.substr(at) + "\n"}, plain + "\n"});
  }
  for (const auto& c : cases) {
    LogFixture f;
    auto log = f.start(false);
    for (const auto& chunk : c.chunks) log->output(chunk);
    EXPECT_EQ(f.done(*log), c.text) << ::testing::PrintToString(c.chunks);
  }
}

TEST(TextLog, StampsFollowTheClockAcrossChunks) {
  LogFixture f;
  auto log = f.start(true);
  log->output("a\nb");
  f.now.tm_sec = 1;
  log->output("c\nd\n");
  f.now.tm_hour = 11;
  f.now.tm_sec = 1;
  log->output("e\n");
  EXPECT_EQ(f.done(*log),
            "[2026-11-11 10:00:00] a\n"
            "[2026-11-11 10:00:00] bc\n"
            "[2026-11-11 10:00:01] d\n"
            "[2026-11-11 11:00:01] e\n");
}

TEST(TextLog, PromptNearTheEndOfALongChunkIsRedacted) {
  std::string korean;  // three bytes a character: a cut of the chunk lands inside one
  while (korean.size() < 10001) korean += "\xea\xb0\x80";
  const std::string prompt = "\xeb\xb9\x84\xeb\xb0\x80\xeb\xb2\x88\xed\x98\xb8: ";
  // The resets show nothing on screen, so the prompt is still the end of the last line, though 600
  // bytes follow it.
  std::string resets;  // the prompt 600 bytes before the end
  for (int i = 0; i < 150; ++i) resets += "\x1b[0m";
  for (const std::string& filler : {std::string(10000, 'x'), korean}) {
    LogFixture f;
    auto log = f.start(false);
    log->output(filler + "\r\n" + prompt + resets);
    log->input("hunter2");
    log->input("\r");
    log->output("\r\n");
    const auto text = f.done(*log);
    EXPECT_TRUE(text.ends_with("\n" + prompt + "[redacted-input]\n")) << text.substr(text.size() - 60);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
  }
}

TEST(TextLog, MultiTapCombines) {
  // Null entries are left out: with none left the result is null, with one left it is that log
  // itself, and with two it is a new object that passes each call to both.
  EXPECT_EQ(MultiTap::combine({nullptr, nullptr}), nullptr);
  LogFixture f;
  auto log = f.start(false);
  EXPECT_EQ(MultiTap::combine({nullptr, log}), log);
  auto both = MultiTap::combine({log, log});
  ASSERT_NE(both, nullptr);
  EXPECT_NE(both, log);
  both->output("x\n");
  EXPECT_EQ(f.done(*log), "x\nx\n");
}

}  // namespace
