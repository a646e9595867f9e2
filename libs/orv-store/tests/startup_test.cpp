// The startup plan: what it takes from a server's "terminal" object, and the
// change-folder line checked against real shells with hostile folder names.
#include "orv_store/startup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using orv_core::Json;
using orv_store::terminal::cd_start_command;
using orv_store::terminal::StartupPlan;
using store_test::J;

TEST(StartupPlan, EmptyWithoutAnObject) {
  for (const Json* o : {static_cast<const Json*>(nullptr)}) {
    const auto plan = StartupPlan::of(o);
    EXPECT_TRUE(plan.env.empty());
    EXPECT_TRUE(plan.lines().empty());
    EXPECT_EQ(plan.delay_ms, 300U);
  }
  // An array that contains the word "startDir" has no such member, so it gives an empty plan too.
  const Json not_object = J(R"(["startDir"])");
  EXPECT_TRUE(StartupPlan::of(&not_object).lines().empty());
}

TEST(StartupPlan, CleansItsMembersAgain) {
  // Of two entries with one name the first wins. A name may not begin with a digit, and a value
  // may hold a tab but no line break. Commands are trimmed; empty ones, non-strings and those with
  // a line break are dropped, since a break would turn one command into two.
  const Json o = J(R"({
    "env": [{"name":"LANG","value":"ko_KR.UTF-8"},{"name":"LANG","value":"C"},
            {"name":"1X","value":"y"},{"name":"TABS","value":"a\tb"},{"name":"NL","value":"a\nb"}],
    "startupCommands": ["  uptime ", "", 5, "echo \"hi\"", "two\nlines"],
    "startDir": " /home/u/my dir ",
    "startupDelayMs": 0,
    "scrollback": 50000
  })");
  const auto plan = StartupPlan::of(&o);
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(plan.env, (std::vector<Pair>{{"LANG", "ko_KR.UTF-8"}, {"TABS", "a\tb"}}));
  EXPECT_EQ(plan.start_dir, "/home/u/my dir");
  // Zero is a valid delay and must not be mistaken for a missing one, which would give 300.
  EXPECT_EQ(plan.delay_ms, 0U);
  // The folder change comes first, so that the commands run inside the folder.
  EXPECT_EQ(plan.lines(),
            (std::vector<std::string>{"cd -- '/home/u/my dir'", "uptime", "echo \"hi\""}));
}

TEST(StartupPlan, DelayIsAPlainNonNegativeInteger) {
  // The number must be stored as an integer: 1500.0 is refused although it is whole, and so is the
  // text "250". Refused values give 300, and 99999 passes unclamped.
  const std::vector<std::pair<const char*, std::uint64_t>> cases{
      {R"({"startupDelayMs":1500})", 1500},   {R"({"startupDelayMs":1500.0})", 300},
      {R"({"startupDelayMs":-1})", 300},      {R"({"startupDelayMs":"250"})", 300},
      {R"({"startupDelayMs":99999})", 99999}, {"{}", 300}};
  for (const auto& [text, want] : cases) {
    const Json o = J(text);
    EXPECT_EQ(StartupPlan::of(&o).delay_ms, want) << text;
  }
}

TEST(StartupPlan, QuotesTheFolder) {
  EXPECT_EQ(cd_start_command("/srv/app"), "cd -- '/srv/app'");
  // A quote inside the name closes the quoted part, adds an escaped quote and opens the next part,
  // so it's becomes 'it'\''s'.
  EXPECT_EQ(cd_start_command("/data/it's"), "cd -- '/data/it'\\''s'");
  // The two hyphens end cd's options, so a name like -rf is taken as a folder.
  EXPECT_EQ(cd_start_command("-rf"), "cd -- '-rf'");
}

// Returns what the command wrote to its standard output. The exit status is dropped, so callers
// have to judge by the text; a command that cannot be started gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Each folder is entered literally by sh and bash, and nothing in its name runs.
TEST(StartupPlan, ShellsEnterHostileFoldersLiterally) {
  // The names cover options, command substitution, quotes that could end the quoting early,
  // wildcards, variables, history marks, backslashes and multibyte text.
  const std::vector<std::string> names{"it's",
                                       "-rf",
                                       "--help",
                                       "my dir",
                                       "$(touch pwned)",
                                       "`touch pwned`",
                                       "a\"b'c'\"d",
                                       "\\'",
                                       "'; touch pwned; '",
                                       "*",
                                       "$HOME",
                                       "!!",
                                       "x\\ty",
                                       "''",
                                       "~",
                                       "%s %n",
                                       "한글 폴더"};
  for (const char* shell : {"sh", "bash"}) {
    // A shell that is not installed is skipped, so its names go unchecked on that machine.
    if (!store_test::have_program(shell)) continue;
    for (const auto& name : names) {
      // A fresh folder for each name keeps the entry count below exact.
      store_test::TempDir dir;
      std::filesystem::create_directory(dir / name);
      // Relative, so that a leading hyphen reaches cd as it is.
      const auto script = dir / "plan.sh";
      store_test::write_file(script, cd_start_command(name) + "\npwd\n");
      // Error output is merged in, so a failed cd shows up in the comparison instead of being
      // lost.
      const std::string out = run("cd '" + dir.path().string() + "' && " + shell + " plan.sh 2>&1");
      EXPECT_EQ(out, (dir / name).string() + "\n") << shell << " " << name;
      std::size_t entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
      }
      // The two entries are the named folder and plan.sh. A substitution is expanded before cd
      // moves, so a touch that ran would leave its file here as a third entry.
      EXPECT_EQ(entries, 2U) << shell << " " << name << ": something else ran";
    }
  }
}

}  // namespace
