// Sensitive paths: cleaning, the wildcard match, paths and command lines by
// table, and the pattern list that stands unquoted in a server-side `case`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orv_api/ai/agent/sensitive.hpp"
#include "orv_core/shell_quote.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace sens = orv_api::ai::agent::sensitive;

// Checks how text is judged to name a secret, from the cleaning of a path and the wildcard match
// up to whole paths, command lines and the pattern list for a shell. The tables work on text
// alone, so a path need not exist and "~" is not expanded. The last test hands the pattern list to
// a real sh, because there a pattern is shell source and not just data.
TEST(AgentSensitive, CleaningFollowsNoLink) {
  // Results start at "/" and ".." cannot climb above it. A backslash is an ordinary character:
  // "a\b" is one name, so the ".." after it leads back to "/".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a/./b//../c/", "/a/c"},     {"~/.ssh/id_rsa", "/~/.ssh/id_rsa"}, {"../../etc/shadow", "/etc/shadow"},
      {"", "/"},                    {"/", "/"},                           {"a\\b/..", "/"},
      {"/x/../../y", "/y"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(sens::clean(in), want) << in;
}

TEST(AgentSensitive, GlobMatchesWholeTextsByCodePoint) {
  // The star also crosses slashes: here it stands for "/a/b".
  EXPECT_TRUE(sens::glob("*.key", "/a/b.key"));
  EXPECT_TRUE(sens::glob("/proc/*/environ", "/proc/self/environ"));
  // A star may run past an earlier match: the second one can take "YbZ" to reach the final c.
  EXPECT_TRUE(sens::glob("a*b*c", "aXbYbZc"));
  EXPECT_TRUE(sens::glob("**", ""));
  EXPECT_FALSE(sens::glob("*.key", "/a/b.key.txt"));
  EXPECT_FALSE(sens::glob("a?c", "abc"));  // "?" is an ordinary character
  EXPECT_TRUE(sens::glob("a?c", "a?c"));
  EXPECT_TRUE(sens::glob("/한*", "/한글"));
  // A pattern without a star has to cover the whole text, so a matching start is not enough.
  EXPECT_FALSE(sens::glob("/한", "/한글"));
}

TEST(AgentSensitive, PathsByTable) {
  const std::vector<std::string> none;
  // Case and outer blanks do not matter. Under .ssh, .pub files are exempt and the folder itself
  // is not sensitive. "a/../../.ssh/x" cleans to "/.ssh/x" and so still matches.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"/etc/shadow", true},
      {"/etc/shadow-", true},
      {"/ETC/Shadow", true},
      {" /etc/sudoers.d/x ", true},
      {"/etc/passwd", false},
      {"/home/u/.ssh/id_ed25519", true},
      {"/home/u/.ssh/id_ed25519.pub", false},
      {"/home/u/.ssh/ID.PUB", false},
      {"/home/u/.ssh", false},
      {"~/.bash_history", true},
      {"/root/.zsh_history", true},
      {"./app/.env", true},
      {"/srv/app/.env.production", true},
      {"/srv/app/.envrc", false},
      {"/proc/1234/environ", true},
      {"/proc/self/environ", true},
      {"server.key", true},
      {"a/../../.ssh/x", true},
      {"/home/u/.kube/config", true},
      {"/home/u/.aws/config", false},
  };
  for (const auto& [path, want] : rows) EXPECT_EQ(sens::is_sensitive(path, none), want) << path;

  // Extra patterns ignore case too, and may hold a blank when the program does the matching.
  const std::vector<std::string> extra = {"/opt/secret/*", "/srv/my vault/*"};
  EXPECT_TRUE(sens::is_sensitive("/OPT/Secret/a", extra));
  EXPECT_TRUE(sens::is_sensitive("/srv/my vault/x", extra));
  EXPECT_FALSE(sens::is_sensitive("/opt/public/a", extra));
}

TEST(AgentSensitive, CommandLinesLookAtPathLikeWordsOnly) {
  const std::vector<std::string> none;
  // A bare "server.key" does not look like a path, but "./server.key" does. Words also end at
  // quotes, "=", "|", ";", commas and brackets, so "cat(/root/.pgpass)" yields "/root/.pgpass".
  const std::vector<std::pair<std::string, bool>> rows = {
      {"cat server.key", false},
      {"cat ./server.key", true},
      {"cat \"/etc/shadow\"", true},
      {"x=/etc/shadow", true},
      {"ls /etc", false},
      {"grep a ~/.netrc|wc", true},
      {"tail -n5 /var/log/syslog;cat(/root/.pgpass)", true},
      {"cp a,/home/u/.git-credentials", true},
      {"cat\u3000/etc/gshadow", true},  // an ideographic space splits as well
  };
  for (const auto& [command, want] : rows) EXPECT_EQ(sens::command_mentions_sensitive(command, none), want) << command;
  EXPECT_TRUE(sens::command_mentions_sensitive("cat /opt/secret/a", {"/opt/secret/*"}));
}

TEST(AgentSensitive, OnlySafeExtraPatternsEnterTheShellList) {
  const std::string built_in = sens::case_patterns({});
  EXPECT_TRUE(built_in.starts_with("/etc/shadow*|/etc/gshadow*|/etc/sudoers*|*/.ssh/*|"));
  EXPECT_TRUE(built_in.ends_with("|/proc/*/environ|*/.*_history"));
  // Two of the seven get in, spelled as given. The others hold a bracket or semicolon, a blank, a
  // quote or a "|", or are empty, each of which could change or break the case line.
  const std::vector<std::string> extra = {"/opt/Secret/*", "*)reboot;;x", "/a b", "/x'y", "/a|/b", "", "~/.p@ss+-_.x"};
  EXPECT_EQ(sens::case_patterns(extra), built_in + "|/opt/Secret/*|~/.p@ss+-_.x");
  // The refused ones still count when the program itself checks a path.
  EXPECT_TRUE(sens::is_sensitive("/a b", extra));
  EXPECT_TRUE(sens::is_sensitive("*)reboot;;x", extra));
}

// The pattern list inside a real shell `case`: an extra pattern that would
// close the branch never runs as code.
TEST(AgentSensitive, AHostilePatternDoesNotRunInTheShell) {
  test_support::ScratchDir dir{"agent-case"};
  const auto canary = dir.path() / "ran";
  // No blank, quote, dollar or backslash in it: only a redirection.
  const std::string hostile = "*)>" + canary.string() + ";;x";
  const std::string script = "case \"/etc/passwd\" in " + sens::case_patterns({hostile, "/opt/s/*"}) +
                             ") echo hit;; esac; case \"/opt/s/k\" in " + sens::case_patterns({hostile, "/opt/s/*"}) +
                             ") exit 7;; esac";
  // std::system goes through a shell itself, so the script is quoted to reach the inner sh as one
  // argument.
  const int rc = std::system(("sh -c " + orv_core::shell_quote(script)).c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 7);
  EXPECT_FALSE(std::filesystem::exists(canary));
}

}  // namespace
