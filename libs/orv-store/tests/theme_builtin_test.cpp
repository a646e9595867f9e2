// The built-in theme list compiled into the back end.
#include "orv_store/theme_builtin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv_core/jsjson.hpp"
#include "support.hpp"

namespace {

using namespace orv_store::themes::normalize;

// Pins the compiled-in theme list from three sides: its order and a few sampled values, its text
// against the JSON source in the tree, and the lookup by id. The tests share no state and read the
// list through THEMES(), find_builtin() and is_builtin_theme_id(). A theme that is added, moved or
// renamed has to be changed here as well as in the JSON.
TEST(BuiltinThemes, ListsNineteenThemesInOrder) {
  const auto& themes = builtin_themes::THEMES();
  ASSERT_EQ(themes.size(), 19U);
  const char* ids[] = {"varnhelm-dark",
                       "varnhelm-light",
                       "varnhelm-high-contrast",
                       "varnhelm-dim",
                       "everforest-dark",
                       "everforest-light",
                       "builtin-one-dark-pro",
                       "builtin-dracula",
                       "builtin-tokyo-night",
                       "builtin-github-dark",
                       "builtin-github-light",
                       "builtin-monokai",
                       "builtin-catppuccin-mocha",
                       "builtin-catppuccin-latte",
                       "builtin-night-owl",
                       "builtin-synthwave-84",
                       "builtin-solarized-dark",
                       "builtin-solarized-light",
                       "builtin-nord"};
  // The size check above must stop the test first, because a longer list would index past the end
  // of ids.
  for (std::size_t i = 0; i < themes.size(); ++i) EXPECT_EQ(themes[i]["id"], ids[i]);
  EXPECT_EQ(themes[7]["name"], "Dracula");
  EXPECT_EQ(themes[7]["terminal"]["cursor"], "#f8f8f2");
  EXPECT_EQ(themes[0]["ui"]["bgHover"], "#25292f");
  EXPECT_EQ(themes[1]["ui"]["bgElevated"], "#f6f8fa");
}

// What the back end reads is what the front end wrote, digit for digit: the
// ECMAScript writer gives the compiled-in text back.
TEST(BuiltinThemes, ReadsBackToTheSameText) {
  const std::string file = store_test::read_file(std::string(VARNHELM_SOURCE_DIR) +
                                                 "/libs/orv-store/src/builtin-themes.json");
  orv_core::Json list = orv_core::Json::array();
  for (const auto& t : builtin_themes::THEMES()) list.push_back(t);
  // The writer adds no line end, while the file has one.
  EXPECT_EQ(orv_core::jsjson::to_js_value_string(list) + "\n", file);
}

TEST(BuiltinThemes, FindsFormerIdsExactly) {
  ASSERT_NE(find_builtin("ornivale-dim"), nullptr);
  EXPECT_EQ((*find_builtin("ornivale-dim"))["id"], "varnhelm-dim");
  EXPECT_EQ((*find_builtin("quorbel-light"))["id"], "varnhelm-light");
  // Former ids are matched one by one, not by swapping the prefix: "ornivale-dim" is known,
  // "quorbel-dim" is not.
  EXPECT_EQ(find_builtin("quorbel-dim"), nullptr);
  EXPECT_EQ(find_builtin("Varnhelm-Dark"), nullptr);
  EXPECT_TRUE(is_builtin_theme_id("builtin-nord"));
  EXPECT_TRUE(is_builtin_theme_id("ornivale-high-contrast"));
  // The trailing space is not trimmed before the comparison.
  EXPECT_FALSE(is_builtin_theme_id("varnhelm-dark "));
  EXPECT_FALSE(is_builtin_theme_id(""));
}

}  // namespace
