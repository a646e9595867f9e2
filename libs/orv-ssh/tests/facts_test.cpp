/*
 * Checks the readers of remote shell and ps output, and the commands that go to the remote host.
 * Fixed text with good and broken lines goes into the parsers, whose results are compared whole.
 * The shell records from the first parser are also the input of the choice by idle time, which
 * gives a pointer into the list or null when the answer isn't clear. The commands are run through
 * the local sh as a syntax check.
 */
#include "orv_ssh/facts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace orv_ssh::facts {
namespace {

TEST(Facts, ParsesShellLines) {
  // Five of the eight lines survive: 103 has no terminal, "x" is no process id, and "noise" isn't
  // a shell line. An idle time that is empty, missing or not a number keeps the shell and leaves
  // the time unset.
  const auto shells = parse_shells(
      "SH|101|pts/0|12\r\nSH|+102|pts/1|\nSH|103||5\nSH|x|pts/3|1\nnoise\nSH|104|pts/4| +7 |z\r\r\n"
      "SH|105|pts/5|abc\nSH|106|pts/6");
  ASSERT_EQ(shells.size(), 5u);
  EXPECT_EQ(shells[0], (ShellProc{101, "pts/0", 12}));
  EXPECT_EQ(shells[1], (ShellProc{102, "pts/1", std::nullopt}));
  EXPECT_EQ(shells[2].pid, 104u);
  EXPECT_FALSE(shells[2].idle_secs);  // " +7 |z" is no number
  EXPECT_EQ(shells[3], (ShellProc{105, "pts/5", std::nullopt}));
  EXPECT_EQ(shells[4], (ShellProc{106, "pts/6", std::nullopt}));
}

TEST(Facts, ParsesFolderLines) {
  const std::string out =
      "SH|1|pts/0|3\n"
      "CWD|1|pts/0|0|shell|/home/ops/a|b\r\n"
      "CWD|2|pts/1|1|tmux|/srv\n"
      "CWD|3|pts/2|0|fish|/x\n"
      "CWD|4|pts/3|0|shell|~/x\n"
      "CWD|5a|pts/4|0|shell|/x\n"
      "CWD|6||0|shell|/x\n"
      "CWD|7|pts/5|0|shell\n";
  // The folder is everything after the fifth bar, so a bar within the path stays in it, and the
  // line end is cut off.
  EXPECT_EQ(parse_cwd(out, std::string("pts/0")), (ShellCwd{"/home/ops/a|b", "pts/0", false, ShellKind::Shell}));
  EXPECT_EQ(parse_cwd(out, std::string("pts/1")), (ShellCwd{"/srv", "pts/1", true, ShellKind::Tmux}));
  // The line for pts/3 exists, but "~/x" isn't an absolute path, so it doesn't count as a folder.
  EXPECT_EQ(parse_cwd(out, std::string("pts/3")).error(), "no shell folder");
  EXPECT_EQ(parse_cwd(out, std::nullopt).error(), "more than one terminal on this connection");
  // With a single terminal in the output none has to be named. The fourth field must be exactly 1
  // to set the flag; 11 leaves it false.
  EXPECT_EQ(parse_cwd("CWD|9|tty1|11|sudo|/root\n", std::nullopt),
            (ShellCwd{"/root", "tty1", false, ShellKind::Sudo}));
  EXPECT_EQ(parse_cwd("", std::nullopt).error(), "no shell folder");
  EXPECT_EQ(kind_name(ShellKind::Tmuxc), "tmuxc");
}

TEST(Facts, PicksTheShellByIdleTimeOnlyWhenClear) {
  const auto shells = [](std::initializer_list<std::optional<std::uint64_t>> idles) {
    std::vector<ShellProc> out;
    std::uint32_t pid = 1;
    // Braced initialisers are evaluated left to right, so the first entry is process 1 on pts/2.
    for (auto idle : idles) out.push_back({pid++, "pts/" + std::to_string(pid), idle});
    return out;
  };
  const auto a = shells({10, 13});
  // The distances to 10 are 0 and 3, which is clear enough. In the next case they are 0 and 1, too
  // close to choose.
  EXPECT_EQ(pick_by_idle(a, 10), &a[0]);
  const auto b = shells({10, 11});
  EXPECT_EQ(pick_by_idle(b, 10), nullptr);
  const auto c = shells({3});
  // Even a lone shell is refused when its idle time is 3 away from the one asked for.
  EXPECT_EQ(pick_by_idle(c, 0), nullptr);
  const auto d = shells({std::nullopt, 40, 5});
  EXPECT_EQ(pick_by_idle(d, 6), &d[2]);
  const auto e = shells({8, 12});  // equal distances never decide
  EXPECT_EQ(pick_by_idle(e, 10), nullptr);
  EXPECT_EQ(pick_by_idle(shells({std::nullopt}), 0), nullptr);
}

TEST(Facts, ParsesForegroundProcesses) {
  const auto fg = parse_foreground(
      "pts/0 Ss 01:02:03 -bash\n"
      "pts/0 S+ 10:00 /usr/bin/vim /etc/hosts\r\n"
      "pts/1 R+ 00:01 ps -o tty= -o stat= -o etime= -o args= -t pts/1\n"
      "pts/1 S+ 1-02:03:04 /bin/zsh\n"
      "  pts/2 S 00:05 top  \n"
      "\n",
      false);
  ASSERT_TRUE(fg);
  ASSERT_EQ(fg->size(), 1u);
  EXPECT_EQ((*fg)[0], (Foreground{"pts/0", "S+", "10:00", "/usr/bin/vim /etc/hosts"}));
  const auto all = parse_foreground("pts/2 S 00:05 top\npts/2 S 00:05\n", true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  // One malformed row fails the whole result, even after a good one: "1000" has no colon and so is
  // no elapsed time.
  EXPECT_EQ(parse_foreground("pts/0 S+ 10:00 vim\npts/0 S+ 1000 vim\n", false).error(),
            "unexpected ps output");
  EXPECT_EQ(parse_foreground("0 S+ 10:00 vim\n", false).error(), "unexpected ps output");
  EXPECT_EQ(parse_foreground("pts/0 S+\n", false).error(), "unexpected ps output");
}

TEST(Facts, ScriptsAreOneValidShellCommand) {
  for (const std::string& cmd : {cwd_command(), foreground_command()}) {
    EXPECT_TRUE(cmd.starts_with("sh -c '"));
    EXPECT_EQ(cmd.back(), '\'');
    EXPECT_EQ(cmd.find('\n'), std::string::npos);
    // The script as the remote shell receives it parses (syntax only).
    const std::string check = "sh -n -c " + cmd.substr(6) + " 2>&1";
    FILE* p = ::popen(check.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    std::string errors;
    while (std::fgets(buf, sizeof buf, p)) errors += buf;
    EXPECT_EQ(::pclose(p), 0) << errors;
  }
  EXPECT_NE(cwd_command().find("printf '\\''SH|%s|%s|%s\\n'\\''"), std::string::npos);
}

}  // namespace
}  // namespace orv_ssh::facts
