#include "orv_core/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using orv_core::Json;
namespace json = orv_core::json;

TEST(JsonParse, NumberForms) {
  using T = Json::value_t;
  struct Case {
    const char* text;
    T type;
  } cases[] = {
      {"0", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-1", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"1.0", T::number_float},
      {"1e2", T::number_float},
      {"-0.5", T::number_float},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  EXPECT_EQ(json::parse("18446744073709551615")->get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::parse("-9223372036854775808")->get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto v = json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":3,"b":2})");
}

TEST(JsonParse, StrictRefusesRepeatedKeyWithinOneObject) {
  auto dup = json::parse_strict(R"({"a":1,"b":2,"a":3})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, R"(duplicate key "a" at line 1 column 16)");

  auto nested = json::parse_strict("{\"x\": [{\"k\": 1},\n {\"k\": 2, \"k\": 3}]}");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().line, 2u);
  EXPECT_EQ(nested.error().column, 13u);

  // The same key in different objects is no repetition.
  auto fine = json::parse_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->dump(), R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
}

TEST(JsonParse, ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    std::size_t line, column;
  } cases[] = {
      {"{", 1, 2},                       // end of input after the brace
      {"", 1, 1},                        // empty document
      {"[1,\n 2,\n x]", 3, 2},           // invalid literal
      {"{\"a\": 1} 2", 1, 10},           // trailing characters
      {"\xEF\xBB\xBF{}", 1, 1},          // byte-order mark
      {"\"a\xC3\"", 1, 4},               // invalid UTF-8 inside a string
      {"\"a\nb\"", 1, 3},                // raw control character
      {"[1e400]", 1, 6},                 // overflow
      {"\"\\ud800\"", 1, 8},             // lone surrogate escape
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_FALSE(v) << c.text;
    const auto& e = v.error();
    EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.message;
    EXPECT_EQ(e.column, c.column) << c.text << " -> " << e.message;
    const std::string suffix = " at line " + std::to_string(c.line) + " column " + std::to_string(c.column);
    EXPECT_TRUE(e.message.ends_with(suffix)) << e.message;
    EXPECT_GT(e.message.size(), suffix.size()) << "no description: " << c.text;
    EXPECT_EQ(e.message.find("json.exception"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("last read"), std::string::npos) << e.message;
  }
  EXPECT_EQ(json::parse("1" + std::string(400, '0')).error().message,
            "number out of range at line 1 column 401");
}

TEST(JsonParse, WhiteSpaceAroundTheDocument) {
  auto v = json::parse(" \t\r\n {\"a\" : [ true , null ] } \n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":[true,null]})");
}

TEST(JsonParse, NestingIsLimited) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(json::parse(nested(128)));
  auto deep = json::parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");
  EXPECT_FALSE(json::parse(std::string(100000, '[')));
}

TEST(JsonSame, KeepsIntegersAndDoublesApart) {
  struct Case {
    Json a, b;
    bool same;
  } cases[] = {
      {Json(1u), Json(1.0), false},
      {Json(5u), Json(std::int64_t{5}), true},
      {Json(std::int64_t{-1}), Json(std::numeric_limits<std::uint64_t>::max()), false},
      {Json(std::int64_t{-3}), Json(std::int64_t{-3}), true},
      {Json(0.5), Json(0.5), true},
      {Json("1"), Json(1u), false},
      {Json(nullptr), Json(nullptr), true},
      {*json::parse(R"({"a":1,"b":[1,2]})"), *json::parse(R"({"b":[1,2],"a":1})"), true},
      {*json::parse("[1,2]"), *json::parse("[2,1]"), false},
      {*json::parse(R"({"a":1})"), *json::parse(R"({"a":1.0})"), false},
      {*json::parse(R"({"a":1})"), *json::parse(R"({"a":1,"b":1})"), false},
      {*json::parse(R"({"a":1})"), *json::parse(R"({"b":1})"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::same(c.a, c.b), c.same) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(json::same(c.b, c.a), c.same) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonAsDouble, AnyNumberKind) {
  EXPECT_EQ(json::as_double(Json(7u)), 7.0);
  EXPECT_EQ(json::as_double(Json(std::int64_t{-7})), -7.0);
  EXPECT_EQ(json::as_double(Json(2.5)), 2.5);
  EXPECT_EQ(json::as_double(Json("7")), std::nullopt);
  EXPECT_EQ(json::as_double(Json(true)), std::nullopt);
}

}  // namespace
