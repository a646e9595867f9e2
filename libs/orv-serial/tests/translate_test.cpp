/*
 * Checks the text conversions between a device and the terminal: received newlines, time stamps,
 * the Enter key, local echo and the reconnect notice. RxConverter and Stamper remember where the
 * last chunk ended, so the calls within a test build on each other and their order matters.
 */
#include <gtest/gtest.h>

#include "orv_serial/xlate.hpp"

namespace {

using namespace orv_serial::xlate;
using orv_serial::config::EnterSends;
using orv_serial::config::RxNewline;
using namespace std::chrono;

// 2024-05-01 13:45:07.123 at UTC+09:00.
ZonedTime sample() {
  // The time is stored in UTC with the offset beside it: 04:45 plus nine hours gives 13:45.
  auto utc = sys_days{year{2024} / 5 / 1} + hours(4) + minutes(45) + seconds(7) + milliseconds(123);
  return {time_point_cast<system_clock::duration>(utc), hours(9)};
}

TEST(SerialTranslate, ReceiveNewlinesAcrossChunks) {
  RxConverter cr{.mode = RxNewline::CrCrlf};
  EXPECT_EQ(cr.convert("a\r"), "a\r\n");
  // The CR before it already went out as CR LF, so this LF is swallowed; the next one stands alone
  // and passes.
  EXPECT_EQ(cr.convert("\nb"), "b");
  EXPECT_EQ(cr.convert("\n"), "\n");
  EXPECT_EQ(cr.convert("\r\r"), "\r\n\r\n");

  RxConverter lf{.mode = RxNewline::LfCrlf};
  EXPECT_EQ(lf.convert("a\nb"), "a\r\nb");
  EXPECT_EQ(lf.convert("a\r\nb"), "a\r\nb");
  EXPECT_EQ(lf.convert("a\r"), "a\r");
  EXPECT_EQ(lf.convert("\nb"), "\nb");

  RxConverter none;
  EXPECT_EQ(none.convert("a\r\n\nb"), "a\r\n\nb");
  // The mode may change between calls without losing the pair.
  RxConverter switching{.mode = RxNewline::LfCrlf};
  EXPECT_EQ(switching.convert("x\r"), "x\r");
  switching.mode = RxNewline::CrCrlf;
  EXPECT_EQ(switching.convert("\ny"), "\ny");
}

TEST(SerialTranslate, FormatStamp) {
  EXPECT_EQ(format_stamp("[%Y-%m-%d %H:%M:%S.%f] ", sample()), "[2024-05-01 13:45:07.123] ");
  // An unknown code and a lone percent sign stay as they are, while %% becomes one.
  EXPECT_EQ(format_stamp("%Q 100% %%", sample()), "%Q 100% %");
  EXPECT_EQ(format_stamp("100%", sample()), "100%");
  // An offset that crosses midnight moves the date too.
  ZonedTime late{sample().utc + hours(15), hours(9)};
  EXPECT_EQ(format_stamp("%Y-%m-%d %H", late), "2024-05-02 04");
  ZonedTime west{sample().utc, hours(-5)};
  // 04:45 UTC less five hours is 23:45 on 30 April.
  EXPECT_EQ(format_stamp("%d %H:%M", west), "30 23:45");
}

TEST(SerialTranslate, StampsGoAtLineStartsOutsideEscapes) {
  int reads = 0;
  Stamper s("[T] ", [&] {
    ++reads;
    return sample();
  });
  EXPECT_EQ(s.stamp("ok\r\nnext"), "[T] ok\r\n[T] next");
  // The clock is read once for each stamp written.
  EXPECT_EQ(reads, 2);
  // The last chunk ended mid-line, so the stamp waits for the next line and its first printable
  // character.
  EXPECT_EQ(s.stamp("\r\n\x1b[31mred"), "\r\n\x1b[31m[T] red");
  EXPECT_EQ(s.stamp("\n\x1b]0;title\x07x"), "\n\x1b]0;title\x07[T] x");
  // Sequences split across chunks, a command string ended by ESC \, a
  // two-character escape, and empty lines.
  EXPECT_EQ(s.stamp("\n\x1b["), "\n\x1b[");
  EXPECT_EQ(s.stamp("1mA"), "1m[T] A");
  EXPECT_EQ(s.stamp("\n\x1b]2;t\x1b\\\x1b(Bz\n\n\r\n"), "\n\x1b]2;t\x1b\\\x1b(B[T] z\n\n\r\n");
  // A tab counts as printable; a multi-byte character is never split.
  EXPECT_EQ(s.stamp("\t\n\xc3\xa9"), "[T] \t\n[T] \xc3\xa9");
}

TEST(SerialTranslate, EnterEchoAndNotice) {
  EXPECT_EQ(convert_enter("ls\r", EnterSends::Crlf), "ls\r\n");
  EXPECT_EQ(convert_enter("ls\r", EnterSends::Lf), "ls\n");
  EXPECT_EQ(convert_enter("ls\r", EnterSends::Cr), "ls\r");
  EXPECT_EQ(convert_enter("a\nb\r", EnterSends::Crlf), "a\nb\r\n");
  // Delete is echoed as back, blank, back, which wipes the last character.
  EXPECT_EQ(echo_text("ab\x7f\r"), "ab\b \b\r\n");
  EXPECT_EQ(reconnected_line(sample()), "\r\n── Reconnected 13:45:07 ──\r\n");
}

}  // namespace
