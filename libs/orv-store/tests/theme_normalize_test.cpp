// Theme ids, names and the normalisation every stored or exported theme passes.
#include "orv_store/theme_normalize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_store/theme_builtin.hpp"
#include "orv_store/themes.hpp"
#include "support.hpp"

namespace {

using orv_core::Json;
using orv_store::themes::clean_theme_name;
using orv_store::themes::sanitize_theme_id;
using namespace orv_store::themes::normalize;
using store_test::compact;
using store_test::J;

// Covers the steps that turn arbitrary JSON into a theme fit for storing, first the parts and then
// the whole. Ids, names, colours and fonts are checked through their own functions;
// normalize_theme() is then run through ok() for the resulting document and refusal() for the
// error key. Expected base values are read from the built-in themes, so the tests follow the
// built-in colours when those change. SetUp and TearDown switch the language because one test
// compares rendered text.
class ThemeNormalize : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }

  static const Json& dark() { return *find_builtin("varnhelm-dark"); }

  // A refusal is reported with the input and gives a null Json.
  static Json ok(std::string_view text, bool allow_builtin = false) {
    auto r = normalize_theme(J(text), allow_builtin);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
    return r ? *r : Json();
  }
  // Returns the message key and not the rendered text, so the comparison does not depend on the
  // language.
  static std::string refusal(std::string_view text, bool allow_builtin = false) {
    auto r = normalize_theme(J(text), allow_builtin);
    return r ? "accepted" : std::string(r.error().key());
  }
};

TEST_F(ThemeNormalize, CleansIds) {
  // A run of other characters becomes one hyphen, while hyphens already there stay: "a-$b" gives
  // "a--b". Hyphens at the ends are trimmed after the cut to 64 characters: 63 letters and "-b..."
  // are cut just behind the hyphen, which then goes too, leaving 63.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"My Theme!!", "my-theme"},
      {"a-$b", "a--b"},
      {"a$-b", "a--b"},
      {"---", ""},
      {"!?", ""},
      {"\xC3\x9C"
       "n\xC3\xAF"
       "code \xCE\xA9",
       "n-code"},  // only a-z 0-9 _ - survive lower-casing
      {"snake_case-2", "snake_case-2"},
      {std::string(63, 'a') + "-b" + std::string(35, 'c'), std::string(63, 'a')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_theme_id(in), want) << in;
  const std::string hundred(100, 'x');
  EXPECT_EQ(sanitize_theme_id(hundred), std::string(64, 'x'));
  // Cleaning twice must equal cleaning once, or a stored id would change when it is saved again.
  EXPECT_EQ(sanitize_theme_id(sanitize_theme_id("A b--C!")), sanitize_theme_id("A b--C!"));
}

TEST_F(ThemeNormalize, CleansNames) {
  EXPECT_EQ(clean_theme_name(std::string(61, 'n')), std::string(60, 'n'));
  EXPECT_EQ(clean_theme_name(" \t\x01\x7F "), "");
  // The tab turns into a space, but the two spaces further on are not merged.
  EXPECT_EQ(clean_theme_name("Night\tOwl  2"), "Night Owl  2");
  // A character outside the BMP counts two units and is never split.
  EXPECT_EQ(clean_theme_name(std::string(59, 'a') + "\xF0\x9F\x8C\x99"), std::string(59, 'a'));
  // 58 + 2 units fill the limit of 60 exactly; with 59 letters the sum would be 61, so the
  // character is dropped whole.
  EXPECT_EQ(clean_theme_name(std::string(58, 'a') + "\xF0\x9F\x8C\x99"),
            std::string(58, 'a') + "\xF0\x9F\x8C\x99");
}

TEST_F(ThemeNormalize, SafeColours) {
  for (const char* safe : {R"j("#abcd")j", R"j("#ABCDEF12")j", R"j("rgba(10, 20, 30, 50%)")j",
                           R"j("HSL(1 2% 3% / .5)")j", R"j("rgb(1\u00a02\u30003)")j"}) {
    const Json v = J(safe);
    EXPECT_TRUE(is_safe_color(&v)) << safe;
  }
  // This check is stricter than parse_color(), which clamps a negative channel where this one
  // refuses it. The whole text must match, so nothing may follow the closing bracket.
  for (const char* unsafe :
       {R"j("#abcde")j", R"j("rgb(-1,0,0)")j", R"j("rgb(1e2,0,0)")j", R"j("hsl(10deg, 50%, 50%)")j",
        R"j("rgb()")j", R"j("red")j", R"j("var(--x)")j", "5", "null", R"j("rgb(1,2,3);x:y")j",
        R"j("rgb (1,2,3)")j", R"j("url(x)")j", R"j("rgb(1,2,3)) ; (")j"}) {
    const Json v = J(unsafe);
    EXPECT_FALSE(is_safe_color(&v)) << unsafe;
  }
  // A null pointer stands for an absent member and counts as no colour.
  EXPECT_FALSE(is_safe_color(nullptr));
}

TEST_F(ThemeNormalize, RefusesWhatCannotBeStored) {
  EXPECT_EQ(refusal("5"), "be.store.themes.invalid");
  EXPECT_EQ(refusal("null"), "be.store.themes.invalid");
  // An array is not turned away as a wrong type; it fails later because it has no id.
  EXPECT_EQ(refusal("[]"), "be.store.themes.badId");
  EXPECT_EQ(refusal(R"({"id":"---","name":"x"})"), "be.store.themes.badId");
  EXPECT_EQ(refusal(R"({"id":7,"name":"x"})"), "be.store.themes.badId");
  // The id is cleaned before it is compared with the built-in ones. find_builtin() is
  // case-sensitive, so the raw "Varnhelm-Dark" would slip past it.
  EXPECT_EQ(refusal(R"({"id":"Varnhelm-Dark","name":"x"})"), "be.store.themes.builtinSave");
  EXPECT_EQ(refusal(R"({"id":"ornivale-dark","name":"x"})"), "be.store.themes.builtinSave");
  EXPECT_EQ(refusal(R"({"id":"ornivale-dark","name":"x"})", true), "accepted");
  EXPECT_EQ(refusal(R"({"id":"x","name":" \u0001 "})"), "be.store.themes.nameRequired");
  EXPECT_EQ(refusal(R"({"id":"x"})"), "be.store.themes.nameRequired");
  auto r = normalize_theme(J("1"), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid theme.");
}

TEST_F(ThemeNormalize, RebuildsTheDocumentOnItsBase) {
  const Json t = ok(R"({"font":{"uiSize":12},"zzz":1,"terminal":{"red":"#f00","nope":"#fff"},
                       "ui":{"bg":"#102030","unknown":"#fff"},"name":" Mine ","version":2.0,
                       "id":"My Theme"})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  // The members come out in a fixed order whatever the order of the input, and "zzz" is dropped.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "extends", "appearance", "ui",
                                            "terminal", "font"}));
  // Checked as text because 2.0 must be written as "2".
  EXPECT_EQ(compact(t["version"]), "2");
  EXPECT_EQ(t["id"], "my-theme");
  EXPECT_EQ(t["name"], "Mine");
  EXPECT_EQ(t["extends"], "varnhelm-dark");
  EXPECT_EQ(t["appearance"], "dark");
  EXPECT_EQ(t["ui"]["bg"], "#102030");
  // Keys following "bg" are left for the front end to derive from the new colour.
  EXPECT_FALSE(t["ui"].contains("surface2"));
  EXPECT_FALSE(t["ui"].contains("text3"));
  EXPECT_EQ(t["ui"]["surface3"], dark()["ui"]["surface3"]);
  EXPECT_EQ(t["ui"]["envTest"], dark()["ui"]["envTest"]);
  // "panel" is not filled in from the base; it appears when the theme gives a valid one, as in the
  // next document.
  EXPECT_FALSE(t["ui"].contains("panel"));
  EXPECT_FALSE(t["ui"].contains("unknown"));
  // The two taken off are surface2 and text3, left out because "bg" was given.
  EXPECT_EQ(t["ui"].size(), 20U + 19U - 2U);
  // The given red replaces the base's, "nope" is dropped, and the other colours come from the
  // base.
  EXPECT_EQ(t["terminal"].size(), 21U);
  EXPECT_EQ(t["terminal"]["red"], "#f00");
  EXPECT_EQ(compact(t["font"]), R"({"uiSize":12})");

  // A colour name is not accepted, so "bg" counts as not given. Its base value returns, and
  // surface2, which was left out above, stays in.
  const Json named_red = ok(R"({"id":"r","name":"r","ui":{"bg":"red","panel":"#010101"}})");
  EXPECT_EQ(named_red["ui"]["bg"], dark()["ui"]["bg"]);
  EXPECT_EQ(named_red["ui"]["surface2"], dark()["ui"]["surface2"]);
  EXPECT_EQ(named_red["ui"]["panel"], "#010101");
  // Just the number 2 is kept as a version; 1 and the string "2" are dropped without an error.
  EXPECT_FALSE(ok(R"({"id":"v","name":"v","version":1})").contains("version"));
  EXPECT_FALSE(ok(R"({"id":"v","name":"v","version":"2"})").contains("version"));
}

TEST_F(ThemeNormalize, ChoosesTheBaseByExtendsThenAppearance) {
  const Json former = ok(R"({"id":"a","name":"a","extends":"ornivale-light"})");
  // The former id is replaced by the current one, and the appearance follows from that base.
  EXPECT_EQ(former["extends"], "varnhelm-light");
  EXPECT_EQ(former["appearance"], "light");
  EXPECT_EQ(former["ui"]["bg"], (*find_builtin("varnhelm-light"))["ui"]["bg"]);
  // A theme can extend a built-in one only; another id falls back to the default base.
  EXPECT_EQ(ok(R"({"id":"a","name":"a","extends":"my-user-theme"})")["extends"], "varnhelm-dark");
  const Json capital = ok(R"({"id":"a","name":"a","appearance":"Light"})");
  EXPECT_EQ(capital["extends"], "varnhelm-dark");
  EXPECT_EQ(capital["appearance"], "dark");
  // A valid "extends" decides the base even when the appearance disagrees, yet the given
  // appearance is kept.
  const Json nord = ok(R"({"id":"a","name":"a","extends":"builtin-nord","appearance":"light"})");
  EXPECT_EQ(nord["extends"], "builtin-nord");
  EXPECT_EQ(nord["appearance"], "light");
  EXPECT_EQ(nord["terminal"], (*find_builtin("builtin-nord"))["terminal"]);
}

TEST_F(ThemeNormalize, KeepsOnlyValidFonts) {
  // The size 40 is out of range and the backslash is not allowed in a family, so both members go.
  // The rest is trimmed and written in a fixed order.
  const Json f = J(R"({"terminalSize":40,"uiFamily":"  Segoe UI  ","terminalLineHeight":1.25,
                       "uiSize":13.5,"terminalFamily":"a\\b"})");
  EXPECT_EQ(compact(*sanitize_theme_font(&f)),
            R"({"terminalLineHeight":1.25,"uiFamily":"Segoe UI","uiSize":13.5})");
  // When no member survives, the result is empty and not an object without members.
  for (const char* none : {R"({"terminalFamily":"Mono; color: red"})", R"({"uiFamily":"   "})",
                           R"({"uiSize":"12"})", R"({"uiSize":10.9})", "[]", "null"}) {
    const Json v = J(none);
    EXPECT_FALSE(sanitize_theme_font(&v)) << none;
  }
  const Json long_family = Json(std::string(201, 'a'));
  EXPECT_FALSE(is_safe_font_family(&long_family));
  // A bad font is left out; it does not make the theme itself refused.
  EXPECT_FALSE(ok(R"({"id":"a","name":"a","font":{"terminalFamily":"x;y"}})").contains("font"));
}

}  // namespace
