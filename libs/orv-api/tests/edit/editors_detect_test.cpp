/*
 * Checks which editors are found on a machine and how a program name becomes something that can be
 * started. DetectEnv carries the system, variables and search folders, so the rules of Windows,
 * macOS and Linux can all run on one machine. The Windows and macOS cases answer file questions
 * from a FakeFs through its probe, while the Linux cases lay out real programs and desktop entries
 * in a scratch folder. Detection lists editors with a path or a desktop entry name, and
 * resolve_program turns such a value into a path. The display language is shared by the tests, so
 * the one that switches to Korean sets English again at its end.
 */
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv_api/editors.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_api::editors;
using test_support::ScratchDir;
using test_support::write_file;

// A machine of invented paths for the rules of other systems.
struct FakeFs {
  std::set<std::string> files;
  std::set<std::string> folders;
  // The probe points back at this object, which must outlive it. Paths are compared as exact
  // strings, so a different slash or letter case means the file does not exist.
  FsProbe probe() const {
    return FsProbe{[this](const std::string& p) { return files.contains(p); },
                   [this](const std::string& p) { return folders.contains(p); }};
  }
};

// Keeps the order of the list, so comparing ids also checks the order of detection.
std::vector<std::string> ids(const std::vector<Detected>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

// The execute permission has to be added, since a newly written file normally lacks it and would
// not count as a program.
void make_program(const std::filesystem::path& p) {
  write_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), 0755);
}

TEST(EditorDetect, WindowsTableKeepsForwardSlashesAndEndsWithNotepad) {
  orv_i18n::set_language("en");
  DetectEnv env;
  env.os = DetectOs::Windows;
  // ProgramFiles ends in a backslash and LOCALAPPDATA does not. The paths expected below have a
  // single separator after either, so joining must not double it.
  env.vars = {{"LOCALAPPDATA", R"(C:\Users\u\AppData\Local)"},
              {"ProgramFiles", R"(C:\Program Files\)"},
              {"SystemRoot", R"(C:\Windows)"}};
  FakeFs fs;
  fs.files = {R"(C:\Users\u\AppData\Local\Programs/Microsoft VS Code/Code.exe)",
              // The second candidate of the same row is never reached.
              R"(C:\Program Files\Microsoft VS Code/Code.exe)",
              R"(C:\Program Files\Sublime Text 3/sublime_text.exe)",
              R"(C:\Windows\System32/notepad.exe)"};
  const auto list = detect_editors(env, fs.probe());
  // Two files exist for vscode, yet it appears once, with the path of its first candidate.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"vscode", "sublime", "notepad"}));
  EXPECT_EQ(list[0].path, R"(C:\Users\u\AppData\Local\Programs/Microsoft VS Code/Code.exe)");
  EXPECT_EQ(list[1].path, R"(C:\Program Files\Sublime Text 3/sublime_text.exe)");
  EXPECT_EQ(list[2].path, R"(C:\Windows\System32/notepad.exe)");
  EXPECT_EQ(list[2].name, "Notepad");

  // Nothing installed and no system folder known: the bare notepad.exe.
  DetectEnv bare;
  bare.os = DetectOs::Windows;
  // The temporary FakeFs lives until the call has returned, which is long enough for its probe. It
  // knows no files, so the notepad entry is given without being looked up.
  const auto none = detect_editors(bare, FakeFs{}.probe());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].id, "notepad");
  EXPECT_EQ(none[0].path, "notepad.exe");
}

TEST(EditorDetect, MacBundlesMustBeFoldersAndNoNotepadFollows) {
  DetectEnv env;
  env.os = DetectOs::MacOs;
  env.home = "/Users/u";
  FakeFs fs;
  fs.folders = {"/Applications/TextEdit.app", "/Users/u/Applications/BBEdit.app"};
  // A plain file with a bundle's name must not be reported as Sublime Text.
  fs.files = {"/Applications/Sublime Text.app"};
  const auto list = detect_editors(env, fs.probe());
  // BBEdit is found in the user's own Applications folder and TextEdit in the shared one. Exactly
  // two ids also shows that the Windows fallback was not added.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"bbedit", "textedit"}));
  EXPECT_EQ(list[0].path, "/Users/u/Applications/BBEdit.app");
}

TEST(EditorDetect, LinuxFindsTableNamesOnPathThenPlainTextDesktopEntries) {
  // Korean shows where names come from: a table editor has a translated name, a desktop entry
  // keeps the Name it declares.
  orv_i18n::set_language("ko");
  ScratchDir dir;
  const auto bin = dir / "bin";
  make_program(bin / "gnome-text-editor");
  make_program(bin / "subl");
  make_program(bin / "fake-ed");
  make_program(bin / "vim");
  DetectEnv env;
  env.os = DetectOs::Linux;
  // The first folder does not exist and has to be passed over without ending the search.
  env.path_dirs = {dir / "empty", bin};
  // Setting both variables replaces the default data folders, so entries installed under
  // /usr/share do not mix with these.
  env.vars = {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_DATA_DIRS", (dir / "shared").string()}};
  const auto apps = dir / "data/applications";
  // text/plain stands second in MimeType, so the whole list has to be searched, not just its first
  // type.
  write_file(apps / "fake.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=fake-ed %F\nMimeType=text/html;text/plain;\n");
  write_file(apps / "vim.desktop",
             "[Desktop Entry]\nType=Application\nName=Vim\nExec=vim %F\nTerminal=true\nMimeType=text/plain;\n");
  // Found by the table already, not listed twice.
  write_file(apps / "subl.desktop",
             "[Desktop Entry]\nType=Application\nName=Sublime\nExec=" + (bin / "subl").string() +
                 " %F\nMimeType=text/plain;\n");
  // Skipped: another type, a program that is not there, no Exec, hidden,
  // too large, and one hidden by the earlier folder's entry of that name.
  write_file(apps / "image.desktop", "[Desktop Entry]\nType=Application\nExec=fake-ed\nMimeType=image/png;\n");
  write_file(apps / "gone.desktop", "[Desktop Entry]\nType=Application\nExec=no-such-ed %f\nMimeType=text/plain;\n");
  write_file(apps / "noexec.desktop", "[Desktop Entry]\nType=Application\nMimeType=text/plain;\n");
  write_file(apps / "hidden.desktop",
             "[Desktop Entry]\nType=Application\nHidden=true\nExec=fake-ed\nMimeType=text/plain;\n");
  // The padding is a comment line and changes no key, so this entry tests the size limit, which
  // the 70 KiB of filler exceeds.
  write_file(apps / "big.desktop", "[Desktop Entry]\nType=Application\nExec=fake-ed\nMimeType=text/plain;\n#" +
                                       std::string(70 * 1024, 'x') + "\n");
  write_file(dir / "shared/applications/fake.desktop",
             "[Desktop Entry]\nType=Application\nName=Shadowed\nExec=fake-ed\nMimeType=text/plain;\n");

  const auto list = detect_editors(env);
  // Table editors come first, in table order and not the order they were created in, and desktop
  // entries follow. Vim is on PATH but is listed through its entry, which says that it needs a
  // terminal.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"sublime", "gnome-text-editor", "fake.desktop", "vim.desktop"}));
  EXPECT_EQ(list[0].path, (bin / "subl").string());
  EXPECT_EQ(list[1].name, "텍스트 편집기");
  EXPECT_EQ(list[2].name, "Fake Editor");
  // The path of a desktop entry is its file name, not the program in Exec. resolve_program accepts
  // that name and finds the entry again.
  EXPECT_EQ(list[2].path, "fake.desktop");

  DetectEnv nothing;
  nothing.os = DetectOs::Linux;
  nothing.vars = {{"XDG_DATA_HOME", (dir / "none").string()}, {"XDG_DATA_DIRS", (dir / "none").string()}};
  // Linux has no counterpart to the bare notepad.exe, so finding nothing gives an empty list.
  EXPECT_TRUE(detect_editors(nothing).empty());
  orv_i18n::set_language("en");
}

TEST(EditorDetect, DesktopDirsInSearchOrder) {
  DetectEnv env;
  // With no XDG variables set, the standard defaults apply: .local/share under the home folder,
  // then /usr/local/share and /usr/share. Flatpak's exports follow, the user's before the
  // system's. The order matters because an earlier entry hides a later one of the same name.
  env.home = "/home/u";
  EXPECT_EQ(desktop_dirs(env),
            (std::vector<std::filesystem::path>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                                "/usr/share/applications",
                                                "/home/u/.local/share/flatpak/exports/share/applications",
                                                "/var/lib/flatpak/exports/share/applications"}));
  // Empty and relative folders would read entries from the current folder.
  env.home.reset();
  // The list splits into "/opt/a", "", "relative" and "/opt/b", of which the two absolute folders
  // remain. Without a home there is no default for the empty XDG_DATA_HOME and no user Flatpak
  // folder either.
  env.vars = {{"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", "/opt/a::relative:/opt/b"}};
  EXPECT_EQ(desktop_dirs(env),
            (std::vector<std::filesystem::path>{"/opt/a/applications", "/opt/b/applications",
                                                "/var/lib/flatpak/exports/share/applications"}));
}

TEST(EditorDetect, VariablesAndPathext) {
  DetectEnv env;
  env.vars = {{"Path", "x"}, {"EMPTY", ""}};
  // Names match without regard to case, as Windows may spell this one "Path".
  EXPECT_EQ(env.var("PATH"), "x");
  // A variable set to nothing is told apart from one that is not set.
  EXPECT_EQ(env.var("EMPTY"), "");
  EXPECT_EQ(env.var("UNSET"), std::nullopt);

  const std::vector<std::string> fallback{".exe", ".cmd", ".bat", ".com"};
  EXPECT_EQ(pathext_of(env), fallback);
  env.vars = {{"PATHEXT", "EXE;CMD"}};
  // Neither "EXE" nor "CMD" starts with a dot, so both are dropped, and an empty result brings
  // back the defaults.
  EXPECT_EQ(pathext_of(env), fallback);
  env.vars = {{"PATHEXT", ".COM;;.Ps1; .x;.EXE"}};
  // The empty piece and " .x", which starts with a space, are dropped. The rest is lowercased and
  // stays in its given order.
  EXPECT_EQ(pathext_of(env), (std::vector<std::string>{".com", ".ps1", ".exe"}));
}

TEST(EditorDetect, WindowsPathSearchAndResolution) {
  DetectEnv env;
  env.os = DetectOs::Windows;
  env.path_dirs = {R"(C:\a)", R"(C:\b\)"};
  FakeFs fs;
  fs.files = {R"(C:\a\code)", R"(C:\a\code.cmd)", R"(C:\b\only.cmd)", R"(C:\b\trail.)", R"(D:tool.exe)"};
  const auto exts = pathext_of(env);
  // Any error is folded into "-", so the kind of error is checked separately below.
  auto found = [&](std::string_view name) {
    auto p = resolve_program(name, env, fs.probe());
    return p ? p->string() : std::string("-");
  };
  // Spaces around the name are trimmed, and the exact name wins over code.cmd in the same folder.
  EXPECT_EQ(found("  code "), R"(C:\a\code)");
  // Nothing is called plain "only", so the extensions are tried and .cmd matches in the second
  // folder.
  EXPECT_EQ(found("only"), R"(C:\b\only.cmd)");
  // A trailing dot is an extension: no variants are tried.
  EXPECT_EQ(found("trail."), R"(C:\b\trail.)");
  EXPECT_EQ(found("only."), "-");
  // A drive colon makes it a path, never searched.
  EXPECT_EQ(found("D:tool.exe"), "D:tool.exe");
  // C:\a\code exists and would be found by a search for "code", but the colon rules a search out.
  EXPECT_EQ(found("C:code"), "-");
  EXPECT_EQ(found(""), "-");
  EXPECT_EQ(resolve_program("nothing", env, fs.probe()).error().kind, LaunchErrorKind::NotFound);
  EXPECT_FALSE(find_on_path("code", {}, true, exts, fs.probe()));
}

TEST(EditorDetect, LinuxResolutionOfNamesPathsAndDesktopEntries) {
  ScratchDir dir;
  const auto bin = dir / "bin";
  make_program(bin / "ed-one");
  std::filesystem::create_directories(dir / "folder");
  DetectEnv env;
  env.os = DetectOs::Linux;
  env.path_dirs = {bin};
  env.vars = {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_DATA_DIRS", (dir / "none").string()}};
  write_file(dir / "data/applications/one.desktop", "[Desktop Entry]\nExec=ed-one %f\n");
  write_file(dir / "data/applications/gone.desktop", "[Desktop Entry]\nExec=missing-ed %f\n");
  EXPECT_EQ(resolve_program("ed-one", env).value(), bin / "ed-one");
  EXPECT_EQ(resolve_program((bin / "ed-one").string(), env).value(), bin / "ed-one");
  // The result is the entry's own path, not ed-one, because launch_args still needs the entry for
  // its arguments.
  EXPECT_EQ(resolve_program("one.desktop", env).value(), dir / "data/applications/one.desktop");
  // The entry file exists, but its Exec program does not, and that already fails here and not at
  // launch.
  EXPECT_FALSE(resolve_program("gone.desktop", env));
  // Folders usually carry the execute bit too, so permission alone must not make one a program.
  EXPECT_FALSE(resolve_program((dir / "folder").string(), env));
  EXPECT_FALSE(resolve_program("folder", env));
}

TEST(EditorDetect, TerminalEditors) {
  struct Case {
    std::string_view program;
    bool terminal;
  };
  const Case cases[] = {
      {"vim", true},           {"/usr/bin/nvim", true},  {R"(C:\Tools\VIM.EXE)", true}, {"NANO.exe", true},
      {"kak.cmd", true},       {"vim.com", false},       {"gvim", false},                {"vim.desktop", false},
      {"/usr/bin/code", false}, {"emacs-nox.bat", true}, {"hx.exe.exe", false},
  };
  // The last part of the path is compared as a whole, ignoring case, after both kinds of slash.
  // One ending of .exe, .cmd or .bat is removed first: "hx.exe.exe" becomes "hx.exe" and does not
  // match, and .com and .desktop stay on.
  for (const auto& c : cases) EXPECT_EQ(is_terminal_editor(c.program), c.terminal) << c.program;
}

}  // namespace
