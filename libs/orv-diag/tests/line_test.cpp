/*
 * Checks how one log line is built, from the time stamp through quoting and field recording to the
 * finished, length-limited text. Fields turns recorded values into key and text pairs, quoting or
 * omitting them on the way, and format_line puts time, level, short target, message and those
 * pairs together. Most expectations are exact strings, because spacing and escapes are part of the
 * format. Time zone tests change the process environment and go through with_tz, which puts it
 * back.
 */
#include "orv_diag/line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace orv_diag::core {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kMoment = 1741323909042;  // 2025-03-07 05:05:09.042 UTC

// Runs the body with TZ set, restoring the previous zone afterwards.
template <class F>
void with_tz(const char* tz, F body) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may change the storage that getenv points to. Afterwards old is tested
  // for null and no longer read.
  const std::string saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  body();
  // An unset TZ means the system's zone, which differs from an empty TZ, so the two are restored
  // differently.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(LineTest, TimestampRendersOffsetAndMilliseconds) {
  EXPECT_EQ(timestamp({kMoment, 9 * 3600}), "2025-03-07 14:05:09.042+09:00");
  EXPECT_EQ(timestamp({kMoment, 0}), "2025-03-07 05:05:09.042+00:00");
  // The offset is in seconds east of UTC: -(3 * 3600 + 1800) is -12600, which takes 05:05 back to
  // 01:35.
  EXPECT_EQ(timestamp({kMoment, -(3 * 3600 + 1800)}), "2025-03-07 01:35:09.042-03:30");
  // One millisecond before the epoch must round down to the previous second. Rounding towards zero
  // would give second 0 and a negative millisecond part.
  EXPECT_EQ(timestamp({-1, 0}), "1969-12-31 23:59:59.999+00:00");
}

TEST(LineTest, LocalTimeFollowsTz) {
  // POSIX zone strings count hours west of UTC, so "KST-9" is nine hours ahead and "NST+3:30" is
  // behind.
  with_tz("KST-9", [] { EXPECT_EQ(timestamp(local_time_at(kMoment)), "2025-03-07 14:05:09.042+09:00"); });
  with_tz("NST+3:30", [] { EXPECT_EQ(timestamp(local_time_at(kMoment)), "2025-03-07 01:35:09.042-03:30"); });
  with_tz("UTC0", [] {
    const LocalTime now = local_now();
    EXPECT_EQ(now.utc_offset_s, 0);
    // 10 bytes of date, a space, 12 of time and 6 of offset make 29, a width other tests rely on.
    EXPECT_EQ(timestamp(now).size(), 29u);
  });
}

TEST(LineTest, QuotedDebugEscapes) {
  EXPECT_EQ(quoted_debug("a\"b\\c"), R"("a\"b\\c")");
  // The explicit length of 8 keeps the trailing NUL, at which a plain literal would end.
  EXPECT_EQ(quoted_debug(std::string("t\tr\rn\nz\0", 8)), R"("t\tr\rn\nz\0")");
  EXPECT_EQ(quoted_debug("bell\x07"), R"("bell\u{7}")");
  EXPECT_EQ(quoted_debug("zero\u200bwidth"), R"("zero\u{200b}width")");
  EXPECT_EQ(quoted_debug("it's 한글"), "\"it's 한글\"");
  EXPECT_EQ(quoted_debug(""), "\"\"");
}

TEST(LineTest, NeedsQuotesTable) {
  // Fields are written as key=value with spaces between them, so a value that is empty or holds
  // white space, an equals sign or a quote would be ambiguous when bare.
  for (auto yes : {"", "a b", "a=b", "a\"b", "a\u3000b", "a\u0085b", "tab\there"}) {
    EXPECT_TRUE(needs_quotes(yes)) << yes;
  }
  for (auto no : {"abc", "a,b", "db1.corp:22", "한글", "it's"}) EXPECT_FALSE(needs_quotes(no)) << no;
}

TEST(LineTest, OneLineKeepsTextOnOneLine) {
  // Tab becomes a space, newline the two characters \n, carriage return disappears, and the bell
  // turns into a question mark.
  EXPECT_EQ(one_line("a\tb\nc\r\x07"), "a b\\nc?");
  EXPECT_EQ(one_line("x\u0085y\x7f"), "x?y?");
  EXPECT_EQ(one_line("bad\xffz"), "bad\uFFFDz");
  EXPECT_EQ(one_line("plain 한글"), "plain 한글");
}

TEST(LineTest, FloatsAreShortestWithoutExponent) {
  const std::vector<std::pair<double, std::string_view>> cases{
      {1.0, "1"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(format_f64(value), want);
  // Written without an exponent, this value needs over 300 decimals, so only the presence of some
  // text is checked.
  EXPECT_FALSE(format_f64(std::numeric_limits<double>::denorm_min()).empty());
}

TEST(LineTest, FieldsQuoteAndOmit) {
  Fields f;
  f.record_str("message", "first");
  f.record_str("host", "db1");
  f.record_str("note", "two words");
  f.record_str("empty", "");
  f.record_str("eq", "a=b");
  f.record_str("password", "hunter 2");
  f.record_str("db_pwd", "x");
  f.record_str("apiKey", "k");
  // Numbers stay visible even under a sensitive key: password_len and token are kept, whereas text
  // under password, db_pwd, apiKey or secret is omitted.
  f.record_i64("password_len", -5);
  f.record_u64("token", 7);
  f.record_bool("ok", true);
  f.record_f64("ratio", 0.25);
  // Debug text that starts with a quote counts as already quoted and isn't quoted again, despite
  // its space.
  f.record_debug("err", "\"quoted\" already");
  f.record_debug("opt", "Some(1)");
  f.record_debug("spaced", "two words");
  f.record_debug("secret", "Some(\"s3cr3t\")");
  f.record_str("log.target", "ignored");
  // The later message replaces the first. Neither it nor log.target appears among the fields,
  // which keep their recording order.
  f.record_debug("message", "second");
  ASSERT_NE(f.message(), nullptr);
  EXPECT_EQ(*f.message(), "second");
  EXPECT_EQ(f.fields(), (Pairs{{"host", "db1"},
                              {"note", "\"two words\""},
                              {"empty", "\"\""},
                              {"eq", "\"a=b\""},
                              {"password", "[omitted]"},
                              {"db_pwd", "[omitted]"},
                              {"apiKey", "[omitted]"},
                              {"password_len", "-5"},
                              {"token", "7"},
                              {"ok", "true"},
                              {"ratio", "0.25"},
                              {"err", "\"quoted\" already"},
                              {"opt", "Some(1)"},
                              {"spaced", "\"two words\""},
                              {"secret", "[omitted]"}}));
}

TEST(LineTest, FormatLineLayout) {
  const LocalTime now{kMoment, 9 * 3600};
  EXPECT_EQ(format_line(now, EventLevel::Info, "orv_ssh::connect", "connected",
                        Pairs{{"host", "db1"}, {"port", "22"}, {"took_ms", "311"}}),
            "2025-03-07 14:05:09.042+09:00 INFO  [ssh.connect] connected host=db1 port=22 took_ms=311");
  // With an empty message the spaces on both sides of it remain, hence two before k=v.
  EXPECT_EQ(format_line(now, EventLevel::Warn, "varnhelm::shell", "", Pairs{{"k", "v"}}),
            "2025-03-07 14:05:09.042+09:00 WARN  [varnhelm.shell]  k=v");
  EXPECT_EQ(format_line(now, EventLevel::Trace, "x", "line\nfeed\r\x07", {}),
            "2025-03-07 14:05:09.042+09:00 TRACE [x] line\\nfeed?");
  EXPECT_EQ(format_line(now, EventLevel::Error, "x", "login password=hunter2 done", {}),
            "2025-03-07 14:05:09.042+09:00 ERROR [x] login password=[omitted] done");
}

TEST(LineTest, LongLineIsCutAtCharacterBoundary) {
  const LocalTime now{kMoment, 9 * 3600};
  std::string message;
  for (int i = 0; i < 10000; ++i) message += "\u00e9";  // two bytes each
  // 29 time stamp bytes + " DEBUG [xy] " puts every character start on an odd offset.
  const std::string line = format_line(now, EventLevel::Debug, "xy", message, {});
  const std::string full_size = std::to_string(29 + 12 + message.size());
  ASSERT_EQ(full_size, "20041");
  const auto note = line.find("\u2026[+");
  ASSERT_NE(note, std::string::npos);
  // The prefix takes 41 bytes, so 8171 whole two-byte characters fit before offset 16383. The
  // rest, 20041 - 16383 = 3658 bytes, is what the note reports.
  EXPECT_EQ(note, 16383u);
  EXPECT_EQ(line.substr(note), "\u2026[+3658 bytes]");
  EXPECT_EQ(static_cast<unsigned char>(line[note - 1]), 0xA9);  // the last kept é is whole

  // " INFO  [x] " is 11 bytes long, so the line reaches the limit exactly and must not be cut.
  const std::string exact(kMaxLineBytes - 29 - 11, 'a');
  EXPECT_EQ(format_line(now, EventLevel::Info, "x", exact, {}).size(), kMaxLineBytes);
}

}  // namespace
}  // namespace orv_diag::core
