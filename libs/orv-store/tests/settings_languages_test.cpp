/*
 * Checks which language codes a setting may hold and how the setting and the system locale combine
 * into one language.
 */
#include "orv_store/settings_languages.hpp"

#include <gtest/gtest.h>

namespace orv_store::settings {
namespace {

TEST(SettingsLanguages, KnownAndValid) {
  EXPECT_EQ(known_languages(), (std::vector<std::string>{"ko", "en", "qps"}));
  EXPECT_EQ(default_language(), "ko");
  for (const char* kept : {"system", "ko", "en", "qps"}) EXPECT_EQ(valid_language(kept), kept);
  // Matching is exact, so wrong case, a region suffix or a leading space gives en, not the default
  // ko.
  for (const char* bad : {"", "KO", "en-US", "ja", " ko"})
    EXPECT_EQ(valid_language(bad), "en") << bad;
}

TEST(SettingsLanguages, Resolve) {
  struct Case {
    const char* setting;
    std::optional<std::string_view> locale;
    const char* want;
  };
  // An explicit setting beats the locale. Under system the locale is cleaned first, yet kok-IN
  // must not count as ko, so a bare prefix test would fail.
  const Case cases[] = {
      {"system", " KO_kr ", "ko"}, {"system", "ko", "ko"},    {"system", "ko-KR", "ko"},
      {"system", "kok-IN", "en"},  {"system", "en-GB", "en"}, {"system", std::nullopt, "en"},
      {"system", "", "en"},        {"qps", "ko-KR", "qps"},   {"de", "ko-KR", "en"},
      {"ko", "en-US", "ko"},       {"en", "ko", "en"},         {"system", "C", "en"},
      {"system", "C.UTF-8", "en"}, {"system", "POSIX", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_language(c.setting, c.locale), c.want)
        << c.setting << " / " << c.locale.value_or("(none)");
  }
}

}  // namespace
}  // namespace orv_store::settings
