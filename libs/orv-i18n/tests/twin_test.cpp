#include "orv_i18n/twin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv_i18n/catalogue.hpp"
#include "orv_i18n/message.hpp"

namespace {

using orv_i18n::Document;
using orv_i18n::Msg;
using orv_i18n::Registry;
using orv_i18n::twin::rerender_in;
using orv_i18n::twin::try_key;

Registry reg_of(std::string_view en, std::string_view ko) {
  const Document docs[] = {{"en", "t", en}, {"ko", "t", ko}};
  return orv_i18n::build_registry(orv_i18n::language_list_document(), docs);
}

const Registry& fixture() {
  static const Registry reg = reg_of(
      R"({
        "t.notFound": "Couldn't find {what}.",
        "t.copied": "{n, plural, one {# file} other {# files}} copied",
        "t.short": "Failed: {x}",
        "t.long": "Failed: {x} now",
        "t.tieB": "{x}: stopped",
        "t.tieA": "{y}: stopped",
        "t.twice": "{x} and {x}",
        "t.adjacent": "{a}{b} done",
        "t.onlyHole": "{x}",
        "t.exact": "Disk full."
      })",
      R"({
        "t.notFound": "{what:을를} 찾지 못했습니다.",
        "t.copied": "파일 {n}개를 복사했습니다",
        "t.short": "실패: {x}",
        "t.long": "실패(지금): {x}",
        "t.tieB": "B {x}",
        "t.tieA": "A {y}",
        "t.twice": "X={x}",
        "t.adjacent": "{a}/{b}",
        "t.onlyHole": "[{x}]",
        "t.exact": "디스크가 가득 찼습니다."
      })");
  return reg;
}

using Opt = std::optional<std::string>;

TEST(Rerender, CarriesArgumentsAcrossLanguages) {
  const Registry& reg = fixture();
  const std::pair<const char*, Opt> cases[] = {
      // English into Korean, with the particle chosen for the value.
      {"Couldn't find 서버.", "서버를 찾지 못했습니다."},
      {"Couldn't find web1.", "web1을 찾지 못했습니다."},
      // The Korean template carries the combined particle, so the Korean
      // rendering is not matched (and no other message matches it).
      {"서버를 찾지 못했습니다.", std::nullopt},
      // The English plural cannot be templated; the Korean text can.
      {"파일 3개를 복사했습니다", "파일 3개를 복사했습니다"},
      {"3 files copied", std::nullopt},
      // More literal characters win...
      {"Failed: disk now", "실패(지금): disk"},
      {"Failed: disk", "실패: disk"},
      // ...and on equal scores the key that sorts first.
      {"web: stopped", "A web"},
      // A name used twice keeps its first capture.
      {"a and b", "X=a"},
      // Two adjacent arguments cannot be told apart; a lone argument never matches.
      {"xy done", std::nullopt},
      {"anything", std::nullopt},
      // Text after the last literal of a message that ends in a literal.
      {"Disk full. Retry", std::nullopt},
      {"Disk full.", "디스크가 가득 찼습니다."},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rerender_in(reg, text, "ko", "t."), want) << text;

  EXPECT_EQ(rerender_in(reg, "Couldn't find 서버.", "qps", "t."), std::nullopt);  // no catalogue
  EXPECT_EQ(rerender_in(reg, "Couldn't find 서버.", "ko", "u."), std::nullopt);   // prefix
  EXPECT_EQ(rerender_in(reg, "파일 1개를 복사했습니다", "en", "t."), "1 file copied");

  const auto r = try_key(reg, "Failed: disk now", "t.long", "ko");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, std::string_view("Failed:now").size());
}

TEST(Rerender, ShippedCatalogueKeepsKoreanTextsForAudit) {
  const std::string ko = Msg("be.api.diag.exportFailed").arg("error", "디스크 오류").render_in("ko");
  EXPECT_EQ(rerender_in(ko, "ko", "be."), ko);
  EXPECT_EQ(rerender_in("Could not save the diagnostic information: disk full", "ko", "be."),
            "진단 정보를 저장하지 못했습니다: disk full");
  EXPECT_EQ(rerender_in("Invalid call (diag:setLevel): info | debug | trace", "ko", "be."),
            "잘못된 호출입니다 (diag:setLevel): info | debug | trace");
  EXPECT_EQ(rerender_in("nothing like a message", "ko", "be."), std::nullopt);
}

TEST(Recognizes, MatchesAnyLanguageAndAnyArguments) {
  const Msg m = Msg("be.api.diag.exportFailed").arg("error", "disk full");
  const std::string en = "Could not save the diagnostic information: other error";
  EXPECT_TRUE(m.recognizes(en, {"error"}, true));
  EXPECT_TRUE(m.recognizes("진단 정보를 저장하지 못했습니다: 아무개", {"error"}, true));
  EXPECT_FALSE(m.recognizes("Error: " + en, {"error"}, true));
  EXPECT_TRUE(m.recognizes("Error: " + en, {"error"}, false));
  // Without names the arguments keep their values: the whole rendering must occur.
  EXPECT_TRUE(m.recognizes("x Could not save the diagnostic information: disk full. y"));
  EXPECT_FALSE(m.recognizes(en));
  EXPECT_FALSE(m.recognizes("Could not save", {"error"}, true));

  const Registry& reg = fixture();
  const Msg exact("t.exact");
  EXPECT_TRUE(orv_i18n::twin::recognizes(reg, exact, "Disk full. Retry", {}, true));
  EXPECT_TRUE(orv_i18n::twin::recognizes(reg, exact, "오류: 디스크가 가득 찼습니다.", {}, false));
  // A leading argument: the first piece is empty and lifts the anchoring.
  EXPECT_TRUE(orv_i18n::twin::recognizes(reg, Msg("t.tieA"), "xx web: stopped", {"y"}, true));
  EXPECT_FALSE(orv_i18n::twin::recognizes(reg, Msg("t.exact"), "Disk", {}, false));
}

}  // namespace
