/*
 * Checks two parsers behind the detection of an editor on Linux and Windows desktops. One turns
 * the Exec line of a desktop entry into an argument list with the file path put in, the other
 * takes the path of an executable out of ftype output. Both work on tables of input and expected
 * result, where nullopt means that the text names no usable editor.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv_api/editors.hpp"

namespace {

using namespace orv_api::editors;
using Words = std::optional<std::vector<std::string>>;

TEST(EditorParse, DesktopExecPlacesTheFileAndSplitsLikeTheDesktop) {
  const std::string head = "[Desktop Entry]\nName=x\n";
  struct Case {
    std::string exec;
    Words words;
  };
  // Without a file code the path is added as the last word, as for code. %i disappears, %c leaves
  // only "--c=", %% becomes one percent sign, and the blank in "/t/a b" does not split a word.
  // "%i" alone leaves no command.
  const Case cases[] = {
      {"Exec=gedit %U", Words{{"gedit", "/t/a b"}}},
      {"Exec=  code --new-window  ", Words{{"code", "--new-window", "/t/a b"}}},
      {"Exec=ed %i %f", Words{{"ed", "/t/a b"}}},
      {"Exec=ed --file=%F --c=%c", Words{{"ed", "--file=/t/a b", "--c="}}},
      {"Exec=ed 100%% %", Words{{"ed", "100%", "/t/a b"}}},
      {R"(Exec="/opt/My Ed/ed" "" "a\"b\\c" \x)", Words{{"/opt/My Ed/ed", "", "a\"b\\c", "\\x", "/t/a b"}}},
      {"Exec=\"ed\\", Words{{"ed", "/t/a b"}}},
      {"Exec=%f", Words{{"/t/a b"}}},
      {"Exec=%i", std::nullopt},
      {"Exec=", std::nullopt},
      {"Exec=ed %é", Words{{"ed", "/t/a b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_desktop_exec(head + c.exec + "\n", "/t/a b"), c.words) << c.exec;

  // Only the first Exec of the "[Desktop Entry]" group counts; CRLF lines work.
  EXPECT_EQ(parse_desktop_exec("[Other]\nExec=wrong\n[Desktop Entry]\r\n\r\n Exec=right %f\r\nExec=later\n", "f"),
            (Words{{"right", "f"}}));
  // A second group header ends the entry, so the Exec of an action is not a fallback.
  EXPECT_EQ(parse_desktop_exec("[Desktop Entry]\n[Desktop Action new]\nExec=action\n", "f"), std::nullopt);
  EXPECT_EQ(parse_desktop_exec("Exec=outside\n", "f"), std::nullopt);
}

TEST(EditorParse, FtypeCommandGivesAnExeOrNothing) {
  DetectEnv env;
  env.vars = {{"SystemRoot", R"(C:\Windows)"}, {"ProgramFiles", R"(C:\Program Files)"}};
  struct Case {
    std::string output;
    std::optional<std::string> program;
  };
  // A quoted path may hold blanks and runs to its closing quote or the end of the text. An unset
  // variable, a stray percent sign, rundll32.exe or a name not ending in .exe gives nothing.
  const Case cases[] = {
      {"txtfile=%SystemRoot%\\system32\\NOTEPAD.EXE %1\r\n", R"(C:\Windows\system32\NOTEPAD.EXE)"},
      {"noise\r\ntxtfile=\"%ProgramFiles%\\Ed It\\ed.exe\" \"%1\"\r\n", R"(C:\Program Files\Ed It\ed.exe)"},
      {"t=\"C:\\open ended.exe", R"(C:\open ended.exe)"},
      {"t=%SystemRoot%\\system32\\rundll32.exe shell32.dll,OpenAs_RunDLL %1", std::nullopt},
      {"t=%Unset%\\ed.exe %1", std::nullopt},
      {"t=C:\\100%\\ed.exe", std::nullopt},
      {"t=C:\\ed.com %1", std::nullopt},
      {"t=   ", std::nullopt},
      {"no type here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ftype_program(c.output, env), c.program) << c.output;
}

}  // namespace
