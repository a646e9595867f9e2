// Lines that scroll past a terminal's history are left out, and only where
// the screen really scrolls them there.
#include "orv_ssh/scroll_trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_ssh::scroll_trim {
namespace {

constexpr std::uint64_t kKept = 1200;

std::string repeat(std::string_view line, std::size_t times) {
  std::string out;
  out.reserve(line.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += line;
  return out;
}

// Trims `text` in one call on a fresh 40-row terminal (or `trim`).
std::string trimmed(std::string text, ScrollTrim& trim) {
  trim.trim(text, [] { return kKept; });
  return text;
}
std::string trimmed(std::string text) {
  ScrollTrim trim(40);
  return trimmed(std::move(text), trim);
}

TEST(ScrollTrim, KeepsOnlyTheLinesTheTerminalCanHold) {
  EXPECT_EQ(kept_lines(10000, 40), 10000u + 512 + 64);
  EXPECT_EQ(kept_lines(10000, 300), 10000u + 600 + 64);
  const std::string flood = "$ yes\r\n" + repeat("y\r\n", 50000) + "done\r\n$ ";
  EXPECT_EQ(trimmed(flood), "\r\n" + repeat("y\r\n", kKept - 1) + "done\r\n$ ");
  // Nothing is left out of a stretch the history holds.
  const std::string few = repeat("y\r\n", kKept);
  EXPECT_EQ(trimmed(few), few);
  // Lines ended by LF alone go on from the column where the last ended, so
  // none of them is a place to cut.
  const std::string bare = repeat("y\n", 50000);
  EXPECT_EQ(trimmed(bare), bare);
}

TEST(ScrollTrim, CarriesTheColoursInEffectAcrossTheCut) {
  // Each line coloured and reset: the last reset is all that is carried.
  const std::string logs = repeat("\x1b[32mINFO\x1b[0m request served\x1b[K\r\n", 5000);
  const std::string line = "\x1b[32mINFO\x1b[0m request served\x1b[K\r\n";
  EXPECT_EQ(trimmed(logs), "\x1b[0m\r\n" + repeat(line, kKept));
  // A colour set once before the flood, with no reset: carried as set.
  const std::string red = "\x1b[1;31m" + repeat("e\r\n", 5000);
  EXPECT_EQ(trimmed(red), "\x1b[1;31m\r\n" + repeat("e\r\n", kKept));
}

TEST(ScrollTrim, LeavesWholeWhatDoesNotScrollIntoHistory) {
  struct Case {
    const char* name;
    std::string before;
  };
  const std::vector<Case> cases = {
      {"alternate screen", "\x1b[?1049h"},
      {"alternate screen by its C1 CSI", "\xc2\x9b?1047h"},
      {"scrolling region", "\x1b[5;20r"},
      {"origin mode", "\x1b[?6h"},
      {"inside an unfinished title", "\x1b]0;build "},
      {"inside an unfinished device control string", "\x1bPq"},
  };
  const std::string flood = repeat("y\r\n", 5000);
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed(c.before + flood), c.before + flood) << c.name;
  }
  // Each ends where its reset, or a resize, says so.
  ScrollTrim trim(40);
  EXPECT_EQ(trimmed("\x1b[?1049h" + flood, trim).size(), 8 + flood.size());
  EXPECT_LT(trimmed("\x1b[?1049l" + flood, trim).size(), flood.size());
  EXPECT_EQ(trimmed("\x1b[2;30r" + flood, trim).size(), 7 + flood.size());
  EXPECT_LT(trimmed("\x1b[r" + flood, trim).size(), flood.size());
  EXPECT_EQ(trimmed("\x1b[1;39r" + flood, trim).size(), 7 + flood.size());
  trim.resized(39);
  EXPECT_LT(trimmed(flood, trim).size(), flood.size());
  // A region as tall as the screen is no region.
  EXPECT_LT(trimmed("\x1b[1;39r" + flood, trim).size(), flood.size());
  EXPECT_EQ(trimmed("\x1b]2;title" + flood, trim).size(), 9 + flood.size());
  EXPECT_LT(trimmed("\a" + flood, trim).size(), flood.size());
}

TEST(ScrollTrim, FollowsSequencesAcrossTexts) {
  ScrollTrim trim(40);
  const std::string flood = repeat("y\r\n", 5000);
  EXPECT_EQ(trimmed("\x1b[?10", trim), "\x1b[?10");
  EXPECT_EQ(trimmed("49h" + flood, trim), "49h" + flood);
  EXPECT_EQ(trimmed("\x1b[?1049", trim), "\x1b[?1049");
  EXPECT_LT(trimmed("l" + flood, trim).size(), flood.size());
}

TEST(ScrollTrim, OtherControlsEndAStretch) {
  // A bell (or any other control) between two halves the history holds
  // leaves both whole.
  const std::string half = repeat("y\r\n", kKept - 10);
  EXPECT_EQ(trimmed(half + "\a" + half), half + "\a" + half);
  // A cursor move too: the stretch after it is counted on its own.
  const std::string moved = half + "\x1b[H" + repeat("y\r\n", 3000);
  EXPECT_EQ(trimmed(moved), half + "\x1b[H\r\n" + repeat("y\r\n", kKept));
  // Wide characters are text like any other.
  const std::string wide = repeat("\xea\xb0\x80\xe2\x94\x80 ok\r\n", 3000);
  EXPECT_EQ(trimmed(wide), "\r\n" + repeat("\xea\xb0\x80\xe2\x94\x80 ok\r\n", kKept));
}

}  // namespace
}  // namespace orv_ssh::scroll_trim
