/*
 * Checks how an editor is started on a file: which program and arguments are built, what the
 * started process receives, and which editor is the system's default for text. launch_args builds
 * a Launch from a program or desktop entry, start_detached runs it, and text_editor_command picks
 * the default and builds its Launch in one step. Because a detached program cannot be waited for,
 * fake editors record their arguments in a file that the tests poll. The Linux default is looked
 * up with xdg-mime under a changed process environment, which the fixture restores. The Windows
 * and macOS lookups are checked without running those systems' commands.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orv_api/editors.hpp"
#include "orv_diag/setup.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orv_api::editors;
using test_support::read_lines;
using test_support::ScratchDir;
using test_support::write_file;
using Args = std::vector<std::string>;

// With an empty body the script exits at once with status 0, which is enough where an editor just
// has to exist or start.
void make_program(const std::filesystem::path& p, const std::string& body = "") {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// A fake program that writes one argument per line to `record` (by a rename,
// so a reader never sees half of it).
void make_recorder(const std::filesystem::path& p, const std::filesystem::path& record) {
  // "$0" makes the program's own path the first recorded line. printf repeats its format for each
  // argument, so an argument with spaces stays on one line and would show up as two if it had been
  // split.
  make_program(p, "printf '%s\\n' \"$0\" \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() +
                      ".tmp' '" + record.string() + "'\n");
}

std::vector<std::string> wait_lines(const std::filesystem::path& file) {
  // The wait is generous for a loaded machine but costs nothing when the program is quick, as the
  // file is checked every 20 ms. At the deadline it goes on to read whatever is there.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return read_lines(file);
}

// A Linux environment whose desktop entries live in the scratch folder.
struct Desktop {
  ScratchDir dir;
  DetectEnv env;
  Desktop() {
    env.os = DetectOs::Linux;
    // The scratch bin is the sole search folder, so terminals and editors installed on the test
    // machine cannot be picked up. Each test decides what exists by creating programs there.
    env.path_dirs = {dir / "bin"};
    env.vars = {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_DATA_DIRS", (dir / "none").string()}};
    std::filesystem::create_directories(dir / "bin");
  }
  // The body is added below the common header, so it should hold keys of the [Desktop Entry]
  // group. The returned path can go straight to launch_args, as an alternative to resolving the
  // name.
  std::filesystem::path entry(const std::string& name, const std::string& body) {
    const auto p = dir / "data/applications" / name;
    write_file(p, "[Desktop Entry]\nType=Application\nMimeType=text/plain;\n" + body);
    return p;
  }
};

TEST(EditorLaunch, ArgumentsForAFile) {
  DetectEnv env;
  env.os = DetectOs::MacOs;
  struct Case {
    std::filesystem::path program;
    std::filesystem::path file;
    std::filesystem::path started;
    Args args;
  };
  // A bundle goes through open -a, but just for a lowercase .app: ".APP" is started directly, and
  // so is "/x/.app", whose name is a dotfile without an extension. Shell characters in the file
  // stay inside one argument, and an empty file is still passed as one empty argument.
  const Case cases[] = {
      {"/Applications/Ed.app", "/t/a b.txt", "open", {"-a", "/Applications/Ed.app", "/t/a b.txt"}},
      {"/Applications/Ed.APP", "/t/f", "/Applications/Ed.APP", {"/t/f"}},
      {"/x/.app", "/t/f", "/x/.app", {"/t/f"}},
      {"/usr/bin/ed", "/t/with space; rm -rf ~", "/usr/bin/ed", {"/t/with space; rm -rf ~"}},
      {"/usr/bin/ed", "", "/usr/bin/ed", {""}},
  };
  for (const auto& c : cases) {
    auto launch = launch_args(c.program, c.file, env);
    ASSERT_TRUE(launch) << c.program;
    EXPECT_EQ(launch->program, c.started);
    EXPECT_EQ(launch->args, c.args);
  }
  // Linux's "open" is another program altogether.
  auto linux_app = launch_args("/opt/Ed.app", "/t/f", DetectEnv{});
  ASSERT_TRUE(linux_app);
  EXPECT_EQ(linux_app->program, "/opt/Ed.app");
  EXPECT_EQ(linux_app->args, (Args{"/t/f"}));
}

TEST(EditorLaunch, EditorReceivesTheFileAsOneArgument) {
  ScratchDir dir;
  make_recorder(dir / "ed", dir / "argv");
  const auto file = dir / "two words.txt";
  auto launch = launch_args(dir / "ed", file, DetectEnv{});
  ASSERT_TRUE(launch);
  ASSERT_TRUE(start_detached(*launch));
  // The name contains a space, so this compares two lines, the program and the whole file path,
  // where splitting would give three.
  EXPECT_EQ(wait_lines(dir / "argv"), (Args{(dir / "ed").string(), file.string()}));
}

TEST(EditorLaunch, DesktopEntryRunsItsExecAndATerminalWhenItAsks) {
  Desktop d;
  make_program(d.dir / "bin/gui-ed");
  make_program(d.dir / "bin/vim");
  const auto gui = d.entry("gui.desktop", "Exec=gui-ed --new %F\n");
  const auto term = d.entry("vim.desktop", "Exec=vim -p %F\nTerminal=true\n");

  // The name is resolved to the entry file first, and launch_args then reads Exec from it, looks
  // up gui-ed on the search path and puts the file in place of %F, keeping --new before it.
  auto plain = launch_args(resolve_program("gui.desktop", d.env).value(), "/t/f", d.env);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->program, d.dir / "bin/gui-ed");
  EXPECT_EQ(plain->args, (Args{"--new", "/t/f"}));

  // No terminal program at all: nothing to run the entry in.
  auto none = launch_args(term, "/t/f", d.env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, LaunchErrorKind::NotFound);

  make_recorder(d.dir / "bin/xterm", d.dir / "xterm-argv");
  auto xterm = launch_args(term, "/t/f", d.env);
  ASSERT_TRUE(xterm);
  EXPECT_EQ(xterm->program, d.dir / "bin/xterm");

  // Now both terminals exist, and x-terminal-emulator has to win over xterm, which was chosen a
  // moment ago.
  make_recorder(d.dir / "bin/x-terminal-emulator", d.dir / "argv");
  const auto file = d.dir / "my notes.txt";
  auto launch = launch_args(term, file, d.env);
  ASSERT_TRUE(launch);
  ASSERT_TRUE(start_detached(*launch));
  // The terminal gets -e and then the entry's command as separate arguments, with vim as a full
  // path so that the terminal does not have to search for it.
  EXPECT_EQ(wait_lines(d.dir / "argv"), (Args{(d.dir / "bin/x-terminal-emulator").string(), "-e",
                                              (d.dir / "bin/vim").string(), "-p", file.string()}));
}

TEST(EditorLaunch, StartFailuresByKind) {
  ScratchDir dir;
  write_file(dir / "plain", "#!/bin/sh\n");
  ::chmod((dir / "plain").c_str(), 0644);
  // The program runs detached, yet a failure to start it must still come back through this return
  // value.
  auto missing = start_detached(Launch{dir / "missing", {"f"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LaunchErrorKind::NotFound);
  // The file exists but lacks the execute bit, which has to be told apart from a missing program.
  auto denied = start_detached(Launch{dir / "plain", {"f"}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, LaunchErrorKind::NoPermission);
  // Process arguments end at the first NUL, so this one would arrive as "a". The explicit length
  // keeps all three bytes. The same program gave NoPermission above, so Failed shows that the
  // argument is checked before the start is tried.
  auto bad = start_detached(Launch{dir / "plain", {std::string("a\0b", 3)}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, LaunchErrorKind::Failed);
  EXPECT_FALSE(bad.error().text.empty());
}

TEST(EditorLaunch, DiagnosticEventsMaskSecretArguments) {
  // A fresh process: a forked copy of this threaded one may inherit the
  // diagnostic log's locks held by threads that do not exist in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process. It points stderr at a file before logging is set up,
  // starts one missing and one working program with the same secret argument, and flushes before
  // reading the log back. Both events must be there and the secret must not. The verdict travels
  // in the exit code, and on failure the log is copied to stdout.
  EXPECT_EXIT(
      {
        ScratchDir dir;
        const auto log = dir / "stderr.txt";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        ::setenv("VARNHELM_LOG", "debug", 1);
        orv_diag::init_early();
        make_program(dir / "ed");
        const bool failed = !start_detached(Launch{dir / "missing", {"--password=hunter2", "f"}});
        const bool started = start_detached(Launch{dir / "ed", {"--password=hunter2", "f"}}).has_value();
        orv_diag::flush();
        const std::string text = test_support::read_file(log);
        const bool ok = failed && started && text.find("editor could not start") != std::string::npos &&
                        text.find("ENOENT") != std::string::npos && text.find("editor started") != std::string::npos &&
                        text.find("pid=") != std::string::npos && text.find("hunter2") == std::string::npos;
        if (!ok) ::write(1, text.data(), text.size());
        // _exit: the child must not run the exit handlers of what earlier tests left in the process.
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EditorLaunch, CapturedLookupGivesOutputOnlyOnSuccess) {
  ScratchDir dir;
  // Octal 377 is the byte 0xFF, which is never valid in UTF-8, so the output must carry the
  // replacement character EF BF BD in its place.
  make_program(dir / "ok", "printf 'x\\377y'\n");
  make_program(dir / "quiet", "exit 0\n");
  make_program(dir / "fails", "echo text; exit 1\n");
  EXPECT_EQ(run_capture((dir / "ok").string(), {"a", "b", "c"}), "x\xEF\xBF\xBDy");
  // A successful run that prints nothing gives an empty string, unlike the nullopt of a failed
  // one.
  EXPECT_EQ(run_capture((dir / "quiet").string(), {"a", "b", "c"}), "");
  // The script prints text before it fails, and that text has to be thrown away.
  EXPECT_EQ(run_capture((dir / "fails").string(), {"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(run_capture((dir / "missing").string(), {"a", "b", "c"}), std::nullopt);
}

// Runs the real xdg-mime against the scratch desktop folders.
class EditorDefault : public ::testing::Test {
 protected:
  // xdg-mime inherits the environment of this process and knows nothing of d.env, so the same
  // folders must be set in both. The desktop variables are cleared because xdg-mime would
  // otherwise ask the tools of the running desktop and not read the mimeapps.list written here.
  void SetUp() override {
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                          "MATE_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"})
      set_env(v, std::nullopt);
    set_env("XDG_DATA_HOME", (d.dir / "data").string());
    set_env("XDG_DATA_DIRS", (d.dir / "none").string());
    set_env("XDG_CONFIG_HOME", (d.dir / "config").string());
    set_env("XDG_CONFIG_DIRS", (d.dir / "none").string());
    make_program(d.dir / "bin/fake-ed");
    make_program(d.dir / "bin/other-ed");
    d.entry("fake-ed.desktop", "Exec=fake-ed --new %U\n");
    write_file(d.dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=fake-ed.desktop\n");
  }
  // A stand-in for xdg-mime ahead of the real one on PATH.
  void fake_xdg_mime(const std::string& body) {
    make_program(d.dir / "fakebin/xdg-mime", body);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the fake folder, so the scripts can still find commands such as
    // sleep. When PATH is unset, the usual system folders take its place.
    set_env("PATH", (d.dir / "fakebin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // The later tests of this process see the environment as it was.
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();
  }
  void set_env(const char* name, const std::optional<std::string>& value) { env_.emplace_back(name, value); }
  // Changes are undone from the back. A variable may be set several times in one test, as PATH is,
  // and its first saved value must be the last one restored. A deque also builds each element in
  // place and does not move it as it grows.
  std::deque<test_support::ScopedEnv> env_;
  Desktop d;
  // Built from d.dir, so it must stay declared after d. It differs from the xdg-mime default, so
  // the program that comes back tells which way was taken.
  const std::vector<Detected> detected{{"other", "Other", (d.dir / "bin/other-ed").string()}};
};

TEST_F(EditorDefault, XdgMimeNamesTheDesktopEntry) {
  // The list written in SetUp names a default for text/plain alone, so fake-ed for a .sh file
  // shows that the plain text editor is asked for, whatever the file's ending.
  auto launch = text_editor_command("/t/a b.sh", d.env, detected);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->program, d.dir / "bin/fake-ed");
  EXPECT_EQ(launch->args, (Args{"--new", "/t/a b.sh"}));
}

TEST_F(EditorDefault, UnusableAnswersFallBackToTheFirstDetectedEditor) {
  const Args fallback{"/t/f"};
  // An answer has to be a bare entry name: one that climbs out of the folder, an absolute path, a
  // name without .desktop and an entry that does not exist are each turned down.
  for (const std::string answer : {"../fake-ed.desktop", "/x/fake-ed.desktop", "fake-ed", "missing.desktop"}) {
    fake_xdg_mime("echo '" + answer + "'\n");
    auto launch = text_editor_command("/t/f", d.env, detected);
    ASSERT_TRUE(launch) << answer;
    EXPECT_EQ(launch->program, d.dir / "bin/other-ed") << answer;
    EXPECT_EQ(launch->args, fallback);
  }
  // The last fake answer is still in force and no editor was detected, so nothing is left to
  // offer.
  EXPECT_EQ(text_editor_command("/t/f", d.env, {}), std::nullopt);
}

TEST_F(EditorDefault, HangingLookupIsCutOffAtItsLimit) {
  // The answer is a usable one and is printed before the hang, so this also checks that output
  // from a lookup that was cut off is not used. With exec the sleep takes over the script's
  // process, so ending that one process ends the wait.
  fake_xdg_mime("echo fake-ed.desktop; exec sleep 300\n");
  auto launch = text_editor_command("/t/f", d.env, detected);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->program, d.dir / "bin/other-ed");
}

TEST(EditorDefaultOther, WindowsAssocAndFtypeOnText) {
  DetectEnv env;
  env.os = DetectOs::Windows;
  env.vars = {{"SystemRoot", R"(C:\Windows)"}};
  const std::string notepad = R"(C:\Windows\System32/notepad.exe)";
  const std::vector<Detected> detected{{"vscode", "Code", "C:\\code.exe"}, {"notepad", "Notepad", notepad}};
  const std::string expanded = R"(C:\Windows\system32\NOTEPAD2.EXE)";
  // The expanded path is the one file that exists here, so a row can succeed only if %SystemRoot%
  // was replaced with C:\Windows first.
  const FsProbe fs{[&](const std::string& p) { return p == expanded; }, [](const std::string&) { return false; }};
  struct Case {
    std::string assoc;
    std::string ftype;
    std::string program;
  };
  // In the first row assoc gives the type txtfile, ftype gives its command, and the program is
  // what remains after expansion and without the %1. The other rows end at Notepad, although
  // vscode is first in the list, unlike the Linux fallback.
  const Case cases[] = {
      {".txt=txtfile\r\n", "txtfile=%SystemRoot%\\system32\\NOTEPAD2.EXE %1\r\n", expanded},
      {".txt=txt&file\r\n", "txt&file=%SystemRoot%\\system32\\NOTEPAD2.EXE %1\r\n", notepad},
      {".txt=txtfile\r\n", "txtfile=%SystemRoot%\\system32\\rundll32.exe x %1\r\n", notepad},
      {".txt=txtfile\r\n", "txtfile=C:\\gone\\ed.exe %1\r\n", notepad},
      {"", "", notepad},
  };
  for (const auto& c : cases) {
    std::vector<Args> calls;
    // Stands in for running cmd and records each call. An empty assoc is returned as nullopt, the
    // same as a command that failed.
    Capture capture = [&](std::string_view program, const std::array<std::string, 3>& args) -> std::optional<std::string> {
      calls.push_back({std::string(program), args[0], args[1], args[2]});
      if (args[1] == "assoc") return c.assoc.empty() ? std::nullopt : std::optional(c.assoc);
      return c.ftype;
    };
    auto launch = text_editor_command("C:\\t\\a.txt", env, detected, capture, fs);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->program.string(), c.program) << c.assoc << c.ftype;
    // The file is the sole argument, so nothing from the ftype command line, such as its %1, is
    // carried over.
    EXPECT_EQ(launch->args, (Args{"C:\\t\\a.txt"}));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (Args{"cmd", "/c", "assoc", ".txt"}));
    // A file type with shell characters is never handed to ftype.
    if (c.assoc.find('&') != std::string::npos) {
      // The & would end the command in cmd and start another, so the lookup has to stop after
      // assoc.
      EXPECT_EQ(calls.size(), 1u);
    }
  }
  // With no answer and no detected editors Windows still gets a launch, the bare notepad.exe,
  // where Linux gives nullopt.
  auto bare = text_editor_command("C:\\f", env, {}, [](std::string_view, const std::array<std::string, 3>&) {
    return std::optional<std::string>();
  }, fs);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->program, "notepad.exe");

  DetectEnv mac;
  mac.os = DetectOs::MacOs;
  // macOS needs neither a lookup nor a detected editor: open -t hands the file to the default text
  // editor.
  auto open = text_editor_command("/t/f", mac, {});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->program, "open");
  EXPECT_EQ(open->args, (Args{"-t", "/t/f"}));
}

}  // namespace
