#include "orv_core/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(Ascii, TrimsAndTellsBlankTextByTheCLocalesWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\ta b\r\n", "a b"},
      {"\x1c" "a\x1c", "\x1c" "a\x1c"},              // file separator is no white space here
      {"\xC2\xA0" "a\xC2\xA0", "\xC2\xA0" "a\xC2\xA0"},  // nor is a no-break space
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(orv_core::ascii::trim(text), want) << text;
    EXPECT_EQ(orv_core::ascii::is_blank(text), want.empty()) << text;
  }
}

}  // namespace
