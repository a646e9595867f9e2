// Link and file-type checks, the system's name and language.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "orv_api/dialogs.hpp"
#include "support.hpp"

namespace {

using namespace orv_api::dialogs;

// Checks the link, file-name, locale and platform helpers of orv_api::dialogs. The table tests
// pass each row to one function and print the input beside a mismatch. The runnable-file test
// needs a scratch folder, because both the name and what is on disk can decide the answer. The
// system language test changes the process environment and puts it back at the end.
TEST(DialogsTest, OpenableLinks) {
  struct Case {
    std::string_view link;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"https://example.test/path?q=1#f", true},
           {"HTTPS://EXAMPLE.TEST", true},
           {"http://user:pw@[2001:db8::1]:8443/x", true},
           {"http://a@b@host.test", true},
           {"http://host.test:80", true},
           {"ftp://example.test/", false},
           {"example.test/path", false},
           {"https://", false},
           {"https:///path", false},
           {"https://user@/x", false},
           {"https://:8080/", false},
           {"https://[]/", false},
           {"https://exa mple.test/", false},
           {"https://example.test/\t", false},
           {"https://example.test/\x7f", false},
           {"https://example.test/\xc2\x85", false},   // U+0085
           {"https://example.test/\xc2\xa0", true},    // U+00A0 is outside the ranges
           {"https://example.test/\xff", false},       // not UTF-8
           {"mailto:someone@example.test", false},
       }) {
    EXPECT_EQ(is_openable_link(c.link), c.ok) << c.link;
  }
}

TEST(DialogsTest, ExecutableExtensions) {
  struct Case {
    std::string_view name;
    bool runnable;
  };
  // Only the text after the last dot of the last path part counts, so "a.b.sh" gives "sh".
  // Backslash separates folders too: "dir.exe\notes" is judged as "notes", which has no extension.
  for (const Case& c : std::vector<Case>{
           {"setup.EXE", true},        {"tool.AppImage", true},  {"run.ps1", true},
           {"x.desktop", true},        {"a.b.sh", true},         {"/opt/app/start.command", true},
           {"archive.tar.gz", false},  {"README", false},        {"dir.exe\\notes", false},
           {"dir.exe/notes", false},   {"name.", false},         {".bashrc", false},
           {"photo.jpeg", false},      {"", false},
       }) {
    EXPECT_EQ(is_executable_ext(c.name), c.runnable) << c.name;
  }
}

TEST(DialogsTest, RunnableFilesIncludeThoseWithAnExecuteBit) {
  apitest::TempDir dir;
  apitest::write_file(dir / "notes.txt", "x");
  // The name has no extension, so only the mode set below can make this file runnable.
  apitest::write_file(dir / "tool", "#!/bin/sh\n");
  ::chmod((dir / "tool").c_str(), 0700);
  EXPECT_FALSE(is_runnable_file(dir / "notes.txt"));
  EXPECT_TRUE(is_runnable_file(dir / "tool"));
  // Nothing exists at this path, so the extension alone decides; the next check has neither a file
  // nor an extension.
  EXPECT_TRUE(is_runnable_file(dir / "missing.sh"));
  EXPECT_FALSE(is_runnable_file(dir / "missing"));
  EXPECT_FALSE(is_runnable_file(dir.path()));  // a folder is opened, not run
}

TEST(DialogsTest, LanguageOfLocale) {
  struct Case {
    std::optional<std::string_view> locale;
    std::string_view lang;
  };
  // The language part is compared whole after trimming and ignoring case: " KO_kr.UTF-8 " gives
  // "ko", while "kor" is no match. Other locales, and none at all, fall back to English.
  for (const Case& c : std::vector<Case>{{"ko-KR", "ko"},
                                         {" KO_kr.UTF-8 ", "ko"},
                                         {"ko", "ko"},
                                         {"kor", "en"},
                                         {"en-US", "en"},
                                         {"ja-JP", "en"},
                                         {"C", "en"},
                                         {"C.UTF-8", "en"},
                                         {"POSIX", "en"},
                                         {std::nullopt, "en"}}) {
    EXPECT_EQ(language_of_locale(c.locale), c.lang) << c.locale.value_or("(none)");
  }
}

TEST(DialogsTest, SystemLanguageReadsTheLocaleVariables) {
  const char* saved[3] = {getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG")};
  // Changing the environment may invalidate the pointers from getenv, so the text is copied first.
  // Afterwards the pointers only tell a variable that was unset from one that was empty.
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                               saved[2] ? saved[2] : ""};
  ::unsetenv("LC_ALL");
  ::setenv("LC_MESSAGES", "", 1);
  ::setenv("LANG", "ko_KR.UTF-8", 1);
  // LC_ALL is unset and LC_MESSAGES is empty, which counts as not set, so LANG decides.
  EXPECT_EQ(system_language(), "ko");
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  // LANG still says Korean here: LC_ALL outranks it.
  EXPECT_EQ(system_language(), "en");
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The EXPECT checks above do not leave the test, so the restore also runs after a mismatch. A
  // variable that was unset is removed again rather than left defined as empty.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], keep[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

TEST(DialogsTest, OsDescriptionFollowsThePlatform) {
  EXPECT_EQ(os_description(orv_core::Platform::Windows), "windows");
  EXPECT_EQ(os_description(orv_core::Platform::MacOs), "macos");
  EXPECT_EQ(os_description(), "linux");
}

}  // namespace
