/*
 * Pins down how names and paths are judged against Windows naming rules, and how typed drive paths
 * become the slash form. A name check yields either a full message ending in the name or nullopt,
 * and the path check is compared with it, so a path must report its offending component alone.
 * Messages are matched as whole text, which makes the interface language shared state that has to
 * be set before any check.
 */
#include "orv_sftp/windows_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"

namespace {

using orv_sftp::names::windows_drive_path;
using orv_sftp::names::windows_name_problem;
using orv_sftp::names::windows_path_problem;

class WindowsNames : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(WindowsNames, RefusedCharactersAndEnds) {
  EXPECT_EQ(windows_name_problem("a:b"), "Windows servers don't allow ':' characters in names: a:b");
  EXPECT_EQ(windows_name_problem("a\tb"), "Windows servers don't allow control characters in names: a\tb");
  // The first offending character is the one reported, before any other check.
  EXPECT_EQ(windows_name_problem("x?y*"), "Windows servers don't allow '?' characters in names: x?y*");
  EXPECT_EQ(windows_name_problem("con<"), "Windows servers don't allow '<' characters in names: con<");
  EXPECT_EQ(windows_name_problem("report."), "Names on Windows servers can't end with a dot or a space: report.");
  EXPECT_EQ(windows_name_problem("report "), "Names on Windows servers can't end with a dot or a space: report ");
  for (const char* ok : {"", ".profile", "Café", "a/b", "x.y"})
    EXPECT_EQ(windows_name_problem(ok), std::nullopt) << ok;
}

TEST_F(WindowsNames, ReservedDeviceNames) {
  // The part before the first dot decides, ignoring case and trailing spaces: "CON .txt" comes
  // down to CON.
  for (const char* name : {"con", "CON.txt", "con.tar.gz", "Aux", "nul.log", "CON .txt", "COM1", "lpt9.txt", "prn"})
    EXPECT_EQ(windows_name_problem(name),
              "Windows reserves this name, so it can't be used: " + std::string(name))
        << name;
  for (const char* name : {"COM0", "COM10", "LPT", "CONSOLE", "xcon", "COM¹"})
    EXPECT_EQ(windows_name_problem(name), std::nullopt) << name;
}

TEST_F(WindowsNames, DrivePathProblems) {
  EXPECT_EQ(windows_path_problem("/C:/Users/a:b"), windows_name_problem("a:b"));
  // ".." is neither resolved nor refused for its final dot, so checking goes on to "con".
  EXPECT_EQ(windows_path_problem("/C:/x/../con"), windows_name_problem("con"));
  EXPECT_EQ(windows_path_problem("/C:\\dir"), windows_name_problem("\\dir"));
  // Without this, the comparison above would also pass if both calls returned nullopt.
  EXPECT_NE(windows_path_problem("/C:\\dir"), std::nullopt);
  // "/C:x/con" has no slash after the colon, so it isn't a drive path and its "con" passes.
  for (const char* ok : {"/C:", "/C:/", "/c:/Users/./me/", "/home/a:b", "/CD/x", "/C:x/con", "relative/con"})
    EXPECT_EQ(windows_path_problem(ok), std::nullopt) << ok;
}

TEST_F(WindowsNames, DrivePathOfTypedText) {
  EXPECT_EQ(windows_drive_path("C:\\Users\\me"), "/C:/Users/me");
  EXPECT_EQ(windows_drive_path("d:"), "/d:");
  EXPECT_EQ(windows_drive_path("e:/x\\y"), "/e:/x/y");
  for (const char* no : {"C:Users", "/C:/x", "1:\\x", "C", ""})
    EXPECT_EQ(windows_drive_path(no), std::nullopt) << no;
}

TEST(WindowsNamesKorean, RenderedInTheInterfaceLanguage) {
  orv_i18n::set_language("ko");
  EXPECT_EQ(windows_name_problem("a\x01"), "Windows 서버에서는 이름에 제어 문자를 쓸 수 없습니다: a\x01");
  // EXPECT_EQ doesn't stop the test, so English is restored even after a mismatch.
  orv_i18n::set_language("en");
}

}  // namespace
