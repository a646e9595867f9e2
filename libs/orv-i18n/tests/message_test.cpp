/*
 * Pins down the text the message formatter gives for a template, an argument map and a language.
 * Three tests fill a table of cases and hand it to one helper that formats each template and
 * compares whole strings; the others call the number formatter or the message formatter directly.
 * Malformed templates and unusable values are tested as ordinary input with a wanted text, not as
 * errors. The tests share no mutable state, so their order doesn't matter.
 */
#include "orv_i18n/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using orv_i18n::message::ArgMap;
using orv_i18n::message::format;
using orv_i18n::message::js_string;

// Numbers are given as text in args too, so the plural rows also test how that text is read. The
// pointers are borrowed; the rows point them at string literals, which outlive the tables.
struct Case {
  const char* text;
  ArgMap args;
  const char* want;
};

// Takes a half-open range, with one language for the whole table. EXPECT_EQ lets the remaining
// rows run after a mismatch, and the template is printed because every failure reports the same
// source line.
void run(const Case* begin, const Case* end, std::string_view lang) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(format(c->text, c->args, lang), c->want) << c->text;
}

TEST(MessageFormat, PlaceholdersQuotingAndTags) {
  // An apostrophe quotes only in front of syntax: "Can't" keeps its own, while '{' yields a bare
  // brace and a doubled one yields a single apostrophe. In the select row the outer form stays
  // literal, yet {name} inside becomes X and {he}, having no argument, is written back.
  const Case cases[] = {
      {"''{item}'' 항목의 비밀번호를 바꿨습니다.", {{"item", "web"}}, "'web' 항목의 비밀번호를 바꿨습니다."},
      {"Unknown item: '{'{token}'}'", {{"token", "yyy"}}, "Unknown item: {yyy}"},
      {"an array of '{'kind, id'}'", {}, "an array of {kind, id}"},
      {"A '{' has no matching '}'.", {}, "A { has no matching }."},
      {"Can't open {name}", {{"name", "x"}}, "Can't open x"},
      {"'<b>' stays", {}, "<b> stays"},
      {"'{it''s}'", {}, "{it's}"},
      {"'{never closed", {}, "{never closed"},
      {"trailing '", {}, "trailing '"},
      {"{  name  } / {name}", {{"name", "v"}}, "v / v"},
      {"{  name  } and {other}", {}, "{name} and {other}"},
      {"<b>{a}</b> <code>c</code> <kbd>k</kbd> <link>l</link>", {{"a", "A"}}, "A c k l"},
      {"<b>never closed {a}", {{"a", "A"}}, "<b>never closed A"},
      {"<i>x</i>", {}, "<i>x</i>"},
      {"<b><code>x</b>", {}, "<b><code>x</b>"},
      {"a}b", {}, "a}b"},
      {"# {n}", {{"n", "1"}}, "# 1"},
      // Malformed brace forms are literal; what follows them is read again.
      {"{1abc} {abc", {}, "{1abc} {abc"},
      {"{}", {}, "{}"},
      {"{a b}", {{"a", "A"}}, "{a b}"},
      {"{g, select, male {he} other {{name}}}", {{"name", "X"}}, "{g, select, male {he} other {X}}"},
      {"{n, plural, one {x}}", {{"n", "1"}}, "{n, plural, one {x}}"},
      {"{n, plural, other {x}", {{"n", "1"}}, "{n, plural, other {x}"},
      {"{n, Plural, other {x}}", {{"n", "1"}}, "{n, Plural, other {x}}"},
      {"{n, plural, One {x} other {y}}", {{"n", "1"}}, "{n, plural, One {x} other {y}}"},
  };
  run(std::begin(cases), std::end(cases), "en");
}

// The value's last sound picks the particle: 서버 ends in a vowel and takes 를, 세션 ends in a
// consonant and takes 을, and host gets the combined 을(를). With "!" only the particle is written,
// so it can follow a closing quote or a value already printed.
TEST(MessageFormat, KoreanParticles) {
  const Case cases[] = {
      {"관리자 정책으로 {what:을를} 쓸 수 없습니다.", {{"what", "서버"}}, "관리자 정책으로 서버를 쓸 수 없습니다."},
      {"{what:을를} 씀", {{"what", "세션"}}, "세션을 씀"},
      {"{what:을를} 씀", {{"what", "host"}}, "host을(를) 씀"},
      {"{p:으로} 이동", {{"p", "파일"}}, "파일로 이동"},
      {"VeNCrypt {major}.{minor}{minor:은는!} 지원하지 않습니다",
       {{"major", "0"}, {"minor", "1"}},
       "VeNCrypt 0.1은 지원하지 않습니다"},
      {"계정 \"{name}\"{name:을를!} 가져오지 못했습니다",
       {{"name", "관리자"}},
       "계정 \"관리자\"를 가져오지 못했습니다"},
      {"{ what : 을를 ! }", {{"what", "서버"}}, "를"},
      // Missing arguments are written back in normal form.
      {"{what:을를} / {what : 을를 ! }", {}, "{what:을를} / {what:을를!}"},
      // Not one of the five pairs: literal.
      {"{what:를을} {what:은}", {{"what", "x"}}, "{what:를을} {what:은}"},
      {"{what:을를", {{"what", "x"}}, "{what:을를"},
  };
  run(std::begin(cases), std::end(cases), "ko");
}

TEST(MessageFormat, Plurals) {
  const char* screen = "{name} screen, {n, plural, one {# line} other {# lines}}";
  // The count is parsed before a branch is chosen: "1.0" becomes 1 and picks "one", blank text
  // counts as 0, and 1e999 overflows, so {n} is written back. An exact =1 beats "one", a repeated
  // branch takes its last text, and # belongs to the innermost plural.
  const Case en[] = {
      {screen, {{"name", "web"}, {"n", "1"}}, "web screen, 1 line"},
      {screen, {{"name", "web"}, {"n", "1.0"}}, "web screen, 1 line"},
      {screen, {{"name", "web"}, {"n", " 2 "}}, "web screen, 2 lines"},
      {screen, {{"name", "web"}, {"n", ""}}, "web screen, 0 lines"},
      {screen, {{"name", "web"}, {"n", "\u3000"}}, "web screen, 0 lines"},
      {screen, {{"name", "web"}, {"n", "abc"}}, "web screen, {n}"},
      {screen, {{"name", "web"}, {"n", "inf"}}, "web screen, {n}"},
      {screen, {{"name", "web"}, {"n", "NaN"}}, "web screen, {n}"},
      {screen, {{"name", "web"}, {"n", "1e999"}}, "web screen, {n}"},
      {screen, {{"name", "web"}, {"n", "0x10"}}, "web screen, {n}"},
      {screen, {{"name", "web"}}, "web screen, {n}"},
      {screen, {{"name", "web"}, {"n", "-1"}}, "web screen, -1 lines"},
      {screen, {{"name", "web"}, {"n", "+1"}}, "web screen, 1 line"},
      {screen, {{"name", "web"}, {"n", "1.50"}}, "web screen, 1.5 lines"},
      {screen, {{"name", "web"}, {"n", "2.5e1"}}, "web screen, 25 lines"},
      {screen, {{"name", "web"}, {"n", ".5"}}, "web screen, 0.5 lines"},
      {screen, {{"name", "web"}, {"n", "1e-999"}}, "web screen, 0 lines"},
      {screen, {{"name", "web"}, {"n", "."}}, "web screen, {n}"},
      {screen, {{"name", "web"}, {"n", "1e"}}, "web screen, {n}"},
      {"{n, plural, =1 {exactly one} one {one} other {#}}", {{"n", "1"}}, "exactly one"},
      {"{n, plural, =01 {leading zero} other {#}}", {{"n", "1"}}, "1"},
      {"{n, plural, =0 {none} other {#}}", {{"n", "-0"}}, "none"},
      {"{n, plural, one {a} other {b} one {c}}", {{"n", "1"}}, "c"},
      {"{n, plural, other {<b>#</b> items}}", {{"n", "3"}}, "3 items"},
      {"{n, plural, other {x}}y}", {{"n", "3"}}, "xy}"},
      {"{n,plural,\n  one {# x}\n  other {# xs}\n}", {{"n", "1"}}, "1 x"},
      {"{a, plural, other {# {b, plural, one {# b} other {# bs}} #}}", {{"a", "2"}, {"b", "1"}}, "2 1 b 2"},
      {"{n, plural, other {{name} has #}}", {{"n", "4"}, {"name", "web"}}, "web has 4"},
  };
  run(std::begin(en), std::end(en), "en");

  // Korean (and the other languages without a "one" category) always pick "other".
  EXPECT_EQ(format(screen, {{"name", "web"}, {"n", "1"}}, "ko"), "web screen, 1 lines");
  EXPECT_EQ(format(screen, {{"name", "web"}, {"n", "1"}}, "ja"), "web screen, 1 lines");
  // Unlike ko and ja, qps has a "one" form here, as en does.
  EXPECT_EQ(format(screen, {{"name", "web"}, {"n", "1"}}, "qps"), "web screen, 1 line");
}

TEST(MessageFormat, NumberText) {
  // Large and small values are written out without an exponent. 9007199254740993 is 2^53 + 1,
  // which a double can't hold, so the literal itself already rounds to the wanted ...992.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-5.0, "-5"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {2.5e-5, "0.000025"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {-1234.5678, "-1234.5678"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(js_string(x), want) << x;
  // The smallest positive double: its 5 stands at the 324th decimal place, after 323 zeros.
  EXPECT_EQ(js_string(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(MessageFormat, NeverFailsOnOddInput) {
  // Deeply nested and unbalanced constructs, invalid UTF-8: some text, no crash.
  // Unclosed nested forms are read again as text at every level; this must
  // stay fast.
  std::string deep, want;
  for (int i = 0; i < 200; ++i) {
    deep += "{n, plural, other {{x} ";
    // Each level's opener comes back as literal text because its braces never close, while the
    // complete {x} inside is still replaced.
    want += "{n, plural, other {X ";
  }
  EXPECT_EQ(format(deep, {{"n", "1"}, {"x", "X"}}, "en"), want);
  // The stray byte becomes U+FFFD, EF BF BD in UTF-8. The wanted literal is split because B is a
  // hex digit and would otherwise be read as part of the \xbd escape.
  EXPECT_EQ(format("a\xff{b}", {{"b", "B"}}, "en"), "a\xef\xbf\xbd" "B");
  EXPECT_EQ(format("", {}, "en"), "");
}

}  // namespace
