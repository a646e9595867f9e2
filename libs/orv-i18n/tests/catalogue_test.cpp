#include "orv_i18n/catalogue.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"

namespace {

using orv_i18n::Document;
using orv_i18n::Msg;
using orv_i18n::Registry;
using orv_i18n::build_registry;
using Codes = std::vector<std::string_view>;

constexpr std::string_view kLanguages = R"([
  {"code": "ko", "name": "한국어", "status": "full", "fallback": null},
  {"code": "en", "name": "English", "status": "full", "fallback": "ko"},
  {"code": "qps", "name": "pseudo", "status": "dev", "fallback": "en"}
])";

Registry test_registry() {
  static const Document docs[] = {
      {"en", "t", R"({"t.both": "{n, plural, one {# file} other {# files}}",
                      "t.enOnly": "{n, plural, one {# item} other {# items}}",
                      "t.emptyEn": "",
                      "t.number": 5,
                      "t.kept": "first"})"},
      {"ko", "t", R"({"t.both": "파일 {n}개", "t.emptyEn": "한국어만", "t.koOnly": "{what:을를} 봄"})"},
      {"en", "t2", R"({"t.kept": "second"})"},
      {"fr", "t", R"({"t.both": "fichier"})"},
      {"en", "bad", "not json"},
      {"ko", "bad", R"(["an", "array"])"},
  };
  return build_registry(kLanguages, docs);
}

std::string render(const Registry& reg, const Msg& m, std::string_view code) {
  return orv_i18n::render_in(reg, m, code);
}

TEST(Registry, BuildsFromDocumentsSkippingWhatIsUnusable) {
  const Registry reg = test_registry();
  ASSERT_EQ(reg.languages.size(), 3u);
  EXPECT_EQ(reg.languages[0].code, "ko");
  EXPECT_FALSE(reg.languages[0].fallback);
  EXPECT_EQ(reg.languages[1].fallback, "ko");
  EXPECT_EQ(reg.languages[2].fallback, "en");

  const auto* en = reg.catalogue("en");
  ASSERT_NE(en, nullptr);
  EXPECT_FALSE(en->contains("t.number"));  // a number drops that key only
  EXPECT_TRUE(en->contains("t.enOnly"));
  EXPECT_EQ(en->at("t.kept"), "second");   // later documents replace
  EXPECT_EQ(reg.catalogue("fr"), nullptr); // unlisted language adds nothing
  EXPECT_EQ(reg.catalogue("qps"), nullptr);
  EXPECT_EQ(reg.catalogue("ko")->size(), 3u);
}

TEST(Registry, UnusableLanguageListFallsBackToKoreanAndEnglish) {
  for (std::string_view list : {"", "{}", "[]", "nope", R"([{"code": 1}, "ko"])"}) {
    const Registry reg = build_registry(list, {});
    ASSERT_EQ(reg.languages.size(), 2u) << list;
    EXPECT_EQ(reg.languages[0].code, "ko");
    EXPECT_FALSE(reg.languages[0].fallback);
    EXPECT_EQ(reg.languages[1].code, "en");
    EXPECT_EQ(reg.languages[1].fallback, "ko");
  }
  const Registry odd = build_registry(R"([{"code": "en", "fallback": 3}, 7, {"code": "xx"}])", {});
  ASSERT_EQ(odd.languages.size(), 2u);
  EXPECT_FALSE(odd.languages[0].fallback);
}

TEST(Registry, FallbackChains) {
  const Registry reg = test_registry();
  EXPECT_EQ(orv_i18n::chain(reg, "ko"), (Codes{"ko", "en"}));
  EXPECT_EQ(orv_i18n::chain(reg, "en"), (Codes{"en", "ko"}));
  EXPECT_EQ(orv_i18n::chain(reg, "qps"), (Codes{"qps", "en", "ko"}));
  EXPECT_EQ(orv_i18n::chain(reg, "fr"), (Codes{"en", "ko"}));
  EXPECT_EQ(orv_i18n::chain(reg, "EN"), (Codes{"en", "ko"}));

  const Registry loop = build_registry(
      R"([{"code": "a", "fallback": "b"}, {"code": "b", "fallback": "a"}, {"code": "c", "fallback": "zz"}])",
      {});
  EXPECT_EQ(orv_i18n::chain(loop, "a"), (Codes{"a", "b", "en", "ko"}));
  EXPECT_EQ(orv_i18n::chain(loop, "c"), (Codes{"c", "en", "ko"}));
}

TEST(Registry, RenderFollowsChainAndUsesRulesOfTheFoundLanguage) {
  const Registry reg = test_registry();
  const Msg one = Msg("t.both").arg("n", 1);
  EXPECT_EQ(render(reg, one, "en"), "1 file");
  EXPECT_EQ(render(reg, one, "ko"), "파일 1개");
  EXPECT_EQ(render(reg, one, "qps"), "1 file");  // via English, English plural rules
  EXPECT_EQ(render(reg, one, "de"), "1 file");
  // Only English has it: English text and English rules, even asked in Korean.
  EXPECT_EQ(render(reg, Msg("t.enOnly").arg("n", 1), "ko"), "1 item");
  // An empty text counts as missing.
  EXPECT_EQ(render(reg, Msg("t.emptyEn"), "en"), "한국어만");
  EXPECT_EQ(render(reg, Msg("t.koOnly").arg("what", "서버"), "en"), "서버를 봄");
  // Unknown key: the key itself, nothing substituted.
  EXPECT_EQ(render(reg, Msg("t.{n}.missing").arg("n", 3), "en"), "t.{n}.missing");

  const auto found = orv_i18n::lookup(reg, "qps", "t.emptyEn");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "ko");
  EXPECT_FALSE(orv_i18n::lookup(reg, "en", "t.number"));
}

TEST(Msg, ArgumentsKeepFirstPositionAndLastText) {
  Msg m("k");
  m.arg("a", "1").arg("b", "2").arg("a", std::string("3"));
  ASSERT_EQ(m.args().size(), 2u);
  EXPECT_EQ(m.args()[0], (Msg::Arg{"a", "3"}));
  EXPECT_EQ(m.args()[1], (Msg::Arg{"b", "2"}));
  const Msg chained = Msg("k").arg("x", 1).arg("y", 2).arg("x", 3);
  EXPECT_EQ(chained.args()[0], (Msg::Arg{"x", "3"}));
  EXPECT_EQ(chained.key(), "k");
}

struct Displayed {
  std::string display() const { return "shown"; }
};

TEST(Msg, ArgumentDisplayTexts) {
  using orv_i18n::param_text;
  EXPECT_EQ(param_text(std::string_view("text")), "text");
  EXPECT_EQ(param_text(std::uint8_t{200}), "200");
  EXPECT_EQ(param_text(std::uint16_t{65535}), "65535");
  EXPECT_EQ(param_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(param_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(param_text(std::size_t{1234567}), "1234567");
  EXPECT_EQ(param_text(-42), "-42");
  EXPECT_EQ(param_text(std::filesystem::path("/tmp/a b")), "/tmp/a b");
  EXPECT_EQ(param_text(std::filesystem::path("/tmp/\xff.txt")), "/tmp/\xef\xbf\xbd.txt");
  EXPECT_EQ(param_text(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  EXPECT_EQ(param_text(std::errc::no_such_file_or_directory), "entity not found");
  EXPECT_EQ(param_text(std::errc::permission_denied), "permission denied");
  EXPECT_EQ(param_text(Displayed{}), "shown");
  EXPECT_EQ(param_text(std::runtime_error("boom")), "boom");
}

TEST(Language, UnsetIsKorean) {
  // The current language is process-wide, so look at it in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(orv_i18n::language() == "ko" && orv_i18n::stored_language() == "ko" ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

TEST(Language, SetLanguageAcceptsListedCodesOnly) {
  EXPECT_EQ(orv_i18n::languages(), (Codes{"ko", "en", "qps"}));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fr", "en"}, {"ko", "ko"}, {"KO", "en"}, {"qps", "qps"}, {"", "en"}, {"en", "en"}, {"ko ", "en"},
  };
  for (const auto& [set, want] : cases) {
    orv_i18n::set_language(set);
    EXPECT_EQ(orv_i18n::language(), want) << set;
  }
  orv_i18n::set_language("qps");
  EXPECT_EQ(orv_i18n::stored_language(), "en");
  orv_i18n::set_language("ko");
  EXPECT_EQ(orv_i18n::stored_language(), "ko");
  orv_i18n::set_language("en");
}

TEST(ShippedCatalogue, BothLanguagesHoldTheSameKeysWithTexts) {
  const Registry& reg = orv_i18n::registry();
  const auto* en = reg.catalogue("en");
  const auto* ko = reg.catalogue("ko");
  ASSERT_TRUE(en && ko);
  EXPECT_FALSE(en->empty());
  std::set<std::string> en_keys, ko_keys;
  for (const auto& [k, v] : *en) {
    en_keys.insert(k);
    EXPECT_FALSE(v.empty()) << "en " << k;
    EXPECT_TRUE(k.starts_with("be.")) << k;
  }
  for (const auto& [k, v] : *ko) {
    ko_keys.insert(k);
    EXPECT_FALSE(v.empty()) << "ko " << k;
  }
  EXPECT_EQ(en_keys, ko_keys);
}

TEST(ShippedCatalogue, KoreanTextsLeaveTheParticleAfterAnArgumentToTheHelper) {
  // A combined form right after a placeholder, or after its closing quote, is
  // never needed: the helper writes it itself when the final sound is unknown.
  static const std::vector<std::string> kCombined = {"을(를)", "이(가)", "은(는)", "와(과)", "(으)로"};
  const auto* ko = orv_i18n::registry().catalogue("ko");
  ASSERT_TRUE(ko);
  for (const auto& [key, text] : *ko) {
    for (std::size_t at = text.find('}'); at != std::string::npos; at = text.find('}', at + 1)) {
      if (at > 0 && text[at - 1] == '}') continue;  // the end of a plural, not of a value
      std::size_t next = at + 1;
      while (next < text.size() && std::string_view("\"'`").find(text[next]) != std::string_view::npos) ++next;
      for (const auto& form : kCombined) EXPECT_FALSE(text.compare(next, form.size(), form) == 0) << key;
    }
  }
  EXPECT_EQ(Msg("be.update.rolledBack").arg("to", "2.0.0").arg("error", "").render_in("ko"),
            "버전 2.0.0으로 업데이트하지 못해 이전 버전을 복원했습니다. ");
  EXPECT_EQ(Msg("be.store.import.serverSkipped").arg("name", "웹서버").arg("error", "x").render_in("ko"),
            "서버 \"웹서버\"를 건너뛰었습니다: x");
}

TEST(ShippedCatalogue, RendersInTheCurrentLanguage) {
  const Msg want = Msg("be.api.args.badArg").arg("n", std::size_t{1}).arg("want", "a string");
  orv_i18n::set_language("en");
  EXPECT_EQ(want.render(), "Argument 1 must be a string");
  orv_i18n::set_language("ko");
  EXPECT_EQ(want.render(), "1번째 인수는 a string여야 합니다");
  EXPECT_EQ(want.render_in("qps"), "Argument 1 must be a string");
  EXPECT_EQ(Msg("be.api.portability.warnAccountFailed").arg("name", "관리자").arg("error", "x").render_in("ko"),
            "계정 \"관리자\"를 가져오지 못했습니다: x");
  EXPECT_EQ(Msg("be.desktop.crash.body").arg("sessions", 1).render_in("en"),
            "The window couldn't be reopened. 1 connection is still active.");
  EXPECT_EQ(Msg("be.no.such.key").arg("x", 1).render(), "be.no.such.key");
  orv_i18n::set_language("en");
}

}  // namespace
