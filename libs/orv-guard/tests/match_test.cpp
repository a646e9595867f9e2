/*
 * Holds rule matching to tables of command lines, each paired with the hit it must give or with
 * none. A line goes through run, which analyses it and hands the analysis, a lowered copy and the
 * raw line to rule_matches. Command rules read the analysed commands, while regex and text rules
 * read either those or the whole line, as the matcher's flag says. Globs and the search for needed
 * programs are also tested by themselves.
 */
#include "orv_guard/match.hpp"

#include <gtest/gtest.h>

#include "orv_guard/rules.hpp"

namespace orv_guard::match {
namespace {

// Gives the text the rule hit on, or nothing when it does not fire, so one call serves tests of
// both.
std::optional<std::string> run(const Matcher& rule, const std::string& line) {
  const normalize::Analysis analysis = normalize::analyze(line);
  const In input{builtin::lower_ascii(line), analysis};
  return rule_matches(rule, input, line);
}

// The false and the empty list at the end mean that the rule reads commands, not the whole line,
// and needs no other program present.
Matcher command(std::string program, std::vector<std::string> flags = {},
                std::vector<std::string> args = {}, std::vector<std::string> args_exclude = {}) {
  return Matcher{CommandKind{std::move(program), std::move(flags), {}, std::move(args),
                             std::move(args_exclude)},
                 false, {}};
}

// Every listed flag must be there, in its short or long form: -r with --force is met by "-fr" but
// not by "-f". Paths are cleaned first, so /var/../etc counts as /etc. One excluded argument
// silences the rule even beside one that matches, as in "/tmp/x /var/x".
TEST(Match, CommandRulesReadProgramOptionsAndArguments) {
  const struct {
    Matcher rule;
    const char* line;
    bool fires;
  } cases[] = {
      {command("mkfs*"), "mkfs.ext4 /dev/sdb1", true},
      {command("mkfs*"), "mkfs -t ext4 /dev/sdb1", true},
      {command("rm"), "RM -rf x", false},
      {command("rsync", {"--dry-run"}), "rsync -n a b", true},
      {command("x", {"-v"}), "x --verbose", true},
      {command("rm", {"-r", "--force"}), "rm -Rf x", true},
      {command("rm", {"-r", "--force"}), "rm --recursive -f x", true},
      {command("rm", {"-r", "--force"}), "rm -fr x", true},
      {command("rm", {"-r", "--force"}), "rm -f x", false},
      {command("rm", {}, {"/etc"}), "rm -rf /etc/", true},
      {command("rm", {}, {"/etc"}), "rm -rf /etc/.", true},
      {command("rm", {}, {"/etc"}), "rm -rf /var/../etc", true},
      {command("rm", {}, {"/etc"}), "rm -rf /etc/*", false},
      {command("rm", {}, {"~/.ssh/*"}), "rm ~/.ssh/id_x", true},
      {command("rm", {}, {"~/.ssh/*"}), "rm $HOME/.ssh/id_x", true},
      {command("rm", {}, {"*"}, {"/tmp/*"}), "rm -rf /var/x", true},
      {command("rm", {}, {"*"}, {"/tmp/*"}), "rm -rf /tmp/x", false},
      {command("rm", {}, {"*"}, {"/tmp/*"}), "rm -rf /tmp/x /var/x", false},
      {command("rm"), "rm x --help", false},
      {command("rm"), "rm x --version", false},
      {command("*"), "$X -rf /", false},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.rule, c.line).has_value(), c.fires) << c.line;
  // The hit is the command as analysed, without the sudo before it.
  EXPECT_EQ(run(command("rm"), "sudo rm -rf /tmp/x"), "rm -rf /tmp/x");
}

TEST(Match, RegexAndTextRulesReadCommandsOrTheWholeLine) {
  const auto re = *rules::compile_regex("-rf\\s+/\\S*");
  EXPECT_EQ(run(Matcher{RegexKind{re, {}}, false, {}}, "sudo rm -rf /var"), "-rf /var");
  // The pattern would match here, but --help silences a regex rule on commands as it does a
  // command rule.
  EXPECT_EQ(run(Matcher{RegexKind{re, {}}, false, {}}, "rm -rf /var --help"), std::nullopt);
  // A text hit on the whole line comes from its lowered copy, hence "drop" for a typed DROP.
  EXPECT_EQ(run(Matcher{TextKind{"drop"}, true, {}}, "DROP table x;"), "drop");
  EXPECT_EQ(run(Matcher{TextKind{"drop database"}, true, {"mysql"}}, "mysql -e 'drop database x'"),
            "drop database");
  // The words are the same as above, but no mysql runs in this line.
  EXPECT_EQ(run(Matcher{TextKind{"drop database"}, true, {"mysql"}}, "echo 'drop database x'"),
            std::nullopt);
  // ASCII lowering of the raw line, full case mapping of a command's text.
  EXPECT_EQ(run(Matcher{TextKind{"ä"}, true, {}}, "echo Ä"), std::nullopt);
  EXPECT_EQ(run(Matcher{TextKind{"ä"}, false, {}}, "echo Ä"), "echo Ä");
  // A command whose program is known only at run time is not searched, though its argument holds
  // the text.
  EXPECT_EQ(run(Matcher{TextKind{"x"}, false, {}}, "$P x"), std::nullopt);

  // A whole line is searched only when it holds one of the pattern's words,
  // in any case for a caseless pattern, and in another script always.
  const auto words = [](const char* pattern) {
    return Matcher{RegexKind{*rules::compile_regex(pattern), required::words_of(pattern)}, true, {}};
  };
  const struct {
    const char* pattern;
    const char* line;
    std::optional<std::string> hit;
  } filtered[] = {
      {"(?i)drop\\s+table", "psql -c 'DROP  TABLE x'", "DROP  TABLE"},
      {"(?i)drop\\s+table", "psql -c 'drop view x'", std::nullopt},
      {"DROP TABLE", "psql -c 'drop table x'", std::nullopt},
      {"DROP TABLE", "psql -c 'DROP TABLE x'", "DROP TABLE"},
      {"rm\\s+-rf|mkfs", "sudo mkfs.ext4 /dev/sdb", "mkfs"},
      {"(?i)\\bdrop\\b", "echo \xc3\xa9 Drop", "Drop"},
  };
  for (const auto& c : filtered) EXPECT_EQ(run(words(c.pattern), c.line), c.hit) << c.pattern << " " << c.line;

  // The run of a's can be split in a vast number of ways, and the last b makes each of them fail.
  // A search that gives up must still be a hit, or a long line could slip past the rule.
  const auto hostile = *rules::compile_regex("(a|aa)+$");
  EXPECT_EQ(run(Matcher{RegexKind{hostile, {}}, true, {}}, "echo " + std::string(10'000, 'a') + "b"),
            std::string(kGaveUp));
}

// A star takes any run of characters, also none and also across "/", and the pattern must cover
// the whole name.
TEST(Match, GlobsAndNeededPrograms) {
  EXPECT_TRUE(glob_match("a*", "a"));
  EXPECT_TRUE(glob_match("a*", "abc/d"));
  EXPECT_FALSE(glob_match("*b", "bc"));
  EXPECT_TRUE(glob_match("", ""));
  EXPECT_FALSE(glob_match("", "x"));
  EXPECT_TRUE(glob_match("*.한*", "a.한b"));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));

  const normalize::Analysis a = normalize::analyze("echo $(mysql -e x) | tee y");
  EXPECT_TRUE(program_present(a.cmds, {}));
  EXPECT_TRUE(program_present(a.cmds, {"mysql"}));
  // A name counts as present here even where it is only the argument of tee.
  EXPECT_TRUE(program_present(a.cmds, {"y"}));
  EXPECT_FALSE(program_present(a.cmds, {"psql"}));
  EXPECT_FALSE(program_present({}, {"x"}));
}

}  // namespace
}  // namespace orv_guard::match
