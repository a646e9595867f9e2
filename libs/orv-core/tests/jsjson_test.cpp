/*
 * Checks that JSON values are written exactly as ECMAScript's JSON.stringify writes them: number
 * layout, key order, indentation, string escapes and the repair of invalid UTF-8. Fixed tables pin
 * the known edge cases first. The last test then draws random documents from Generator, has
 * Node.js print them through files in a scratch folder, and compares both the indented and the
 * compact text. That test is skipped where node is not on PATH.
 */
#include "orv_core/jsjson.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "test_support/scratch.hpp"

// Must stay at global scope: declared inside the unnamed namespace below, the name would no longer
// mean the C library's variable.
extern char** environ;

namespace {

using orv_core::Json;
namespace jsjson = orv_core::jsjson;

// The result is dereferenced unchecked, so pass valid JSON only.
Json parsed(std::string_view text) { return *orv_core::json::parse(text); }

// Plain digits are used from 1e-6 up to, but not including, 1e21, and an exponent outside that
// range. Negative zero loses its sign, and NaN and the infinities become null, since JSON has no
// text for them.
TEST(JsNumber, NumberToString) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {-0.0, "0"},
      {0.0, "0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {3.0, "3"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {-1.5e-10, "-1.5e-10"},
      {1.25e21, "1.25e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsjson::js_number(c.x), c.text) << c.x;
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through double would print a
// neighbouring number. Doubles with a whole value, by contrast, lose their fraction.
TEST(JsJson, IntegersKeepAllDigits) {
  EXPECT_EQ(jsjson::to_js_compact(Json(9007199254740993u)), "9007199254740993");
  EXPECT_EQ(jsjson::to_js_compact(Json(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(jsjson::to_js_compact(Json(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(jsjson::to_js_compact(Json(std::int64_t{42})), "42");
  EXPECT_EQ(jsjson::to_js_compact(parsed("[3.0, -0.0, 1E2]")), "[3,0,100]");
}

// An index is the canonical decimal form of 0 to 2^32 - 2, so 4294967294 counts and 4294967295
// does not. Signs, spaces, leading zeros, fractions and exponents make it an ordinary key.
TEST(JsJson, ArrayIndexKeys) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> index;
  } cases[] = {
      {"0", 0u}, {"7", 7u}, {"4294967294", 4294967294u}, {"4294967295", std::nullopt},
      {"01", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {"1.0", std::nullopt},
      {" 1", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jsjson::array_index(c.key), c.index) << c.key;
}

TEST(JsJson, MemberOrder) {
  EXPECT_EQ(jsjson::to_js_compact(parsed(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");
  // Index keys come first in numeric order, so "2" precedes "10" although it sorts after it as
  // text; the other keys follow in insertion order.
  EXPECT_EQ(jsjson::to_js_compact(parsed(R"({"z":1,"2":2,"10":3})")), R"({"2":2,"10":3,"z":1})");
  EXPECT_EQ(jsjson::to_js_compact(parsed(
                R"({"01":1,"-1":2,"4294967295":3,"4294967294":4,"+1":5,"1.0":6," 1":7,"0":8})")),
            R"({"0":8,"4294967294":4,"01":1,"-1":2,"4294967295":3,"+1":5,"1.0":6," 1":7})");
}

TEST(JsJson, IndentedLayout) {
  const Json v = parsed(R"({"a":[1,{"b":[]},{}],"c":{"d":null,"e":"x"},"f":[]})");
  EXPECT_EQ(jsjson::to_js_value_string(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": null,\n"
            "    \"e\": \"x\"\n"
            "  },\n"
            "  \"f\": []\n"
            "}");
  EXPECT_EQ(jsjson::to_js_compact(v), R"({"a":[1,{"b":[]},{}],"c":{"d":null,"e":"x"},"f":[]})");

  std::string nested = "x=";
  // The last argument is the nesting level already reached: at level 1 the members get four spaces
  // and the closing brace two. Text already in the string stays, and the opening brace is not
  // indented.
  jsjson::write_value(nested, parsed(R"({"a":[true]})"), 1);
  EXPECT_EQ(nested, "x={\n    \"a\": [\n      true\n    ]\n  }");
  EXPECT_EQ(jsjson::to_js_value_string(Json("s")), "\"s\"");
}

TEST(JsJson, StringEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\t\v\xE2\x80\xA8", "\"\\t\\u000b\xE2\x80\xA8\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA9\xED\x95\x9C\xF0\x9F\x98\x80", "\"\xE2\x80\xA9\xED\x95\x9C\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    jsjson::write_str(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsJson, EscapesAreFoundAtEveryPlaceInALongString) {
  // Plain runs are scanned a word at a time; a special byte at any offset
  // must still be seen, and bytes just outside the special ranges kept.
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {" ", " "},   {"\x7f", "\x7f"}, {"!", "!"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", r},
  };
  for (const auto& [in, escaped] : specials) {
    // Head and tail always add up to 19 bytes, so the special one moves through 20 offsets, enough
    // to cross two eight-byte words.
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string head(at, 'a'), tail(19 - at, 'b');
      std::string out;
      jsjson::write_str(out, head + in + tail);
      EXPECT_EQ(out, "\"" + head + escaped + tail + "\"") << testing::PrintToString(in) << " at " << at;
    }
  }
}

TEST(JsJson, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // A sequence that starts validly but is cut short gives one replacement character, so F0 9F 98
  // gives one. Bytes that cannot form a valid start are replaced singly: ED may not be followed by
  // A0, so ED A0 80 gives three.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\x80z", "a" + r + "z"},                           // lone continuation
      {"a\xC3", "a" + r},                                  // cut short at the end
      {"\xC0\xAF", r + r},                                 // overlong lead
      {"\xED\xA0\x80", r + r + r},                         // surrogate
      {"\xF0\x9F\x98!", r + "!"},                          // one truncated sequence
      {"\xF4\x90\x80\x80", r + r + r + r},                 // above U+10FFFF
      {"\xFF\xE2\x82\xAC", r + "\xE2\x82\xAC"},            // then a valid euro sign
      {"\xE2\x82\"", r + "\\\""},                          // then an escaped quote
  };
  for (const auto& c : cases) {
    std::string out;
    jsjson::write_str(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << testing::PrintToString(c.in);
  }
}

struct Throwing {};
void to_json(Json&, const Throwing&) { throw std::runtime_error("cannot convert Throwing"); }

TEST(JsJson, ToJsStringConverts) {
  EXPECT_EQ(jsjson::to_js_string(std::map<std::string, int>{{"b", 1}, {"10", 2}}),
            "{\n  \"10\": 2,\n  \"b\": 1\n}");
  // An exception thrown while converting is returned as the error, with its what() text unchanged.
  auto failed = jsjson::to_js_string(Throwing{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot convert Throwing");
}

// Random documents for the comparison with a real ECMAScript engine.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // From depth 4 on, the choice is limited to the five scalar cases, which bounds the recursion:
  // containers occur at depths 0 to 3 only.
  Json value(int depth) {
    switch (pick(depth >= 4 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return integer();
      case 3: return number();
      case 4: return text();
      case 5: {
        Json a = Json::array();
        for (auto n = pick(6); n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A key drawn twice overwrites the earlier member, so the object can end up with fewer
        // than n members.
        for (auto n = pick(7); n > 0; --n) o[key()] = value(depth + 1);
        return o;
      }
    }
  }

  double number() {
    switch (pick(6)) {
      case 0: {  // any finite bit pattern
        for (;;) {
          // Bit patterns with all exponent bits set are infinity or NaN; those are dropped and
          // drawn again.
          const double d = std::bit_cast<double>(rng_());
          if (std::isfinite(d)) return d;
        }
      }
      case 1:  // subnormal
        // The mask keeps the sign and the 52 fraction bits and clears the exponent; the final | 1
        // rules out zero.
        return std::bit_cast<double>((rng_() & 0x800FFFFFFFFFFFFFull) | 1);
      case 2: {  // short decimals around the layout thresholds
        // The remainder is made signed before the subtraction, which would otherwise wrap around;
        // the mantissa then lies in -1000000 to 1000000 and the power of ten in -30 to 29.
        const double mantissa = static_cast<double>(static_cast<std::int64_t>(rng_() % 2000001) - 1000000);
        return mantissa * std::pow(10.0, static_cast<int>(pick(60)) - 30);
      }
      case 3:  // integral doubles, some beyond 2^53
        // The shift leaves 53 bits, which a double holds exactly, and ldexp scales them by 2^-10
        // to 2^69.
        return std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(pick(80)) - 10);
      case 4: {
        static constexpr double kEdges[] = {-0.0, 5e-324, 2.2250738585072014e-308,
                                            1.7976931348623157e308, 1e21, 1e20, 1e-6, 1e-7,
                                            0.1, 123456789012345680000.0, 4294967295.0};
        return kEdges[pick(std::size(kEdges))] * (pick(2) ? 1 : -1);
      }
      default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
  }

 private:
  // Returns 0 to n - 1; n must not be zero, as it is the divisor.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  Json integer() {
    // Up to 2^53 in size, integers are exact as doubles, so the engine reads and prints the same
    // digits. Larger ones would differ, because our writer keeps all digits.
    const std::int64_t limit = std::int64_t{1} << 53;
    const auto v = std::uniform_int_distribution<std::int64_t>(-limit, limit)(rng_);
    if (v < 0) return v;
    // Non-negative values are stored unsigned, the kind the parser also gives them.
    return static_cast<std::uint64_t>(v);
  }

  std::string key() {
    // Mixes true array indexes with near misses such as "01" and "4294967295", which must keep
    // their insertion order.
    static constexpr const char* kKeys[] = {"0", "1", "2", "7", "10", "42", "4294967294",
                                            "4294967295", "01", "-1", "+1", "1.0", " 1", "1e3",
                                            "00", "name", "__proto__", "length", ""};
    switch (pick(4)) {
      case 0: return kKeys[pick(std::size(kKeys))];
      case 1: return std::to_string(static_cast<std::uint32_t>(rng_()));
      case 2: return std::to_string(pick(20));
      default: return text();
    }
  }

  std::string text() {
    // The ranges leave out the surrogates D800 to DFFF, which have no valid UTF-8 form. A range is
    // drawn before the character, so the quote and the backslash turn up as often as a whole large
    // block.
    static constexpr char32_t kRanges[][2] = {
        {0x20, 0x7E}, {0x00, 0x1F}, {0x7F, 0x7F}, {0x80, 0x7FF}, {0xAC00, 0xD7A3},
        {0x2028, 0x2029}, {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFF}, {0x1F600, 0x1F64F}, {0x10000, 0x10FFFF},
        {'"', '"'}, {'\\', '\\'},
    };
    std::string s;
    for (auto n = pick(12); n > 0; --n) {
      const auto& range = kRanges[pick(std::size(kRanges))];
      append_utf8(s, range[0] + static_cast<char32_t>(pick(range[1] - range[0] + 1)));
    }
    return s;
  }

  // Encodes one code point in one to four bytes without checking it. U+2028 takes the three-byte
  // branch: E0 | 2, 80 | 0 and 80 | 28 give E2 80 A8.
  static void append_utf8(std::string& s, char32_t c) {
    const auto put = [&](std::uint32_t b) { s.push_back(static_cast<char>(b)); };
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F)),
          put(0x80 | (c & 0x3F));
    }
  }

  // Every draw comes from this one engine, so adding or removing a draw changes the documents that
  // follow.
  std::mt19937_64 rng_;
};

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / program;
    // For a folder, X_OK means search permission and would pass too, hence the second test.
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Runs `program script` with stdin and stdout redirected to files; the exit status.
int run_with_files(const std::filesystem::path& program, const std::filesystem::path& script,
                   const std::filesystem::path& in, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opens take place in the child before the program starts, so the parent's own stdin and
  // stdout stay untouched.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv needs writable character pointers, so these local copies own the buffers until the spawn
  // returns.
  std::string prog = program.string();
  std::string arg = script.string();
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself. Failure to start, failure to wait and death by
  // signal all give -1, which no exit status can equal.
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every value is parsed by the engine from insertion-ordered text and written
// back by JSON.stringify, indented and compact; both must equal ours.
TEST(JsJson, MatchesNodeJsonStringify) {
  const auto node = find_on_path("node");
  if (!node) {
    GTEST_SKIP() << "node is not on PATH";
  }

  const test_support::ScratchDir scratch;
  const std::filesystem::path dir = scratch.path();

  Generator gen(0x5eed'2024'0b1e'c75dull);
  std::vector<Json> values;
  for (int i = 0; i < 2500; ++i) values.push_back(gen.value(0));
  for (int i = 0; i < 2000; ++i) values.push_back(gen.number());

  {
    // Both streams must be closed by the end of this block, or node could read files whose last
    // bytes are still buffered.
    std::ofstream in(dir / "in.jsonl", std::ios::binary);
    for (const auto& v : values) in << v.dump() << '\n';
    std::ofstream script(dir / "stringify.js", std::ios::binary);
    // Each output line is an array of two strings, indented and compact. The outer stringify
    // escapes the line breaks of the indented text, which keeps one value to a line and lets it be
    // matched by line number.
    script << "const lines = require('fs').readFileSync(0, 'utf8').split('\\n');\n"
              "const out = [];\n"
              "for (const line of lines) {\n"
              "  if (line === '') continue;\n"
              "  const v = JSON.parse(line);\n"
              "  out.push(JSON.stringify([JSON.stringify(v, null, 2), JSON.stringify(v)]));\n"
              "}\n"
              "process.stdout.write(out.join('\\n') + '\\n');\n";
  }
  ASSERT_EQ(run_with_files(*node, dir / "stringify.js", dir / "in.jsonl", dir / "out.jsonl"), 0);

  std::ifstream out(dir / "out.jsonl", std::ios::binary);
  std::size_t i = 0;
  int mismatches = 0;
  for (std::string line; std::getline(out, line); ++i) {
    ASSERT_LT(i, values.size());
    auto pair = orv_core::json::parse(line);
    ASSERT_TRUE(pair) << line;
    const auto& v = values[i];
    if ((*pair)[0] != jsjson::to_js_value_string(v) || (*pair)[1] != jsjson::to_js_compact(v)) {
      ADD_FAILURE() << "value " << i << ": " << v.dump() << "\n node: " << (*pair)[1].get<std::string>()
                    << "\n ours: " << jsjson::to_js_compact(v);
      // After five reports the loop stops early, so the count of lines below is checked only when
      // nothing differed.
      if (++mismatches == 5) break;
    }
  }
  if (mismatches == 0) {
    EXPECT_EQ(i, values.size());
  }
}

}  // namespace
