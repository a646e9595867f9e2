/*
 * Checks how much of a damaged JSON object can be rescued. Each case gives the text, the document
 * that should remain, the number of pieces dropped, and whether reading had to stop early.
 * Elements of the named lists are rescued one by one, while other members are kept or dropped
 * whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "orv_core/json_salvage.hpp"

namespace {

using orv_core::Json;
using orv_core::json_salvage::salvage_object;

constexpr std::string_view kLists[] = {"servers"};

struct Case {
  const char* name;
  std::string text;
  const char* kept;  // the salvaged document
  std::size_t lost;
  bool cut;
};

// Properly closed, but at a depth of 100000 refused by the reader; salvage has to step over it and
// carry on behind it.
std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An unreadable piece whose end can be found counts as lost, and reading goes on. When the end
// cannot be found, cut is set and lost stays 0. A number at the very end is dropped, because 12
// might have been the start of 123.
TEST(JsonSalvage, KeepsWhatReadsAndCountsWhatDoesNot) {
  const Case cases[] = {
      {"whole", R"({"a":1,"servers":[{"id":"x"}]})", R"({"a":1,"servers":[{"id":"x"}]})", 0, false},
      {"cut inside a list element", R"({"a":1,"servers":[{"id":"x"},{"id":"y","na)",
       R"({"a":1,"servers":[{"id":"x"}]})", 0, true},
      {"cut inside a member", R"({"a":1,"b":{"c":)", R"({"a":1})", 0, true},
      {"cut inside a number at the end", R"({"a":1,"b":12)", R"({"a":1})", 0, true},
      {"an element too deep to read", R"({"servers":[{"id":"x"},)" + deep(100000) + R"(,{"id":"z"}],"b":2})",
       R"({"servers":[{"id":"x"},{"id":"z"}],"b":2})", 1, false},
      {"a member too deep to read", R"({"a":)" + deep(100000) + R"(,"b":2})", R"({"b":2})", 1, false},
      {"a bad literal", R"({"a":tru,"b":2})", R"({"b":2})", 1, false},
      {"brackets that do not match", R"({"a":[1,2},"b":2})", R"({})", 0, true},
      {"a list of another type is a member", R"({"servers":"nope","b":2})", R"({"servers":"nope","b":2})", 0,
       false},
      {"empty", "", "{}", 0, true},
      {"not an object", "[1,2]", "{}", 0, true},
      {"a repeated key keeps its place, takes the last value", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", 0,
       false},
  };
  for (const auto& c : cases) {
    const auto got = salvage_object(c.text, kLists);
    EXPECT_EQ(got.doc, Json::parse(c.kept)) << c.name;
    EXPECT_EQ(got.doc.dump(), Json::parse(c.kept).dump()) << c.name << ": member order";
    EXPECT_EQ(got.lost, c.lost) << c.name;
    EXPECT_EQ(got.cut, c.cut) << c.name;
    EXPECT_FALSE(got.replaced) << c.name;
  }
}

TEST(JsonSalvage, InvalidUtf8IsReplacedAndTheRestKept) {
  const auto got = salvage_object("{\"servers\":[{\"name\":\"web\xff\"},{\"name\":\"db\"}]}", kLists);
  EXPECT_TRUE(got.replaced);
  // A replaced byte is enough to make the result not whole, even though both elements are kept.
  EXPECT_FALSE(got.whole());
  EXPECT_EQ(got.doc["servers"].size(), 2u);
  EXPECT_EQ(got.doc["servers"][0]["name"], "web\xEF\xBF\xBD");
  EXPECT_TRUE(salvage_object(R"({"a":1})").whole());
}

}  // namespace
