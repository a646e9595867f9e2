#include "orv_i18n/josa.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using orv_i18n::josa::Final;
using orv_i18n::josa::Pair;
using orv_i18n::josa::final_consonant;
using orv_i18n::josa::josa;

struct Case {
  std::string text;
  Final final;
  // 은는, 이가, 을를, 와과, 으로
  const char* particles[5];
};

TEST(Josa, ParticleFollowsFinalSound) {
  const Case cases[] = {
      {"서버", Final::None, {"는", "가", "를", "와", "로"}},
      {"파울", Final::Rieul, {"은", "이", "을", "과", "로"}},
      {"세션", Final::Other, {"은", "이", "을", "과", "으로"}},
      // Digits read by their Sino-Korean names.
      {"web1", Final::Rieul, {"은", "이", "을", "과", "로"}},
      {"7", Final::Rieul, {"은", "이", "을", "과", "로"}},
      {"8", Final::Rieul, {"은", "이", "을", "과", "로"}},
      {"0", Final::Other, {"은", "이", "을", "과", "으로"}},
      {"v3", Final::Other, {"은", "이", "을", "과", "으로"}},
      {"6", Final::Other, {"은", "이", "을", "과", "으로"}},
      {"포트 22", Final::None, {"는", "가", "를", "와", "로"}},
      {"4", Final::None, {"는", "가", "를", "와", "로"}},
      {"5", Final::None, {"는", "가", "를", "와", "로"}},
      {"9", Final::None, {"는", "가", "를", "와", "로"}},
      // Latin letters, empty and blank values cannot be told.
      {"host", Final::Unknown, {"은(는)", "이(가)", "을(를)", "와(과)", "(으)로"}},
      {"", Final::Unknown, {"은(는)", "이(가)", "을(를)", "와(과)", "(으)로"}},
      {" \t\u3000", Final::Unknown, {"은(는)", "이(가)", "을(를)", "와(과)", "(으)로"}},
  };
  const Pair pairs[] = {Pair::EunNeun, Pair::IGa, Pair::EulReul, Pair::WaGwa, Pair::EuRo};
  for (const auto& c : cases) {
    EXPECT_EQ(final_consonant(c.text), c.final) << c.text;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(josa(c.text, pairs[i]), c.particles[i]) << c.text << " #" << i;
  }
}

TEST(Josa, TrailingQuotesBracketsAndNotes) {
  const std::pair<const char*, Final> cases[] = {
      {"서버 (prod)", Final::None},         // note after a syllable: the name decides
      {"host (prod)", Final::Unknown},      // the whole text stays, "d" decides
      {"host (세션)", Final::Other},        // ... and here the last syllable inside
      {"\"서버\" ", Final::None},           // quotes and spaces are skipped
      {"「세션」", Final::Other},
      {"서버’", Final::None},
      {"세션)", Final::Other},              // ")" without "(" is a bracket
      {"서버）", Final::None},
      {"세션]", Final::Other},
      {"가 서버 (세션)", Final::None},
      {"가\n서버 (세션)", Final::Other},    // a line break in the head keeps the text
      {"서버 (a)b)", Final::Unknown},       // ")" inside the note keeps the text
      {"(세션)", Final::Other},             // empty head
      {"서버()", Final::None},
      {"포트 80 (http)", Final::Other},     // 영
      {"서버 (prod)\" ", Final::None},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(final_consonant(text), want) << text;
}

TEST(Josa, PairsAndCharacterClasses) {
  for (const char* p : {"은는", "이가", "을를", "와과", "으로"}) {
    const auto pair = orv_i18n::josa::parse_pair(p);
    ASSERT_TRUE(pair) << p;
    EXPECT_EQ(orv_i18n::josa::pair_text(*pair), p);
  }
  EXPECT_FALSE(orv_i18n::josa::parse_pair("를을"));
  EXPECT_FALSE(orv_i18n::josa::parse_pair("과와"));
  EXPECT_FALSE(orv_i18n::josa::parse_pair(""));

  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u200A', U'\u2029',
                     U'\u202F', U'\u205F', U'\u3000', U'\uFEFF'}) {
    EXPECT_TRUE(orv_i18n::josa::is_js_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\u180E', U'_'}) EXPECT_FALSE(orv_i18n::josa::is_js_space(c));
  for (char32_t c : {U'"', U'\'', U'\u00BB', U'\u300F', U')', U'\uFF3D', U' '})
    EXPECT_TRUE(orv_i18n::josa::is_trailing(c));
  for (char32_t c : {U'(', U'[', U'\u201C', U'.'}) EXPECT_FALSE(orv_i18n::josa::is_trailing(c));
}

TEST(Josa, InvalidUtf8IsUnknownNotACrash) {
  EXPECT_EQ(final_consonant("\xff"), Final::Unknown);
  EXPECT_EQ(final_consonant("서버\xed\xa0\x80"), Final::Unknown);  // encoded surrogate
  EXPECT_EQ(final_consonant("\xea\xb0"), Final::Unknown);           // cut syllable
}

}  // namespace
