// Colour parsing and contrast as the importers and the front end share them;
// parseFloat is checked against Node's own.
#include "orv_store/theme_colors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "support.hpp"

namespace {

using namespace orv_store::themes::normalize;

// Checks the colour functions on tables of input and expected text. show() flattens a parsed
// colour to "r g b a", or "none" when parsing fails, so one table covers accepted and refused
// forms. Contrast and hex output are checked on boundary numbers, and js_parse_float() is compared
// with what a real Node process prints for the same inputs.
std::string show(std::string_view text) {
  auto c = parse_color(text);
  if (!c) return "none";
  return fmt::format("{} {} {} {}", c->r, c->g, c->b, orv_core::jsjson::js_number(c->a));
}

TEST(ThemeColors, ParsesHexAndFunctionalForms) {
  // Out-of-range parts are clamped and channels are rounded: in "rgb(50%, 0, 120%, 7)" 50% of 255
  // is 127.5 and becomes 128, 120% stops at 255 and alpha 7 at 1. A short hex digit is doubled, so
  // the 8 in "#0008" is 0x88, or 136/255. A hue of -120 wraps to 240, which is blue.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"#abc", "170 187 204 1"},
      {" #ABCDEF ", "171 205 239 1"},
      {"#0008", fmt::format("0 0 0 {}", orv_core::jsjson::js_number(136.0 / 255))},
      {"hsl(120, 100%, 50%)", "0 255 0 1"},
      {"HSLA(-120 100% 50% / 25%)", "0 0 255 0.25"},
      {"rgb(1, 2, 3, 0.5)", "1 2 3 0.5"},
      {"rgba(1 2 3)", "1 2 3 1"},
      {"rgb(50%, 0, 120%, 7)", "128 0 255 1"},
      {"rgb(-4, 300, 2.5)", "0 255 3 1"},
      {"rgb(1\xC2\xA0"
       "2\xE3\x80\x80"
       "3)",
       "1 2 3 1"},  // no-break and ideographic spaces
      {"#12345", "none"},
      {"red", "none"},
      {"rgb(1,2)", "none"},
      {"rgb(1,2,3,4,5)", "none"},
      {"rgb(a,b,c)", "none"},
      {"rgb (1,2,3)", "none"},
      {"rgb(1,2,3", "none"},
      {"", "none"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(show(text), want) << text;
}

TEST(ThemeColors, ContrastAndHexForm) {
  // White on black is the largest ratio, 1.05 / 0.05 = 21; equal colours give the smallest, 1.
  EXPECT_EQ(contrast_ratio("#ffffff", "#000000"), 21);
  EXPECT_EQ(contrast_ratio("#777", "#777777"), 1);
  // NaN makes a later < or > comparison false, so an unreadable colour counts as near to neither
  // side.
  EXPECT_TRUE(std::isnan(contrast_ratio("nope", "#000000")));
  // Nearer to white than to black: the importer's test for a light theme.
  EXPECT_LT(contrast_ratio("#fdf6e3", "#ffffff"), contrast_ratio("#fdf6e3", "#000000"));
  EXPECT_GT(contrast_ratio("#002b36", "#ffffff"), contrast_ratio("#002b36", "#000000"));
  // NaN becomes 0, and numbers outside 0 to 255 are clamped before they are written.
  EXPECT_EQ(to_hex6(std::nan(""), 300, -2), "#00ff00");
  // Halves round up: 127.5 gives 128, which is 80 in hex, and 254.5 gives ff.
  EXPECT_EQ(to_hex6(127.5, 0.49, 254.5), "#8000ff");
}

TEST(ThemeColors, ParseFloatAgreesWithNode) {
  // The samples probe where the numeric prefix ends ("1e+" is 1, "0x10" is 0), overflow and
  // underflow, the sign of zero, and 2^53 + 1, which a double cannot hold.
  const std::vector<std::string> inputs{".5",
                                        ".",
                                        "  -12px",
                                        "1e2x",
                                        "1e",
                                        "1e+",
                                        "Infinityx",
                                        "-Infinity",
                                        "+3.",
                                        "0x10",
                                        "NaN",
                                        "",
                                        "\t\n 7",
                                        "1.5e-3q",
                                        "-0",
                                        "00012",
                                        "1e400",
                                        "-1e400",
                                        "1e-400",
                                        "12.34.5",
                                        "\xE3\x80\x80"
                                        "8",
                                        "5e-1",
                                        "+-1",
                                        "infinity",
                                        "9007199254740993"};
  std::vector<std::string> lines;
  // JSON encoding keeps an input with a line break, such as "\t\n 7", on a single line of the
  // script's input.
  for (const auto& s : inputs) lines.push_back(orv_core::jsjson::to_js_compact(orv_core::Json(s)));
  if (!store_test::have_program("node")) GTEST_SKIP() << "node is not installed";
  store_test::TempDir dir;
  // String(-0) is "0" in JavaScript, so the script has to name negative zero itself.
  const auto out = store_test::run_node(
      dir,
      store_test::node_map_script(
          "const n = parseFloat(v); return Object.is(n, -0) ? '-0' : String(n);"),
      lines);
  ASSERT_EQ(out.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const double got = js_parse_float(inputs[i]);
    // Spells the special values as the script prints them; the test for zero comes first because
    // -0 == 0 and the sign would be lost.
    const std::string text = std::signbit(got) && got == 0 ? "-0"
                             : std::isnan(got)             ? "NaN"
                             : std::isinf(got)             ? (got > 0 ? "Infinity" : "-Infinity")
                                                           : orv_core::jsjson::js_number(got);
    EXPECT_EQ(text, out[i]) << inputs[i];
  }
}

}  // namespace
