/*
 * Checks the JSON layer that other code reads through: number kinds, repeated keys, error
 * positions, the nesting limit, comparison, and the variant that wipes as it reads. The lenient
 * parse serves as the reference for parse_wiping, which must accept, refuse and produce the same
 * on the listed texts. Comparison is tested in both directions, and scrub is followed through the
 * whole tree by a recursive check.
 */
#include "orv_core/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <limits>
#include <string>

namespace {

using orv_core::Json;
namespace json = orv_core::json;

// Whole numbers stay integers as long as they fit 64 bits: unsigned up to 2^64 - 1, signed down to
// -2^63. One step beyond either end turns them into a double, as does a fraction or an exponent.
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
  // Column 16 is the closing quote of the second "a", the point at which the key is complete.
  EXPECT_EQ(dup.error().message, R"(duplicate key "a" at line 1 column 16)");

  auto nested = json::parse_strict("{\"x\": [{\"k\": 1},\n {\"k\": 2, \"k\": 3}]}");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().line, 2u);
  // Columns start again on each line: in the second line the repeated "k" spans columns 11 to 13.
  EXPECT_EQ(nested.error().column, 13u);

  // The same key in different objects is no repetition.
  auto fine = json::parse_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->dump(), R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
}

TEST(JsonParse, ErrorsNameLineAndColumn) {
  // Columns count bytes from 1. At the end of input the position is one past the last byte, so "{"
  // gives 2. An overflowing number is reported at its last digit, so [1e400] gives 6, and a broken
  // UTF-8 sequence at the byte that fails to continue it.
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
    // The library's own exception prefix and its "last read" excerpt must not reach the message.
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
  // 128 levels are allowed, so the 129th bracket is the one refused, at its own column.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");
  // Input this deep must end in an error result, not in an exhausted stack.
  EXPECT_FALSE(json::parse(std::string(100000, '[')));
}

TEST(JsonSame, KeepsIntegersAndDoublesApart) {
  // The integer kind does not matter, only the value: unsigned 5 equals signed 5. But -1 must not
  // equal 2^64 - 1, although both have the same 64 bits. Member order is ignored, while array
  // order counts.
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
  // Strings and booleans are not converted, even when they look like a number.
  EXPECT_EQ(json::as_double(Json("7")), std::nullopt);
  EXPECT_EQ(json::as_double(Json(true)), std::nullopt);
}

}  // namespace

namespace {

TEST(JsonParseWiping, ReadsEveryDocumentAsParseDoes) {
  const std::string nested128 = std::string(128, '[') + std::string(128, ']');
  const std::string documents[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":1,"a":2,"a":{"x":1,"x":[true]},"b":null,"a":"last"})",
      R"([{"k":1,"j":2,"k":3},{"k":4}])",
      R"([0,18446744073709551615,18446744073709551616,-1,-0,-9223372036854775808,-9223372036854775809])",
      R"([1.0,1e2,-0.5,0.1,1E-7,2.5e+300,1e-400,-1e-400,123456789012345678901234])",
      R"(["t\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t","",  "long text that leaves the inline buffer"])",
      " \t\r\n {\"a\" : [ true , false, null ], \"o\": {}, \"e\": [] } \n",
      "\"caf\xC3\xA9\"",
      nested128,
  };
  for (const auto& text : documents) {
    auto ours = json::parse_wiping(text);
    auto reference = json::parse(text);
    ASSERT_TRUE(reference) << text;
    ASSERT_TRUE(ours) << text << " -> " << ours.error().message;
    EXPECT_TRUE(json::same(*ours, *reference)) << text;
    // Member order and number kinds as well.
    EXPECT_EQ(ours->dump(), reference->dump()) << text;
    // Signed and unsigned integers of equal value pass both checks above, so the kinds of the
    // elements are compared directly for top-level arrays.
    if (ours->is_array()) {
      for (std::size_t i = 0; i < ours->size(); ++i) EXPECT_EQ((*ours)[i].type(), (*reference)[i].type()) << text;
    }
  }
}

TEST(JsonParseWiping, RefusesWhatParseRefuses) {
  const std::string refused[] = {
      "",         "\xEF\xBB\xBF{}", "{\"a\": 1} 2",      "\"a\xC3\"", "\"a\nb\"",   "[1e400]",
      "[-1e400]", "1" + std::string(400, '0'), "\"\\ud800\"", "[1,]",      "{\"a\" 1}",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const auto& text : refused) {
    // Confirms first that the reference itself refuses the text, so the comparison cannot go stale
    // unnoticed.
    EXPECT_FALSE(json::parse(text)) << text;
    EXPECT_FALSE(json::parse_wiping(text)) << text;
  }
}

TEST(JsonScrub, ZeroesEveryStringAndKey) {
  auto v = json::parse(R"({"name":"a long text that is not inline","list":[{"k":"v"},"short",3]})");
  ASSERT_TRUE(v);
  json::scrub(*v);
  // A std::function, because the lambda has to call itself by name to go down into arrays and
  // members.
  const std::function<void(const Json&)> check = [&](const Json& j) {
    if (j.is_string()) {
      EXPECT_TRUE(j.get_ref<const std::string&>().empty());
    }
    if (j.is_array()) for (const auto& e : j) check(e);
    if (j.is_object()) {
      for (const auto& [key, member] : j.items()) {
        // Passes for a key of zero bytes of whatever length, and for an empty one.
        EXPECT_EQ(key.find_first_not_of('\0'), std::string::npos) << key;
        check(member);
      }
    }
  };
  check(*v);
  // Other values stay; the object is looked at by position, its keys are gone.
  EXPECT_EQ(v->get_ref<Json::object_t&>().back().second[2], 3);
}

}  // namespace
