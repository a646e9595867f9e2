/*
 * Pins C++ counterparts of JavaScript's number, string, trimming, date and path conversions.
 * Tables of fixed cases come first and also cover the places where the rules part from ECMAScript.
 * The JsxAgainstNode tests then draw inputs from a seeded generator, pass them to a node script as
 * one JSON text per line, and compare the answers by index, so the input and line vectors must
 * grow in step. Inputs on which the two sides are known to differ are filtered out or never drawn.
 * Numbers are compared as text through number_text.
 */
#include "orv_store/jsx.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "support.hpp"

namespace {

using namespace orv_store::jsx;
using store_test::J;

// The text ECMAScript's String() gives for a number, -0 shown as "-0".
std::string number_text(double x) {
  // Comparing texts lets EXPECT_EQ match NaN with NaN and tell -0 from 0; comparing doubles with
  // == does neither.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // -0 == 0 holds, so the sign bit has to be asked for as well.
  if (x == 0 && std::signbit(x)) return "-0";
  return orv_core::jsjson::js_number(x);
}

TEST(JsxNumber, StringToNumberCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A radix literal must fit 64 bits: sixteen F digits pass and round to 2^64 as a double, while
  // 2^64 itself gives NaN. A decimal that is too large becomes an infinity and one that is too
  // small becomes 0. U+FEFF and U+2028 count as white space around a number, U+180E does not, and
  // U+0661 is not taken as a digit.
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"", 0},
      {"  \u3000", 0},
      {" 12 ", 12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x+1F", 31},
      {"0x-1F", nan},
      {"0x", nan},
      {"-0x10", nan},
      {"0b101", 5},
      {"0o17", 15},
      {"0x10000000000000000", nan},
      {"0xFFFFFFFFFFFFFFFF", 18446744073709551615.0},
      {"Infinity", inf},
      {"+Infinity", inf},
      {"-Infinity", -inf},
      {"infinity", nan},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {".", nan},
      {"1e", nan},
      {"1-2", nan},
      {"1,000", nan},
      {"12px", nan},
      {"\u0661", nan},
      {"\uFEFF7\u2028", 7},
      {"\u180E7", nan},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(string_to_number(c.text)), number_text(c.want)) << c.text;
  }
  EXPECT_TRUE(std::signbit(string_to_number("-0")));
}

TEST(JsxNumber, ToNumberOfValues) {
  // An array converts through its joined text: [" 7 "] becomes " 7 " and then 7, [null] becomes
  // the empty text and then 0, [1,2] becomes "1,2" and then NaN. An absent value gives NaN,
  // whereas a JSON null gives 0.
  const struct {
    const char* json;  // nullptr: absent
    const char* want;
  } cases[] = {
      {nullptr, "NaN"},   {"null", "0"},
      {"true", "1"},      {"false", "0"},
      {"[]", "0"},        {"[\" 7 \"]", "7"},
      {"[true]", "NaN"},  {"[1,2]", "NaN"},
      {"{}", "NaN"},      {"[null]", "0"},
      {"[[]]", "0"},      {"[[true]]", "NaN"},
      {"\"0x10\"", "16"}, {"18446744073709551615", "18446744073709552000"},
  };
  for (const auto& c : cases) {
    // Absence has no JSON spelling, so it is passed as a null pointer instead of going through the
    // parser.
    if (!c.json) {
      EXPECT_EQ(number_text(to_number(nullptr)), c.want);
      continue;
    }
    const Json v = J(c.json);
    EXPECT_EQ(number_text(to_number(&v)), c.want) << c.json;
  }
}

TEST(JsxText, ToJsStringOfValues) {
  // Null and an absent value both give empty text, and an array gives "[object Array]" where
  // String() would join its elements. Integers that fit a signed 64-bit type keep all their
  // digits; 9223372036854775808 is one too large, goes through a double and prints as
  // 9223372036854776000.
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", ""},
      {"5", "5"},
      {"-3", "-3"},
      {"1.5", "1.5"},
      {"1e21", "1e+21"},
      {"[1,2]", "[object Array]"},
      {"[]", "[object Array]"},
      {"{\"a\":1}", "[object Object]"},
      {"true", "true"},
      {"\" x \"", " x "},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854776000"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    const Json v = J(c.json);
    EXPECT_EQ(to_js_string(&v), c.want) << c.json;
  }
  EXPECT_EQ(to_js_string(nullptr), "");
}

TEST(JsxText, TrimAndLength) {
  EXPECT_EQ(js_trim("\uFEFF\u00A0 a b\u3000\u2029"), "a b");
  // U+200B and U+180E look blank but are not ECMAScript white space, so they stay in the text.
  EXPECT_EQ(js_trim("\u200Ba\u180E"), "\u200Ba\u180E");
  EXPECT_EQ(js_trim("   "), "");
  EXPECT_EQ(utf16_len("\uAC00"), 1u);
  // U+1F600 lies outside the basic plane and takes a surrogate pair: one unit for "a" plus two
  // makes 3.
  EXPECT_EQ(utf16_len("a\U0001F600"), 3u);
  EXPECT_TRUE(is_js_ws(0xFEFF));
  // U+0085 is white space to Unicode but not to ECMAScript.
  EXPECT_FALSE(is_js_ws(0x85));
}

TEST(JsxDate, ParseCases) {
  auto at = [](const char* s) { return parse_date_ms(s); };
  EXPECT_EQ(at("2024"), at("2024-01-01T00:00:00.000Z"));
  // Two empty results would also compare equal, so an absolute value anchors the comparison above.
  EXPECT_EQ(*at("2024"), 1704067200000.0);
  // Digits past the milliseconds are cut, not rounded: .4567 becomes 456.
  EXPECT_EQ(at("2024-03-15 10:20:30.4567z"), at("2024-03-15T10:20:30.456Z"));
  // The offset is subtracted to reach UTC: 10:20 at +09:00 is 01:20Z. The colon in it is optional.
  EXPECT_EQ(at("2024-03-15T10:20+09:00"), at("2024-03-15T01:20Z"));
  EXPECT_EQ(at("2024-03-15T10:20+0900"), at("2024-03-15T01:20Z"));
  // Hour 24 stands for midnight at the end of the day and is accepted with zero minutes; 24:00:01
  // is among the refused texts below.
  EXPECT_EQ(at("2024-03-15T24:00Z"), at("2024-03-16"));
  EXPECT_EQ(at("2024-03-15T10:20"), at("2024-03-15T10:20Z"));
  EXPECT_EQ(at(" \t2024-03-15\n"), at("2024-03-15"));
  EXPECT_TRUE(at("2000-02-29"));
  // Years outside four digits need a sign and six digits. Year zero may be written +000000 but not
  // -000000.
  EXPECT_EQ(*at("+000000-01-01"), -62167219200000.0);
  EXPECT_EQ(*at("-000001-01-01"), -62198755200000.0);
  // A refused text gives an empty result. 1900 is no leap year although 2000 is, a zone needs a
  // time before it, a time needs its minutes, and a fraction needs both seconds and at least one
  // digit.
  for (const char* bad :
       {"2024-03-15T24:00:01Z", "2023-02-29", "1900-02-29", "2024-13-01", "2024-1-5", "2024/01/01",
        "2024-03-15T10", "2024-03-15T10:20Q", "2024-01-01Z", "-000000-01-01",
        "2024-03-15T10:20:30.Z", "", "2024-03-15T10:20.5Z", "2024-03-15T10:20Zz"}) {
    EXPECT_FALSE(at(bad)) << bad;
  }
}

TEST(JsxDate, IsoFromMs) {
  EXPECT_EQ(iso_from_ms(0), "1970-01-01T00:00:00.000Z");
  // Times before the epoch must round down: -1 ms belongs to the last second of 1969, with 999 ms.
  // Division that truncates toward zero would get this wrong.
  EXPECT_EQ(iso_from_ms(-1), "1969-12-31T23:59:59.999Z");
  // The year is padded to four characters, sign included, and gets no plus sign past 9999.
  // JavaScript's toISOString writes -000001 and +010000 instead, which is why IsoTextAgrees stays
  // within years 0 to 9999.
  EXPECT_EQ(iso_from_ms(-62198755200000), "-001-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_from_ms(253402300800000), "10000-01-01T00:00:00.000Z");
  const auto now = now_ms();
  EXPECT_GT(now, 1700000000000);
  EXPECT_EQ(*parse_date_ms(iso_from_ms(now)), static_cast<double>(now));
  EXPECT_EQ(now_iso().size(), 24u);
}

TEST(JsxPath, WindowsAndPosixRules) {
  EXPECT_TRUE(is_absolute_native("c:/x"));
  EXPECT_TRUE(is_absolute_native("\\x"));
  EXPECT_TRUE(is_absolute_native("/x"));
  // A drive letter makes a path absolute when a separator follows it; "C:" and "C:folder" depend
  // on the drive's current directory.
  EXPECT_FALSE(is_absolute_native("C:"));
  EXPECT_FALSE(is_absolute_native("C:folder"));
  EXPECT_FALSE(is_absolute_native("folder\\file"));
  // Both slash kinds become backslashes, and a trailing one is dropped unless it belongs to the
  // root. ".." cannot climb above a drive or a \\server\share root: "c:\..\.." stays "c:\", with
  // the letter's case kept.
  const struct {
    const char* in;
    const char* want;
  } native[] = {
      {"C:/Users/./me/../you//docs/", "C:\\Users\\you\\docs"},
      {"C:/a/./b/../c/", "C:\\a\\c"},
      {"C:", "C:\\"},
      {"c:\\..\\..", "c:\\"},
      {"\\\\srv\\share\\x\\..\\y", "\\\\srv\\share\\y"},
      {"//srv/share", "\\\\srv\\share\\"},
      {"/a//b", "\\a\\b"},
      {"/", "\\"},
  };
  for (const auto& c : native) EXPECT_EQ(resolve_abs_native(c.in), c.want) << c.in;
  // Unlike the native rule, the POSIX one keeps a trailing slash. A relative path is taken from
  // the root, and ".." at the root is dropped.
  const struct {
    const char* in;
    const char* want;
  } posix[] = {{"/a/./b/../c/", "/a/c/"}, {"/a/..", "/"},  {"/", "/"},
               {"a/b", "/a/b"},           {"/../x", "/x"}, {"//a//", "/a/"}};
  for (const auto& c : posix) EXPECT_EQ(posix_normalize_abs(c.in), c.want) << c.in;
}

// ---- Agreement with Node on generated inputs --------------------------------

class JsxAgainstNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all.
    if (!store_test::have_program("node")) GTEST_SKIP() << "node is not installed";
  }
  store_test::TempDir dir_;
  // GoogleTest builds a new fixture for each test, so every test starts from this seed whatever
  // ran before it, and a failing input comes up again on the next run.
  std::mt19937_64 rng_{20240315};

  std::size_t pick(std::size_t n) {
    // The result lies in 0 to n - 1. n must be at least 1, because n - 1 wraps around for 0.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // Text made of pieces that matter to StringToNumber.
  std::string number_like() {
    static const char* pieces[] = {
        "0",  "1",  "7",      "9",      "12",     ".",      "e",      "E",      "+",
        "-",  "x",  "X",      "o",      "b",      "B",      "a",      "F",      " ",
        "\t", "\n", "\u00A0", "\u3000", "\uFEFF", "\u2028", "\u180E", "\u200B", "Infinity",
        "0x", "0b", "0o",     "1e5",    "-0",     "00",     "_",      ","};
    std::string s;
    // Zero to five pieces, so the empty text is drawn too.
    const std::size_t n = pick(6);
    for (std::size_t i = 0; i < n; ++i) s += pieces[pick(std::size(pieces))];
    return s;
  }

  double random_double() {
    // The four branches aim at different formats: exact eighths within ±125000, arbitrary bit
    // patterns, scales from 2^-100 to 2^99, and small values on both sides of 1e-6, below which
    // JavaScript switches to exponents.
    switch (pick(4)) {
      case 0:
        return static_cast<double>(static_cast<std::int64_t>(rng_() % 2000001) - 1000000) / 8;
      case 1: {
        double d = std::bit_cast<double>(rng_());
        // JSON has no NaN or infinity, so such patterns are replaced.
        return std::isfinite(d) ? d : 1.5;
      }
      case 2:
        return std::ldexp(static_cast<double>(rng_() % 1000000), static_cast<int>(pick(200)) - 100);
      default:
        return static_cast<double>(rng_() % 100000) * 1e-7;
    }
  }

  Json random_value(int depth) {
    // Arrays and objects are cases 6 and up. From depth 2 they can no longer be drawn, which ends
    // the recursion.
    switch (pick(depth > 1 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2: {
        const double d = random_double();
        return d == 0 ? 0.25 : d;  // no negative zero: JSON.parse and ours differ on "-0"
      }
      case 3:
        // Below 2^53 Node's doubles hold every integer exactly. Larger ones would be rounded
        // there, while to_js_string keeps all digits of a 64-bit integer.
        return static_cast<std::int64_t>(rng_() % (std::uint64_t{1} << 53)) * (pick(2) ? 1 : -1);
      case 4:
      case 5:
        return number_like();
      case 6: {
        Json a = Json::array();
        const std::size_t n = pick(3);
        for (std::size_t i = 0; i < n; ++i) a.push_back(random_value(depth + 1));
        return a;
      }
      default:
        return Json{{"k", random_value(depth + 1)}};
    }
  }
};

// Where the catalogue's rules deliberately part from ECMAScript: a radix
// literal with a "+" after the prefix, or one that does not fit 64 bits.
bool radix_deviation(std::string_view text) {
  const std::string_view t = js_trim(text);
  // Errs on the wide side: "0x1F" is caught as well, although both sides agree on it. A bare "0x"
  // has two bytes and passes, being NaN for both. The length test must come first, since t[1] is
  // read after it.
  if (t.size() < 3 || t[0] != '0' ||
      std::string_view("xXoObB").find(t[1]) == std::string_view::npos) {
    return false;
  }
  return true;
}

TEST_F(JsxAgainstNode, StringToNumberAgrees) {
  std::vector<std::string> inputs;
  std::vector<std::string> lines;
  for (int i = 0; i < 4000; ++i) {
    std::string s = number_like();
    if (radix_deviation(s)) continue;
    // JSON escapes line breaks inside the text, so one input stays one line. This copies s and
    // therefore has to come before the move.
    lines.push_back(store_test::compact(Json(s)));
    inputs.push_back(std::move(s));
  }
  // Radix literals that stay inside the shared rules.
  for (const char* s :
       {"0x1F", "0XfF", "0b101", "0o777", "0xFFFFFFFFFFFFF", "0b2", "0o8", "0x1g"}) {
    lines.push_back(store_test::compact(Json(s)));
    inputs.emplace_back(s);
  }
  const auto out =
      store_test::run_node(dir_,
                           store_test::node_map_script(
                               "const x = Number(v); return Object.is(x, -0) ? '-0' : String(x);"),
                           lines);
  // Stops here if the counts differ, since the loop below indexes both vectors.
  ASSERT_EQ(out.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(number_text(string_to_number(inputs[i])), out[i]) << lines[i];
  }
}

TEST_F(JsxAgainstNode, ValueConversionsAgree) {
  std::vector<Json> values;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    Json v = random_value(0);
    if (v.is_string() && radix_deviation(v.get<std::string>())) continue;
    // An array of one string converts as that string, so it needs the same filter. With two or
    // more elements the joined text holds a comma and is NaN on both sides.
    if (v.is_array() && v.size() == 1 && v[0].is_string() &&
        radix_deviation(v[0].get<std::string>())) {
      continue;
    }
    lines.push_back(store_test::compact(v));
    values.push_back(std::move(v));
  }
  // The script maps null and arrays to the texts to_js_string gives, since String() would answer
  // differently. Returning both results as a JSON pair keeps them on one line even when the string
  // contains a line break.
  const auto out = store_test::run_node(
      dir_,
      store_test::node_map_script(
          "const x = Number(v);"
          "const n = Object.is(x, -0) ? '-0' : String(x);"
          "const s = v === null ? '' : Array.isArray(v) ? '[object Array]' : String(v);"
          "return JSON.stringify([n, s]);"),
      lines);
  ASSERT_EQ(out.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Json want = J(out[i]);
    EXPECT_EQ(number_text(to_number(&values[i])), want[0].get<std::string>()) << lines[i];
    EXPECT_EQ(to_js_string(&values[i]), want[1].get<std::string>()) << lines[i];
  }
}

// Strictly formatted texts only: V8 reads anything else (white space around a
// date included) with a looser legacy parser that the catalogue does not
// follow.
TEST_F(JsxAgainstNode, DatesAgree) {
  auto two = [&](unsigned v) { return fmt::format("{:02}", v); };
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Years run from -1000 to 10999. Those outside 0 to 9999 must take the signed six-digit form;
    // about one in eight of the others takes it too.
    const std::int64_t year = static_cast<std::int64_t>(pick(12000)) - 1000;
    const bool expanded = year < 0 || year > 9999 || pick(8) == 0;
    if (expanded) {
      if (year == 0 && pick(2)) {
        s = "+000000";
      } else {
        // The sign is printed apart from the digits, so the year is negated first: -1 becomes
        // "-000001".
        s = fmt::format("{}{:06}", year < 0 ? '-' : '+', year < 0 ? -year : year);
        if (year == 0) s = "+000000";
      }
    } else {
      s = fmt::format("{:04}", year);
    }
    const unsigned month = static_cast<unsigned>(pick(14));  // 0 and 13 are refused by both
    // 0 gives a bare year, 1 adds the month, 2 adds the day. A time can follow the full date
    // alone.
    const int shape = static_cast<int>(pick(3));
    if (shape >= 1) s += "-" + two(month);
    if (shape == 2) {
      const unsigned max = (month >= 1 && month <= 12) ? 28 : 28;
      s += "-" + two(1 + static_cast<unsigned>(pick(max)));
    }
    if (shape == 2 && pick(3) != 0) {
      static const char* seps[] = {"T", "t", " "};
      // Hours reach 25 and one minute in ten is 60, so refusals are compared as well. Hour 24 gets
      // minute 00 below, since no other minute is valid with it.
      const unsigned hour = static_cast<unsigned>(pick(26));
      const unsigned minute = pick(10) == 0 ? 60 : static_cast<unsigned>(pick(60));
      s += std::string(seps[pick(3)]) + two(hour) + ":" + two(hour == 24 ? 0 : minute);
      if (pick(2)) {
        s += ":" + two(pick(10) == 0 ? 60 : static_cast<unsigned>(pick(60)));
        if (pick(2)) {
          s += ".";
          // Up to six digits, so that cutting after the third is exercised.
          const std::size_t digits = 1 + pick(6);
          for (std::size_t d = 0; d < digits; ++d) s += static_cast<char>('0' + pick(10));
        }
      }
      switch (pick(4)) {
        case 0:
          break;
        case 1:
          s += pick(2) ? "Z" : "z";
          break;
        default:
          s += fmt::format("{}{:02}{}{:02}", pick(2) ? '+' : '-', pick(24), pick(2) ? ":" : "",
                           pick(60));
      }
    }
    inputs.push_back(std::move(s));
  }
  std::vector<std::string> lines;
  for (const auto& s : inputs) lines.push_back(store_test::compact(Json(s)));
  // Date.parse reads a time without a zone as local time and parse_date_ms reads it as UTC; the
  // time zone setting makes the two coincide.
  const auto out = store_test::run_node(
      dir_, store_test::node_map_script("const x = Date.parse(v); return String(x);"), lines,
      "TZ=UTC");
  ASSERT_EQ(out.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto ours = parse_date_ms(inputs[i]);
    // An empty result stands for a refused text, for which Date.parse returns NaN.
    EXPECT_EQ(ours ? number_text(*ours) : "NaN", out[i]) << inputs[i];
  }
}

TEST_F(JsxAgainstNode, IsoTextAgrees) {
  constexpr std::int64_t kLow = -62167219200000;   // 0000-01-01
  constexpr std::int64_t kHigh = 253402300799999;  // 9999-12-31T23:59:59.999
  // Both ends of the range, the epoch, the millisecond before it, and the leap day 2000-02-29.
  std::vector<std::int64_t> inputs{kLow, kHigh, 0, -1, 951782400000};
  for (int i = 0; i < 3000; ++i) {
    inputs.push_back(kLow +
                     static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(kHigh - kLow)));
  }
  std::vector<std::string> lines;
  // A decimal integer is already valid JSON and needs no further encoding.
  for (auto ms : inputs) lines.push_back(std::to_string(ms));
  const auto out = store_test::run_node(
      dir_, store_test::node_map_script("return new Date(v).toISOString();"), lines);
  ASSERT_EQ(out.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(iso_from_ms(inputs[i]), out[i]);
}

}  // namespace
