// The messages locale of GTK's own dialog words against real gettext
// catalogues: a Korean interface on an English system and the other way
// round, with a Korean locale built for the test.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "varnhelm_shell/dialog_language.hpp"

namespace {

using varnhelm::shell::DialogLanguage;

// A word of the file chooser's places, as GTK looks it up.
std::string place() { return dgettext("gtk30", "Other Locations"); }

class DialogLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/locale/ko/LC_MESSAGES/gtk30.mo")) GTEST_SKIP() << "no Korean GTK catalogue";
    const auto log = locales_ / "localedef.log";
    if (!test_support::run({"localedef", "-i", "ko_KR", "-f", "UTF-8", (locales_ / "ko_KR.UTF-8").string()}, &log)) {
      GTEST_SKIP() << "no Korean locale can be built: " << test_support::read_file(log);
    }
    // GTK asks for its words in UTF-8 whatever the system's encoding.
    bind_textdomain_codeset("gtk30", "UTF-8");
  }

  test_support::ScratchDir locales_{"dialog-language"};
  test_support::ScopedEnv locpath_{"LOCPATH", locales_.path().string()};
};

TEST_F(DialogLanguageTest, AKoreanInterfaceOnAnEnglishSystemHasKoreanDialogWordsWhileTheDialogIsOpen) {
  // gettext puts LANGUAGE before the locale: a user who set it keeps its words.
  test_support::ScopedEnv language("LANGUAGE", std::nullopt);
  const char* const messages = std::getenv("LC_MESSAGES");
  ASSERT_EQ(place(), "Other Locations");
  {
    DialogLanguage outer("ko");
    ASSERT_TRUE(outer.active());
    EXPECT_EQ(place(), "다른 위치");
    {
      // A second dialog opened meanwhile shares the switch; its end keeps the first one's words.
      DialogLanguage inner("ko");
      EXPECT_TRUE(inner.active());
    }
    EXPECT_EQ(place(), "다른 위치");
    // Other threads, and the environment programs are started with, keep the system's.
    std::string elsewhere;
    std::thread([&] { elsewhere = place(); }).join();
    EXPECT_EQ(elsewhere, "Other Locations");
    EXPECT_EQ(std::getenv("LANGUAGE"), nullptr);
    EXPECT_EQ(std::getenv("LC_MESSAGES"), messages);
  }
  EXPECT_EQ(place(), "Other Locations");
}

TEST_F(DialogLanguageTest, AnEnglishInterfaceOnAKoreanSystemHasEnglishDialogWordsWhateverLanguageSays) {
  test_support::ScopedEnv language("LANGUAGE", "ko");
  locale_t korean = newlocale(LC_MESSAGES_MASK, "ko_KR.UTF-8", duplocale(LC_GLOBAL_LOCALE));
  ASSERT_NE(korean, nullptr);
  const locale_t before = uselocale(korean);
  ASSERT_EQ(place(), "다른 위치");
  {
    DialogLanguage english("en");
    ASSERT_TRUE(english.active());
    EXPECT_EQ(place(), "Other Locations");
  }
  EXPECT_EQ(place(), "다른 위치");
  uselocale(before);
  freelocale(korean);
}

TEST_F(DialogLanguageTest, WithoutAnInstalledLocaleNothingChanges) {
  test_support::ScopedEnv nowhere("LOCPATH", (locales_ / "none").string());
  DialogLanguage korean("ko");
  EXPECT_FALSE(korean.active());
  EXPECT_EQ(place(), "Other Locations");
}

}  // namespace
