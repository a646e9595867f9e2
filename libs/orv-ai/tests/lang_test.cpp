#include <gtest/gtest.h>

#include "orv_ai/lang.hpp"

namespace orv_ai {
namespace {

TEST(Lang, FromCodeReadsTheTwoLetterLanguagePart) {
  const std::pair<std::string_view, Lang> cases[] = {
      {"ko-KR", Lang::ko()},        {"  KO \t", Lang::ko()},
      {"ko_kr", Lang::ko()},        {"Ko", Lang::ko()},
      {"pt-BR", Lang::other("Portuguese")}, {"zh_TW", Lang::other("Chinese")},
      {"tr", Lang::other("Turkish")}, {"en-US", Lang::en()},
      {"english", Lang::en()},      {"kor", Lang::en()},
      {"x-ko", Lang::en()},         {"", Lang::en()},
      {"-ko", Lang::en()},          {"nl", Lang::en()},
      {"\xE3\x80\x80ja\xE3\x80\x80", Lang::other("Japanese")},  // ideographic spaces
  };
  for (const auto& [code, lang] : cases) EXPECT_EQ(Lang::from_code(code), lang) << code;
}

TEST(Lang, AnswerLineOnlyForOtherLanguages) {
  const auto german = Lang::other("German");
  EXPECT_EQ(german.answer_line(), "Answer in German.");
  EXPECT_EQ(german.with_answer_line("Hello"), "Hello\nAnswer in German.");
  for (const auto& lang : {Lang::ko(), Lang::en()}) {
    EXPECT_EQ(lang.answer_line(), std::nullopt);
    EXPECT_EQ(lang.with_answer_line("Hello"), "Hello");
  }
}

TEST(Lang, MarksUseKoreanLabelsForKoreanOnly) {
  EXPECT_EQ(Lang::ko().numbered_mark(MarkKind::Ip, 1), "[IP-1]");
  EXPECT_EQ(Lang::ko().numbered_mark(MarkKind::Host, 2), "[서버-2]");
  EXPECT_EQ(Lang::ko().numbered_mark(MarkKind::Email, 3), "[메일-3]");
  EXPECT_EQ(Lang::en().numbered_mark(MarkKind::Host, 12), "[server-12]");
  EXPECT_EQ(Lang::other("French").numbered_mark(MarkKind::Email, 18446744073709551615u),
            "[mail-18446744073709551615]");
  EXPECT_EQ(Lang::ko().redacted_mark("무작위 문자열", "random string"), "[가림:무작위 문자열]");
  EXPECT_EQ(Lang::other("Japanese").redacted_mark("무작위 문자열", "random string"),
            "[redacted:random string]");
}

}  // namespace
}  // namespace orv_ai
