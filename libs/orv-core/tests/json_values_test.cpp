/*
 * Checks a reader that splits text into consecutive JSON values and a writer that keeps object
 * keys in insertion order. The reader's results are turned back into text by the writer, so a
 * fault in either shows up as a string difference. Failures are compared by line, column and the
 * wording that ends the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "orv_core/json.hpp"

namespace {

using orv_core::Json;
namespace json = orv_core::json;

// Puts a semicolon after each value, the last included, so no values give an empty string and a
// split value shows as an extra semicolon.
std::string texts(const std::vector<Json>& values) {
  std::string out;
  for (const auto& v : values) out += json::to_ordered(v) + ";";
  return out;
}

TEST(JsonValues, ReadsValuesOneAfterAnother) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"1 2", "1;2;"},
      {"{}{}", "{};{};"},
      {R"({"a":"}"} ["]",[]])", R"({"a":"}"};["]",[]];)"},
      {"\"a\\\"b\" null\ntrue", R"("a\"b";null;true;)"},
      {"-1.5[0]", "-1.5;[0];"},
  };
  for (const auto& [text, want] : cases) {
    auto values = json::parse_values(text);
    ASSERT_TRUE(values) << text << ": " << values.error().message;
    EXPECT_EQ(texts(*values), want) << text;
  }
}

TEST(JsonValues, StopsRightAfterTheLimit) {
  auto values = json::parse_values("1 2 3 not json at all", 3);
  ASSERT_TRUE(values);
  EXPECT_EQ(texts(*values), "1;2;3;");
  // With a limit of 4 the reader has to go past the 3, meets the x and fails; a limit of 3 never
  // looks that far.
  EXPECT_FALSE(json::parse_values("1 2 3 x", 4));
}

TEST(JsonValues, ErrorsCountPositionsInTheWholeText) {
  // Positions start at 1. Input that ends early is reported one past its last byte: "[1, 2" has
  // five bytes, so column 6.
  struct Case {
    std::string_view text;
    std::size_t line, column;
  } cases[] = {
      {"{} x", 1, 4},              // prose after a value
      {"1,2", 1, 2},               // a separator is not a value
      {"{\"a\":1}\n {\"b\":}", 2, 7},
      {"[1}", 1, 3},               // mismatched bracket
      {"[1, 2", 1, 6},             // cut off
      {"\"ab", 1, 4},              // unterminated string
      {"1\n\n truex", 3, 6},       // a literal run into letters
      {"\"a\xC3\" 1", 1, 4},       // invalid UTF-8 in a string
  };
  for (const auto& c : cases) {
    auto values = json::parse_values(c.text);
    ASSERT_FALSE(values) << c.text;
    EXPECT_EQ(values.error().line, c.line) << c.text << " -> " << values.error().message;
    EXPECT_EQ(values.error().column, c.column) << c.text << " -> " << values.error().message;
    EXPECT_TRUE(values.error().message.ends_with(" at line " + std::to_string(c.line) + " column " +
                                                 std::to_string(c.column)))
        << values.error().message;
  }
}

TEST(JsonOrdered, KeepsInsertionOrderEvenForIndexKeys) {
  Json object = Json::object();
  object["z"] = 1;
  object["1"] = Json::array({true, nullptr, 2.5, -3, "é\n"});
  object["0"] = Json::object();
  // This is the largest unsigned 64-bit value, so a detour through a signed integer or a double
  // would change its digits.
  object["a"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(json::to_ordered(object),
            R"({"z":1,"1":[true,null,2.5,-3,"é\n"],"0":{},"a":18446744073709551615})");
  EXPECT_EQ(json::to_ordered(Json("x")), R"("x")");
  EXPECT_EQ(json::to_ordered(Json::array()), "[]");
}

}  // namespace
