/*
 * Checks the helpers that clean one settings value at a time, and the one that collects unknown
 * members. Tables pair JSON text with the expected result; js parses the text and the helper
 * receives a pointer, where null stands for a missing member. A refused value shows as an empty
 * string, an unset optional or the fallback number, depending on the helper.
 */
#include "orv_store/settings_values.hpp"

#include <gtest/gtest.h>

#include <array>

#include "settings_testing.hpp"

namespace orv_store::settings {
namespace {

using settings_testing::js;

TEST(SettingsValues, ProgramPath) {
  struct Case {
    const char* input;
    std::string want;
  };
  // Blanks and matching quotes are stripped in turn until neither is left: the first row loses its
  // outer blanks, its quotes and then the blanks inside them. Quotes of two kinds are no pair and
  // stay. A line break or NUL refuses the whole value.
  const Case cases[] = {
      {R"("  \"  C:\\Tools\\ed.exe  \"  ")", R"(C:\Tools\ed.exe)"},
      {R"("'/usr/bin/vim'")", "/usr/bin/vim"},
      {R"("notepad.exe")", "notepad.exe"},
      {R"("\"'nested'\"")", "nested"},  // stable: the next save would strip again
      {R"("\"")", "\""},                // one quote is no pair
      {R"("'x\"")", "'x\""},
      {R"("a\nb")", ""},
      {R"("a\rb")", ""},
      {R"("a\u0000b")", ""},
      {"42", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    const Json v = js(c.input);
    EXPECT_EQ(program_path(&v), c.want) << c.input;
  }
  EXPECT_EQ(program_path(nullptr), "");
  const Json long_path(std::string(1025, 'a'));
  EXPECT_EQ(program_path(&long_path), "");
  // 1024 characters is the longest path kept; one more gives an empty string.
  const Json max_path(std::string(1024, 'a'));
  EXPECT_EQ(program_path(&max_path), std::string(1024, 'a'));
}

TEST(SettingsValues, AbsPath) {
  struct Case {
    const char* input;
    std::string want;
  };
  // A drive letter needs a slash of either kind after its colon, so "c:/x" passes and "C:" does
  // not.
  const Case cases[] = {
      {R"("logs")", ""},
      {R"(" C:\\Logs ")", R"(C:\Logs)"},
      {R"("\\\\server\\share")", R"(\\server\share)"},
      {R"("/var/log")", "/var/log"},
      {R"("c:/x")", "c:/x"},
      {R"("C:")", ""},
      {R"("/a\u0000")", ""},
      {"true", ""},
  };
  for (const auto& c : cases) {
    const Json v = js(c.input);
    EXPECT_EQ(abs_path(&v), c.want) << c.input;
  }
}

TEST(SettingsValues, DaysIntRangeRatioWidth) {
  struct DayCase {
    const char* input;
    std::uint32_t want;
  };
  // The range is judged before rounding: 3650.4 would round to 3650, yet gives 90, and so does
  // -0.3. Null counts as 0 and [7] as 7, as in JavaScript's number conversion.
  const DayCase day_cases[] = {{"0", 0},       {"3650", 3650}, {"0.4", 0},      {"12.5", 13},
                               {"3650.4", 90}, {"-0.3", 90},   {"\"abc\"", 90}, {"{}", 90},
                               {"\"30\"", 30}, {"null", 0},    {"[7]", 7}};
  for (const auto& c : day_cases) {
    const Json v = js(c.input);
    EXPECT_EQ(days(&v), c.want) << c.input;
  }
  // A missing value gives 90, unlike a JSON null, which gives 0.
  EXPECT_EQ(days(nullptr), 90u);

  // A fraction is refused here, not rounded as in days, but numeric text is still accepted.
  const Json port = js("514"), half = js("514.5"), zero = js("0"), text = js("\"514\"");
  EXPECT_EQ(int_range(&port, 1, 65535), 514);
  EXPECT_EQ(int_range(&half, 1, 65535), std::nullopt);
  EXPECT_EQ(int_range(&zero, 1, 65535), std::nullopt);
  EXPECT_EQ(int_range(&text, 1, 65535), 514);
  EXPECT_EQ(int_range(nullptr, 0, 10), std::nullopt);

  struct RatioCase {
    const char* input;
    double want;
  };
  // The fallback 0.6 serves only the value that is no number; numbers out of range move to 0.2 or
  // 0.8.
  const RatioCase ratios[] = {
      {"0.95", 0.8}, {"0.12345", 0.2}, {"0.3336", 0.334}, {"\"abc\"", 0.6}, {"0.5", 0.5}};
  for (const auto& c : ratios) {
    const Json v = js(c.input);
    EXPECT_DOUBLE_EQ(ratio_or(&v, 0.6), c.want) << c.input;
  }

  struct WidthCase {
    const char* input;
    std::uint32_t want;
  };
  // Null counts as 0 and is raised to the lower bound 200, while "abc" takes the fallback 260.
  const WidthCase widths[] = {{"100", 200},  {"481", 480},     {"\"300\"", 300},
                              {"null", 200}, {"\"abc\"", 260}, {"300.5", 301}};
  for (const auto& c : widths) {
    const Json v = js(c.input);
    EXPECT_EQ(clamp_width(&v, 480, 260), c.want) << c.input;
  }
  EXPECT_EQ(clamp_width(nullptr, 480, 260), 260u);
}

TEST(SettingsValues, ExtrasKeepOrderAndSkipKnown) {
  constexpr std::array<std::string_view, 1> known{"known"};
  // Comparing the dumped text also checks the order: "b" stays ahead of "a" as in the input.
  EXPECT_EQ(extras(js(R"({"b": 1, "known": 2, "a": [3]})"), known).dump(), R"({"b":1,"a":[3]})");
  EXPECT_EQ(extras(js("[1]"), known), Json::object());
}

}  // namespace
}  // namespace orv_store::settings
