/*
 * Checks that reading and building very wide objects stays fast and still handles repeated keys
 * correctly. Generated documents with up to 200,000 members go through the lenient and the strict
 * reader, and ObjectWriter fills an object of the same width. Time limits are judged only when
 * kTimed is set; the checks on content always run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "orv_core/json.hpp"
#include "test_support/timing.hpp"

namespace {

constexpr bool kTimed = test_support::kJudgeSpeed;

// One object of `keys` members, each about 50 bytes; `repeat` names the key
// written again as the last member, if any.
std::string wide_object(std::size_t keys, std::string_view repeat = {}) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    text += fmt::format("\"key-{:08}\":\"value of the member number {:010}\",", i, i);
  }
  if (!repeat.empty()) text += fmt::format("\"{}\":\"again\",", repeat);
  // Each member ends in a comma, and the last one becomes the closing brace. With no members at
  // all, this would overwrite the opening brace instead.
  text.back() = '}';
  return text;
}

TEST(JsonScale, TenMegabytesOfKeysReadInLinearTime) {
  const std::string text = wide_object(200'000);
  ASSERT_GT(text.size(), 10'000'000u);
  std::optional<orv_core::Json> docs[2];
  for (const bool strict : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    auto doc = strict ? orv_core::json::parse_strict(text) : orv_core::json::parse(text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->size(), 200'000u);
    EXPECT_EQ(doc->begin().key(), "key-00000000");
    EXPECT_EQ(std::prev(doc->end()).value(), "value of the member number 0000199999");
    // Scanning the members for every key takes minutes here.
    if (kTimed) {
      EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
    // The flag serves as the index: the lenient result goes to 0, the strict one to 1.
    docs[strict] = std::move(*doc);
  }
  EXPECT_TRUE(orv_core::json::same(*docs[0], *docs[1]));
}

TEST(JsonScale, RepeatedKeyInAWideObject) {
  const std::string text = wide_object(5'000, "key-00000007");
  const auto strict = orv_core::json::parse_strict(text);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message.starts_with("duplicate key \"key-00000007\" at line 1 column "))
      << strict.error().message;
  // The column is that of the closing quote of the repeated key: counted from 1, it equals the
  // number of bytes before the nine-byte rest.
  EXPECT_EQ(strict.error().column, text.size() - std::string_view(":\"again\"}").size());

  // The lenient reader keeps the first position and takes the last value.
  const auto lenient = orv_core::json::parse(text);
  ASSERT_TRUE(lenient);
  ASSERT_EQ(lenient->size(), 5'000u);
  EXPECT_EQ(std::next(lenient->begin(), 7).key(), "key-00000007");
  EXPECT_EQ(*std::next(lenient->begin(), 7), "again");

  // Keys that differ in the last member only are no repeats.
  auto other = orv_core::json::parse(wide_object(5'000, "key-00000007x"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(orv_core::json::same(*lenient, *other));
}

}  // namespace

TEST(JsonObjectWriter, KeepsOrderReplacesInPlaceAndScales) {
  orv_core::Json object = {{"b", 1}, {"a", 2}};
  // Writes go straight into the object: a known key is replaced in place and a new one is
  // appended, as the dump below shows.
  orv_core::json::ObjectWriter members(object);
  members["a"] = 3;
  members["c"] = 4;
  EXPECT_TRUE(members.contains("b"));
  EXPECT_EQ(object.dump(), R"({"b":1,"a":3,"c":4})");

  orv_core::Json wide = orv_core::Json::object();
  orv_core::json::ObjectWriter wide_members(wide);
  const auto start = std::chrono::steady_clock::now();
  // Searching all earlier members for each new key would make this loop quadratic.
  for (std::size_t i = 0; i < 200'000; ++i) wide_members[fmt::format("key-{:08}", i)] = i;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(wide.size(), 200'000u);
  EXPECT_EQ(std::prev(wide.end()).key(), "key-00199999");
  if (kTimed) {
    EXPECT_LT(elapsed, std::chrono::seconds(10));
  }
}
