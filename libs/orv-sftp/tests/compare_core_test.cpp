/*
 * Pins the behaviour of the compare core: how loose JSON options become checked values, how
 * js_number and js_trim treat text, and how counts and rows are written as JSON. Options go
 * through normalize_options, and results are often checked as compact text, which fixes key order
 * and number form as well as values. The table tests put each input in SCOPED_TRACE, so a failure
 * names its case.
 */
#include "orv_sftp/compare/core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orv_core/jsjson.hpp"

namespace {

using orv_core::Json;
using namespace orv_sftp::compare;

Json parse(const char* text) { return Json::parse(text); }

std::string compact(const Json& value) { return orv_core::jsjson::to_js_compact(value); }

TEST(CompareOptions, NonObjectsGiveDefaults) {
  for (const char* raw : {"null", "5", "\"x\"", "[1,2]", "true"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(compact(to_json(normalize_options(parse(raw)))),
              R"({"recursive":false,"compareMtime":false,"mtimeToleranceSec":2,"ignore":[],"maxEntries":50000})");
  }
}

// Values that convert to a finite number of zero or more are kept, with 86400 as the upper limit.
// Negative, infinite and unconvertible ones fall back to 2, so "Infinity" is not capped. null and
// [] convert to 0 and therefore give 0, not the default.
TEST(CompareOptions, ToleranceConversions) {
  const struct {
    const char* value;
    double expected;
  } cases[] = {
      {R"("3")", 3},        {R"(" 1.5 ")", 1.5}, {"-1", 2},     {"100000", 86400}, {R"("abc")", 2},
      {"[5]", 5},           {"[]", 0},           {"null", 0},   {"true", 1},       {R"("Infinity")", 2},
      {"0", 0},             {"0.5", 0.5},        {"-0.0", 0},   {"[[5]]", 2},      {"{}", 2},
      {R"("\u00a03\ufeff")", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string raw = std::string(R"({"mtimeToleranceSec":)") + c.value + "}";
    const CompareOptions opt = normalize_options(Json::parse(raw));
    EXPECT_EQ(opt.mtime_tolerance_sec, c.expected);
    // -0.0 compares equal to 0, so only the sign bit shows that a negative zero was normalized.
    EXPECT_FALSE(std::signbit(opt.mtime_tolerance_sec));
  }
  // A missing key gives the default 2, unlike an explicit null, which gives 0.
  EXPECT_EQ(normalize_options(Json::object()).mtime_tolerance_sec, 2);
  // The tolerance is a double, yet a whole value must be written as 0 and not 0.0.
  EXPECT_EQ(compact(to_json(normalize_options(parse(R"({"mtimeToleranceSec":0})"))).at("mtimeToleranceSec")), "0");
  EXPECT_EQ(compact(to_json(normalize_options(parse(R"({"mtimeToleranceSec":"0.25"})"))).at("mtimeToleranceSec")),
            "0.25");
}

// Fractions are cut, so 2.7 gives 2, and anything below 1 falls back to 50000, 0.5 included.
// Finite values over the limit are capped at 500000, but an infinite one takes the default
// instead.
TEST(CompareOptions, MaxEntriesConversions) {
  const struct {
    const char* value;
    std::uint64_t expected;
  } cases[] = {
      {R"("250")", 250}, {"0", 50000},   {"-5", 50000},     {"1e9", 500000}, {R"("0x10")", 50000},
      {"2.7", 2},        {"0.5", 50000}, {"1.9", 1},        {"600000", 500000}, {R"("")", 50000},
      {"true", 1},       {R"(["7"])", 7}, {R"("1e999")", 50000},  // infinite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string raw = std::string(R"({"maxEntries":)") + c.value + "}";
    EXPECT_EQ(normalize_options(Json::parse(raw)).max_entries, c.expected);
  }
}

TEST(CompareOptions, IgnoreListKeepsTrimmedStringsInOrder) {
  const CompareOptions opt = normalize_options(parse(R"({"ignore":["*.tmp","  build ","","   ",5,null]})"));
  EXPECT_EQ(opt.ignore, (std::vector<std::string>{"*.tmp", "build"}));

  Json many = Json::array();
  for (int i = 0; i < 150; ++i) many.push_back("p" + std::to_string(i));
  // Of 150 patterns the first 100 are kept, so the later ones are dropped rather than the whole
  // list being refused.
  const auto kept = normalize_options(Json{{"ignore", many}}).ignore;
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), "p0");
  EXPECT_EQ(kept.back(), "p99");

  // The length limit counts UTF-16 units of the untrimmed text; an astral
  // character counts two.
  const std::string blanks_201 = " " + std::string(199, 'x') + " ";
  const std::string exact_200(200, 'y');
  std::string astral_201 = std::string(199, 'z');
  astral_201 += "\xF0\x9F\x98\x80";  // U+1F600
  std::string astral_200 = std::string(198, 'w');
  astral_200 += "\xF0\x9F\x98\x80";
  // blanks_201 would be 199 long once trimmed but is measured at 201 and dropped. astral_201 is
  // 199 + 2 = 201 units and goes too, while astral_200 is 198 + 2 = 200 and just fits.
  const auto limits = normalize_options(Json{{"ignore", {blanks_201, exact_200, astral_201, astral_200}}}).ignore;
  EXPECT_EQ(limits, (std::vector<std::string>{exact_200, astral_200}));

  // A bare string is not taken as a list of one.
  EXPECT_TRUE(normalize_options(parse(R"({"ignore":"*.tmp"})")).ignore.empty());
}

// No truthiness applies here: 1, "true" and [true] all leave the flags off, unlike the numeric
// options, which do convert.
TEST(CompareOptions, FlagsNeedTheLiteralTrue) {
  for (const char* value : {R"("true")", "1", "null", "false", "[true]"}) {
    SCOPED_TRACE(value);
    const std::string raw = std::string(R"({"recursive":)") + value + R"(,"compareMtime":)" + value + "}";
    const CompareOptions opt = normalize_options(Json::parse(raw));
    EXPECT_FALSE(opt.recursive);
    EXPECT_FALSE(opt.compare_mtime);
  }
  const CompareOptions on = normalize_options(parse(R"({"recursive":true,"compareMtime":true,"other":1})"));
  EXPECT_TRUE(on.recursive);
  EXPECT_TRUE(on.compare_mtime);
}

// The grammar is narrower than JavaScript's Number: hex and binary prefixes give NaN. An array of
// one number or string converts as that element, but [true] and [null] give NaN although true and
// null alone give 1 and 0.
TEST(CompareJsNumber, StringGrammarAndOtherTypes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* json;
    double expected;
  } cases[] = {
      {R"("")", 0},          {R"("  ")", 0},        {R"("12")", 12},      {R"("+12")", 12},
      {R"("-12")", -12},     {R"(".5")", 0.5},      {R"("5.")", 5},       {R"("1e3")", 1000},
      {R"("1E-2")", 0.01},   {R"("2e+2")", 200},    {R"("1e")", nan},     {R"("+")", nan},
      {R"(".")", nan},       {R"("1.2.3")", nan},   {R"("--1")", nan},    {R"("+-1")", nan},
      {R"("0x10")", nan},    {R"("0b1")", nan},     {R"("1_000")", nan},  {R"("infinity")", nan},
      {R"("Infinity")", inf}, {R"("+Infinity")", inf}, {R"("-Infinity")", -inf},
      {R"("1e999")", inf},   {R"("-1e999")", -inf}, {R"("1e-999")", 0},   {R"("1 2")", nan},
      {"null", 0},           {"false", 0},          {"true", 1},          {"-3", -3},
      {"18446744073709551615", 18446744073709551615.0},
      {"[]", 0},             {"[4]", 4},            {R"([" 4 "])", 4},    {"[true]", nan},
      {"[null]", nan},       {"[1,2]", nan},        {"{}", nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    const double got = js_number(&value);
    // NaN is unequal to itself, so EXPECT_EQ could not pass for these cases.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  // A null pointer gives NaN, whereas a JSON null gives 0.
  EXPECT_TRUE(std::isnan(js_number(nullptr)));
}

TEST(CompareJsNumber, TrimRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  // The ends hold a tab, a no-break space, a byte order mark, an ideographic space and a line
  // separator; the blanks around the inner letters must stay.
  EXPECT_EQ(js_trim("\t\xC2\xA0\xEF\xBB\xBF a b \xE3\x80\x80\xE2\x80\xA8"), "a b");
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \x8B escape.
  EXPECT_EQ(js_trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
  EXPECT_EQ(js_trim("  "), "");
  EXPECT_EQ(js_trim("\xC3\xA9"), "\xC3\xA9");
}

// Five keys are written even at zero, while contentDiffers and unverified appear only once a row
// has that status. When both appear, contentDiffers comes first.
TEST(CompareStatusCounts, OptionalKeysOnlyWhenPresent) {
  std::vector<CompareItem> rows(3);
  rows[0].status = Status::Same;
  rows[1].status = Status::LeftOnly;
  rows[2].status = Status::LeftOnly;
  EXPECT_EQ(compact(count_statuses(rows)),
            R"({"same":1,"leftOnly":2,"rightOnly":0,"different":0,"typeMismatch":0})");
  rows[0].status = Status::Unverified;
  EXPECT_EQ(compact(count_statuses(rows)),
            R"({"same":0,"leftOnly":2,"rightOnly":0,"different":0,"typeMismatch":0,"unverified":1})");
  rows[1].status = Status::ContentDiffers;
  EXPECT_EQ(compact(count_statuses(rows)),
            R"({"same":0,"leftOnly":1,"rightOnly":0,"different":0,"typeMismatch":0,"contentDiffers":1,"unverified":1})");
}

TEST(CompareItemJson, AbsentFieldsAreLeftOutAndTimesKeepTheirForm) {
  CompareItem only_left;
  only_left.rel_path = "a/b";
  only_left.status = Status::LeftOnly;
  only_left.left = EntryMeta{FileKind::File, 12, 1700000000000.0};
  EXPECT_EQ(compact(to_json(only_left)),
            R"({"relPath":"a/b","status":"leftOnly","left":{"kind":"file","size":12,"mtime":1700000000000}})");

  CompareItem full;
  full.rel_path = "Readme";
  full.status = Status::Different;
  full.left = EntryMeta{FileKind::Link, 0, 1500.25};
  full.right = EntryMeta{FileKind::Link, 3, std::numeric_limits<double>::quiet_NaN()};
  // An explicit false is still written as sizeDiffers, while the row above, which never sets it,
  // has no such key.
  full.size_differs = false;
  full.newer = Newer::Right;
  full.case_names = CaseNames{"Readme", "README"};
  EXPECT_EQ(compact(to_json(full)),
            R"({"relPath":"Readme","status":"different","left":{"kind":"link","size":0,"mtime":1500.25},)"
            R"("right":{"kind":"link","size":3,"mtime":null},"sizeDiffers":false,"newer":"right",)"
            R"("caseNames":{"left":"Readme","right":"README"}})");

  // Rows taken apart write the same array as rows kept.
  std::vector<CompareItem> rows{only_left, full};
  // A long path lives on the heap, so taking the rows apart really moves its buffer instead of
  // copying a few inline characters.
  rows[0].rel_path = "a folder with a long name/b";  // past the short-string buffer
  // This text must be taken before the next call, which empties the vector.
  const std::string kept = compact(to_json(std::span<const CompareItem>(rows)));
  EXPECT_EQ(compact(to_json(std::move(rows))), kept);
  EXPECT_TRUE(rows.empty());

  EXPECT_EQ(compact(time_json(-86400000.0)), "-86400000");
  EXPECT_EQ(compact(time_json(9e15)), "9000000000000000");  // written as a double, same text
  EXPECT_TRUE(time_json(9e15).is_number_float());
  // The change of form lies at 9e15: this value just below it is still stored as an integer.
  EXPECT_TRUE(time_json(8999999999999998.0).is_number_integer());
  // JSON has no infinity, so such a time becomes null, as the NaN mtime does above.
  EXPECT_TRUE(time_json(std::numeric_limits<double>::infinity()).is_null());
}

}  // namespace
