/*
 * Checks text search in recordings by writing small cast files and comparing the hit count, the
 * first hit's time, its source and its snippet. Fixed tables cover terminal control sequences, odd
 * JSON and file limits. Further tests move a hit through each position of a block, and compare the
 * search with a slow reader that takes one character at a time, over random texts. Most of these
 * pass through cast_of, which turns a list of events into a file; the JSON tests write their lines
 * by hand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <random>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/cast.hpp"
#include "orv_rec/search.hpp"
#include "test_support/scratch.hpp"
#include "test_support/timing.hpp"

namespace {

using orv_rec::search::search_recording;
using test_support::ScratchDir;

// One event: seconds from the start, a kind ('o' output, 'i' input; 'r' and 'm' are not searched)
// and its text.
struct Ev {
  double t;
  char code;
  std::string data;
};

// The header has to come first, because the search takes no hits from the first line.
std::string cast_of(const std::vector<Ev>& events) {
  std::string text = "{\"version\":2}\n";
  for (const auto& e : events) text += orv_rec::cast::event_line(e.t, e.code, e.data);
  return text;
}

TEST(RecSearch, Table) {
  orv_i18n::set_language("en");
  ScratchDir dir;
  const std::string E = "\x1b";
  struct Case {
    std::string what;
    std::vector<Ev> events;
    std::string query;
    std::uint32_t count;
    std::string snippet;
    std::string source;
    double at;
  };
  // A hit has the time of the event that completes it: "rm -" at 1 and "rf /tmp" at 2 give 2. In
  // input, "pasx" and two backspaces leave "pa", and "ss" makes it "pass"; in output the
  // backspaces erase nothing. "aa" is found in "aaaa" at offsets 0, 1 and 2. A snippet ends with
  // its hit and starts at most 80 characters before it, with an ellipsis for what was cut.
  const std::vector<Case> cases = {
      {"case", {{1, 'o', "error Error ERROR"}}, "ERROR", 3, "error", "output", 1},
      {"query upper", {{1, 'o', "fail"}}, " FAIL ", 1, "fail", "output", 1},
      {"dotted I", {{1, 'o', "\xC4\xB0"}}, "\xC4\xB0", 0, "", "", 0},
      {"spans events", {{1, 'o', "rm -"}, {2, 'o', "rf /tmp"}}, "rm -rf", 1, "rm -rf", "output", 2},
      {"no line break", {{1, 'o', "rm -\n"}, {2, 'o', "rf"}}, "rm -rf", 0, "", "", 0},
      {"colour between", {{1, 'o', "r" + E + "[31mm"}}, "rm", 1, "rm", "output", 1},
      {"title hidden", {{1, 'o', E + "]0;secret title\x07x"}}, "title", 0, "", "", 0},
      {"input erase", {{1, 'i', "pasx\b\bss"}}, "pass", 1, "pass", "input", 1},
      {"output no erase", {{1, 'o', "pasx\b\bss"}}, "pass", 0, "", "", 0},
      {"tab", {{1, 'o', "a\tb"}}, "a b", 1, "a b", "output", 1},
      {"two windows", {{1, 'i', "ab"}, {2, 'o', "ab"}}, "ab", 2, "ab", "input", 1},
      {"overlap", {{1, 'o', "aaaa"}}, "aa", 3, "aa", "output", 1},
      {"other kinds", {{1, 'r', "ab"}, {2, 'm', "ab"}}, "ab", 0, "", "", 0},
      {"long line", {{1, 'o', std::string(100, 'x') + "needle"}}, "needle",
       1, "…" + std::string(80, 'x') + "needle", "output", 1},
      {"past the window", {{1, 'o', std::string(9000, 'x') + "needle" + std::string(5000, 'y') + "NEEDLE"}},
       "needle", 2, "…" + std::string(80, 'x') + "needle", "output", 1},
      {"later hits before a break", {{1, 'o', "ab\r\n"}, {2, 'o', "xxAB\r\nab\r"}}, "ab", 3, "ab", "output", 1},
      {"later hit across events before a break", {{1, 'o', "world\r\n"}, {2, 'o', "wo"}, {3, 'o', "rld\r\n"}},
       "world", 2, "world", "output", 1},
      {"kelvin sign folds to k", {{1, 'o', "o\xE2\x84\xAAy"}}, "OK", 1, "o\xE2\x84\xAA", "output", 1},
  };
  for (const auto& c : cases) {
    const auto path = dir / "r.cast";
    test_support::write_file(path, cast_of(c.events));
    const auto hit = search_recording(path, c.query);
    ASSERT_TRUE(hit.has_value()) << c.what;
    EXPECT_EQ(hit->count, c.count) << c.what;
    if (c.count == 0) {
      EXPECT_FALSE(hit->at.has_value()) << c.what;
      EXPECT_EQ(hit->to_json().dump(), R"({"count":0})") << c.what;
      continue;
    }
    EXPECT_EQ(hit->snippet, c.snippet) << c.what;
    EXPECT_EQ(hit->source, c.source) << c.what;
    EXPECT_EQ(hit->at, c.at) << c.what;
  }
}

// Text is looked at sixteen bytes at a time: hits, line ends and escapes at
// every position of those blocks.
TEST(RecSearch, EveryOffsetOfARun) {
  ScratchDir dir;
  for (std::size_t before = 0; before < 34; ++before) {
    for (std::size_t after : {0, 1, 9, 15, 16, 17}) {
      const std::string line = std::string(before, 'x') + "nEEdle" + std::string(after, 'y');
      // Four hits a file: one before the line break, two on the next line with an escape sequence
      // between them, and one in the second event, which continues that line.
      const std::vector<Ev> events = {{1, 'o', line + "\r\n" + line + "\x1b[0m" + line}, {2, 'o', line + "\n"}};
      test_support::write_file(dir / "r.cast", cast_of(events));
      const auto hit = search_recording(dir / "r.cast", "needle");
      ASSERT_TRUE(hit.has_value());
      ASSERT_EQ(hit->count, 4u) << before << " " << after;
      // At most 33 characters stand before the hit, fewer than 80, so the snippet is the start of
      // the line in its original case with no ellipsis.
      EXPECT_EQ(hit->snippet, line.substr(0, before + 6)) << before << " " << after;
    }
  }
}

// Lines written by other tools: every form JSON allows is read, and a line
// that is not JSON is skipped as before.
TEST(RecSearch, HandWrittenLines) {
  ScratchDir dir;
  const struct {
    std::string line;
    // 0 means that the line was refused, that its kind is not searched, or that a line break
    // splits the text as in "hi\nt"; the search itself succeeds each time. Counting the outer
    // array, 127 inner brackets make 128 levels, the deepest accepted.
    std::uint32_t count;
  } cases[] = {
      {R"([1, "o", "hit"])", 1},
      {" [ 1.5e0 ,\t\"o\" , \"hit\" ] \r", 1},
      {R"([1,"o","h\u0069t"])", 1},
      {R"([1,"o","\ud83d\ude00hit"])", 1},
      {R"([1,"o","hi\nt"])", 0},
      {R"([1,"o","hit",7])", 1},
      {R"([1,"\u006f","hit"])", 1},
      {R"([-0.25,"i","hit"])", 1},
      {R"([01,"o","hit"])", 0},
      {R"([1,"o","\ud83dhit"])", 0},
      {R"([1,"o","hit"] x)", 0},
      {R"([1,"r","hit"])", 0},
      {"[1,\"o\",\"h\xFFit\"]", 0},
      {"[1,\"o\",\"hit\x01\"]", 0},
      // Further elements count when well formed, as the JSON reader takes them.
      {R"([1,"o","hit",[1,{"a":[true,null,false,-2.5e3],"b":{}},"x"],{}, [] ])", 1},
      {R"([1,"o","hit",])", 0},
      {R"([1,"o","hit",{"a" 1}])", 0},
      {R"([1,"o","hit",{"a":1,}])", 0},
      {R"([1,"o","hit",tru])", 0},
      {R"([1,"o","hit",1e400])", 0},
      {R"([1,"o","hit",[1])", 0},
      {R"([1,"o","hit",[1}])", 0},
      {R"([1,"o","hit",1] ])", 0},
      {"[1,\"o\",\"hit\"," + std::string(127, '[') + std::string(127, ']') + "]", 1},
      {"[1,\"o\",\"hit\"," + std::string(128, '[') + std::string(128, ']') + "]", 0},
      // A time the reader cannot hold is no event; one too small is zero.
      {R"([1e400,"o","hit"])", 0},
      {"[" + std::string(400, '9') + R"(,"o","hit"])", 0},
      {R"([1e-400,"o","hit"])", 1},
      {R"([1,"\u0072","hit"])", 0},
      {R"([1,"oo","hit"])", 0},
      {R"([1,"","hit"])", 0},
      {R"([1,o,"hit"])", 0},
      {R"([1,"o",hit])", 0},
      {R"({"t":1,"o":"hit"})", 0},
  };
  for (const auto& c : cases) {
    test_support::write_file(dir / "r.cast", "{}\n" + c.line + "\n");
    const auto hit = search_recording(dir / "r.cast", "hit");
    ASSERT_TRUE(hit.has_value()) << c.line;
    EXPECT_EQ(hit->count, c.count) << c.line;
  }
  // A line refused after its text has been read leaves no trace: no hit,
  // no first hit, and the window and escape state as the next line expects.
  test_support::write_file(dir / "r.cast", "{}\n" R"([1,"o","ab"])" "\n" R"([2,"o","cd ef\r\nhit\u001b[3",])" "\n"
                                            R"([3,"o","mef"])" "\n");
  // The refused line ends in a stray comma. Had its text been kept, "abcd" would be found; had its
  // line break counted, "ab" would be gone before "mef" arrives; had its open escape counted, the
  // "m" would end that sequence and leave "abef". The right reading is "ab" followed by "mef".
  for (const auto& [query, count] : {std::pair{"abmef", 1u}, {"abcd", 0u}, {"hit", 0u}, {"abef", 0u}}) {
    EXPECT_EQ(search_recording(dir / "r.cast", query)->count, count) << query;
  }
  const auto later = search_recording(dir / "r.cast", "ef");
  EXPECT_EQ(later->count, 1u);
  EXPECT_EQ(later->at, 3);
  EXPECT_EQ(later->snippet, "abmef");
  // Both spellings of the hex digits mean the same letter. Matching ignores its case, while the
  // snippet keeps the case of the file.
  test_support::write_file(dir / "r.cast", "{}\n" R"([2,"o","caf\u00C9 \u00c9T\u00c9"])" "\n");
  EXPECT_EQ(search_recording(dir / "r.cast", "\xC3\xA9t\xC3\xA9")->count, 1u);
  EXPECT_EQ(search_recording(dir / "r.cast", "CAF\xC3\x89")->snippet, "caf\xC3\x89");
}

// Lines that cannot be events cost no more than a look: each went through the
// full JSON reader, 10 MiB of empty lines in 15 s. The events among them
// are still found.
TEST(RecSearch, LinesThatAreNoEventsAreSkippedQuickly) {
  ScratchDir dir;
  std::string text = "{}\n";
  text.append(10u << 20, '\n');
  text += "[1,\"o\",\"hit\"]\n";
  for (int i = 0; i < 1000000; ++i) text += "[\n";
  for (int i = 0; i < 200000; ++i) text += "[1,\"o\",\"x\"\n[1,\"o\n{\"a\":1}\n";
  text += "[2,\"o\",\"hit\"]\n";
  test_support::write_file(dir / "r.cast", text);
  const auto start = std::chrono::steady_clock::now();
  const auto hit = search_recording(dir / "r.cast", "hit");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->count, 2u);
  EXPECT_EQ(hit->at, 1);
  // The counts are checked on every run, the time limit just where kJudgeSpeed is set.
  if (test_support::kJudgeSpeed) {
    EXPECT_LT(elapsed, std::chrono::seconds(3));
  }
}

// What a person saw or typed, read one character at a time: the reading the
// search's fast paths (runs in blocks, whole lines passed at once) must
// agree with. Lines here stay far below the window's size.
struct PlainReading {
  // Csi lasts until a byte from 0x40 to 0x7E. Str is hidden text such as a window title, ended by
  // BEL or by ESC and a backslash; StrEsc is the step after that ESC.
  enum class St { Ground, Escape, Csi, Str, StrEsc };
  struct Screen {
    St st = St::Ground;
    std::u32string line;
  };
  std::u32string needle;
  // Typed and printed text have separate lines and escape states, so no hit can join the two.
  Screen in, out;
  std::uint32_t count = 0;
  std::optional<double> at;

  // Covers ASCII and É, the letters with case that the random pieces and queries use. A piece with
  // another capital letter would need a rule here.
  static char32_t fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    return c == U'\u00C9' ? U'\u00E9' : c;
  }
  // Looks at the end of the line after each character, so overlapping hits count: "aba" is found
  // twice in "ababa". The caller must fold the needle, since just the line is folded here.
  void push(Screen& s, char32_t c, double t) {
    s.line += fold(c);
    if (s.line.size() >= needle.size() && s.line.ends_with(needle)) {
      ++count;
      if (!at) at = t;
    }
  }
  void feed(const Ev& e) {
    Screen& s = e.code == 'i' ? in : out;
    const std::u32string text = orv_core::utf8::code_points(e.data);
    for (const char32_t c : text) {
      switch (s.st) {
        case St::Ground:
          // Erasing a character does not take back a hit it had completed. In output, or on an
          // empty line, an erase character falls through all the branches and is ignored.
          if ((c == 0x08 || c == 0x7F) && e.code == 'i' && !s.line.empty()) s.line.pop_back();
          else if (c == 0x09) push(s, U' ', e.t);
          else if (c == 0x0A || c == 0x0D) s.line.clear();
          else if (c == 0x1B) s.st = St::Escape;
          else if (c >= 0x20 && c != 0x7F) push(s, c, e.t);
          break;
        case St::Escape:
          // These five open a string that stays hidden up to its end. Any character other than
          // them and '[' ends the escape at once.
          s.st = c == U'[' ? St::Csi : std::u32string_view(U"PX]^_").contains(c) ? St::Str : St::Ground;
          break;
        case St::Csi:
          if (c >= 0x40 && c <= 0x7E) s.st = St::Ground;
          break;
        case St::Str:
          if (c == 0x07) s.st = St::Ground;
          else if (c == 0x1B) s.st = St::StrEsc;
          break;
        case St::StrEsc: s.st = c == U'\\' ? St::Ground : St::Str; break;
      }
    }
  }
};

TEST(RecSearch, AgreesWithAPlainReadingOfRandomTexts) {
  ScratchDir dir;
  const std::vector<std::string> needles = {"ab", "b", "aba", "ab\"a", "xab", "abcdefghijklmnopqrstuvwxyz0123",
                                            "\xC3\xA9", "x\xC3\xA9ab", "b\\a"};
  // Backslashes next to "rn" or "r" test the reading of JSON escapes: a text backslash followed by
  // "rn" is stored as \\rn, which looks like a line break but is none.
  const std::vector<std::string> pieces = {"\r\n", "\r\n", "\n", "\r", "\x1b[01;34m", "\x1b[0m", "\x1b]0;ab\x07",
                                           "\\", "\"", "\t", "\b", "\xC3\x89", "\xC3\xA9", "a", "b", "AB", "\\a",
                                           "x", "ba", "\x7f", "abcdefghijklm", "NOPQRSTUVWXYZ0123", "rn", "\\r"};
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (const auto& query : needles) {
    std::vector<std::string> with = pieces;
    with.push_back(query);
    // The query with a style sequence in its middle must still be found: "ab" becomes "a", ESC[1m,
    // "b".
    with.push_back(query.substr(0, query.size() / 2) + "\x1b[1m" + query.substr(query.size() / 2));
    for (int file = 0; file < 8; ++file) {
      std::vector<Ev> events;
      PlainReading reading{orv_core::utf8::code_points(query)};
      for (char32_t& c : reading.needle) c = PlainReading::fold(c);
      for (int e = 0; e < 120; ++e) {
        std::string data;
        const int parts = std::uniform_int_distribution(1, 40)(random);
        for (int k = 0; k < parts; ++k) {
          // Runs of filler long enough to fill blocks of 16 and 64 bytes.
          if (random() % 3 == 0) data.append(random() % 90, 'x');
          data += with[random() % with.size()];
        }
        events.push_back({static_cast<double>(e + 1), random() % 6 == 0 ? 'i' : 'o', data});
        // Fed in the order of the file, because lines and escape states carry over from one event
        // to the next.
        reading.feed(events.back());
      }
      test_support::write_file(dir / "r.cast", cast_of(events));
      const auto hit = search_recording(dir / "r.cast", query);
      ASSERT_TRUE(hit.has_value());
      EXPECT_EQ(hit->count, reading.count) << query << " file " << file;
      EXPECT_EQ(hit->at, reading.at) << query << " file " << file;
    }
  }
}

TEST(RecSearch, FilesAndLimits) {
  ScratchDir dir;
  orv_i18n::set_language("en");
  // A blank query gives zero hits before the file matters, so it is no error that there is none.
  EXPECT_EQ(search_recording(dir / "none.cast", "   ")->count, 0u);
  EXPECT_EQ(search_recording(dir / "none.cast", "x").error(), "The recording file was not found.");
  ::mkfifo((dir / "fifo.cast").c_str(), 0600);
  // A plain read-only open of a pipe waits for a writer, and none comes here, so the search has to
  // refuse it instead of hanging.
  EXPECT_FALSE(search_recording(dir / "fifo.cast", "x").has_value());
  test_support::write_file(dir / "empty.cast", "");
  EXPECT_EQ(search_recording(dir / "empty.cast", "x")->count, 0u);
  test_support::write_file(dir / "header.cast", "{\"x\":\"needle\"}\n");
  EXPECT_EQ(search_recording(dir / "header.cast", "needle")->count, 0u);

  std::string many = "{}\n";
  for (int i = 0; i < 20000; ++i) many += "[1,\"o\",\"hit\"]\n";
  test_support::write_file(dir / "many.cast", many);
  EXPECT_EQ(search_recording(dir / "many.cast", "hit")->count, 9999u);

  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const auto cancelled = search_recording(dir / "many.cast", "hit", cancel);
  EXPECT_TRUE(cancelled->cancelled);
  // The flag is set before the search starts, yet 4095 hits are counted: with the header, 4096
  // lines are read before it takes effect. The partial count is returned, not an error.
  EXPECT_EQ(cancelled->count, 4095u);
  EXPECT_EQ(cancelled->to_json()["cancelled"], true);

  // An event line over 16 MiB is skipped; the lines after it still count.
  std::string big = "{}\n[1,\"o\",\"" + std::string(17 * 1024 * 1024, 'a') + "hit\"]\n[2,\"o\",\"hit\"]\n";
  test_support::write_file(dir / "big.cast", big);
  const auto hit = search_recording(dir / "big.cast", "hit");
  EXPECT_EQ(hit->count, 1u);
  EXPECT_EQ(hit->at, 2);
}

}  // namespace
