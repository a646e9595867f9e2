#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "orv_rec/names.hpp"

namespace {

using namespace orv_rec::names;
using orv_rec::recorder::utf16_cmp;

TEST(RecNames, SafeNameTable) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", "server"},
      {"___", "server"},
      {"!!!", "server"},
      {"   ", "server"},
      {"  my server  ", "my_server"},
      {"web01.prod", "web01_prod"},
      {"a/b\\c:d", "a_b_c_d"},
      {"db--main__1", "db--main__1"},
      {"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                   // e + U+0301 composes
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},     // jamo to 한
      {"emoji\xF0\x9F\x98\x80x", "emoji_x"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {std::string(39, 'a') + "_b", std::string(39, 'a')},          // cut ends in "_"
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << c.in;
  std::string astral;
  for (int i = 0; i < 30; ++i) astral += "\xF0\x90\x90\x80";  // U+10400, a letter
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xF0\x90\x90\x80";
  EXPECT_EQ(safe_name(astral), twenty);
}

TEST(RecNames, CastFileNameUsesLocalTimeAndMatches) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const std::int64_t ms = 1794411012345;  // 2026-11-11 15:30:12.345 UTC
  const auto utc = cast_file_name(ms, "web 1", "0123abcd");
  EXPECT_EQ(utc, "2026-11-11_153012_web_1_0123abcd.cast");
  EXPECT_EQ(cast_file_name(ms - 345, "web 1", "0123abcd"), utc);
  setenv("TZ", "Asia/Seoul", 1);
  tzset();
  EXPECT_EQ(cast_file_name(ms, "web 1", "0123abcd"), "2026-11-12_003012_web_1_0123abcd.cast");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(cast_file_name(-1, "x", "00000000").substr(0, 4), "1969");
  for (const char* n : {"", "한국 서버", "a.b/c"}) {
    EXPECT_TRUE(is_cast_file_name(cast_file_name(ms, n, random_hex8()))) << n;
  }
}

TEST(RecNames, RandomHexIsEightLowercaseDigits) {
  const auto a = random_hex8();
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a + random_hex8() + random_hex8(), a + a + a);
}

TEST(RecNames, MatcherTable) {
  const std::string base = "2026-11-11_153012_";
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {base + "web_1_0123abcd.cast", true},
      {base + "a_b_c_0123abcd.cast", true},
      {base + "web_0123abcd.CAST", false},
      {base + "web_0123ABCD.cast", false},
      {base + "web_0123abc.cast", false},
      {base + "web_0123abcde.cast", false},
      {base + std::string(60, 'a') + "_0123abcd.cast", true},
      {base + std::string(61, 'a') + "_0123abcd.cast", false},
      {base + "web_0123abcd.cast\n", false},
      {base + "a/b_0123abcd.cast", false},
      {base + "a\\b_0123abcd.cast", false},
      {"../" + base + "web_0123abcd.cast", false},
      {"2026-11-11_15301_web_0123abcd.cast", false},
      {"web_0123abcd.cast", false},
      {base + "w b_0123abcd.cast", false},
      {base + "\xFF_0123abcd.cast", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cast_file_name(c.name), c.ok) << c.name;
  std::string long_name = base;
  for (int i = 0; i < 60; ++i) long_name += "\xF0\x90\x90\x80";
  EXPECT_TRUE(is_cast_file_name(long_name + "_0123abcd.cast"));
  EXPECT_FALSE(is_cast_file_name(std::string(161, 'a')));
}

TEST(RecNames, Utf16CutsAndOrder) {
  const std::string s = "\xF0\x90\x80\x80" "ab";  // U+10000 a b
  EXPECT_EQ(take_utf16(s, 3), "\xF0\x90\x80\x80" "a");
  EXPECT_EQ(take_utf16(s, 1), "");
  EXPECT_EQ(take_utf16(s, 0), "");
  EXPECT_EQ(take_utf16(s, 99), s);
  EXPECT_EQ(tail_utf16(s, 2), "ab");
  EXPECT_EQ(tail_utf16(s, 3), "ab");
  EXPECT_EQ(tail_utf16(s, 4), s);
  EXPECT_EQ(utf16_len(s), 4u);
  EXPECT_TRUE(utf16_cmp("\xF0\x90\x80\x80", "\xEF\xBF\xBD") < 0);  // U+10000 before U+FFFD
  EXPECT_TRUE(utf16_cmp("ab", "abc") < 0);
  EXPECT_TRUE(utf16_cmp("abc", "abc") == 0);
  EXPECT_TRUE(utf16_cmp("2026-11-11_153013_a_00000000.cast", "2026-11-11_153012_z_00000000.cast") > 0);
}

}  // namespace
