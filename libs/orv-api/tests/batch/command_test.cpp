/*
 * Checks how a batch command line is put together for one server. Placeholders are filled from the
 * server's own values first and then from the variables of the run, a working folder becomes a
 * quoted cd prefix, and a script travels over stdin instead of the command line. A server value
 * holding shell characters is reported when the text uses it, because substitution inserts values
 * unquoted.
 */
#include <gtest/gtest.h>

#include "orv_api/batch/command.hpp"

namespace {

using namespace orv_api::batch;

const ServerValues kServer = builtin_values("web1.example", "Web 1", "deploy", "22", "asia/prod");

TEST(BatchCommand, SubstituteByTable) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> vars;
    const char* out;
    std::vector<std::string> missing;
  };
  // Names that stay unfilled are listed once, in order of first appearance: "{{b}}{{a}}{{b}}"
  // gives b, a. An empty variable counts as missing, and text that is no valid name, such as
  // {{1a}}, is left alone and not reported.
  const Case cases[] = {
      {"ping {{host}} -c1", {}, "ping web1.example -c1", {}},
      {"ping {{ host\t}}", {}, "ping web1.example", {}},
      {"{{x}} and {{ x }}", {}, "{{x}} and {{ x }}", {"x"}},
      {"{{host}}", {{"host", "other"}}, "web1.example", {}},
      {"{{v}}", {{"v", ""}}, "{{v}}", {"v"}},
      {"{{v}}:{{port}}", {{"v", "8"}}, "8:22", {}},
      {"{{1a}} {{a-b}} {{}} {{ }}", {}, "{{1a}} {{a-b}} {{}} {{ }}", {}},
      {"{{ {{name}} }}", {}, "{{ Web 1 }}", {}},
      {"echo {{host", {}, "echo {{host", {}},
      {"awk '{{print}}'", {}, "awk '{{print}}'", {"print"}},
      {"{{b}}{{a}}{{b}}", {}, "{{b}}{{a}}{{b}}", {"b", "a"}},
  };
  for (const auto& c : cases) {
    const auto s = substitute(c.text, kServer, c.vars);
    EXPECT_EQ(s.text, c.out) << c.text;
    EXPECT_EQ(s.missing, c.missing) << c.text;
  }
  // An empty server value is used as it is, not looked up in the variables.
  EXPECT_EQ(substitute("[{{group}}]", builtin_values("h", "n", "u", "22", ""), {{"group", "g"}}).text, "[]");
}

TEST(BatchCommand, CwdPrefixByTable) {
  // A leading ~ or ~/ stays outside the quotes so the shell expands it; ~root/x is quoted and
  // therefore literal. The "--" keeps a folder such as -rf from being read as an option.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t ", ""},
      {"~", "cd -- ~ && "},
      {"~/", "cd -- ~/'' && "},
      {"  ~/my app ", "cd -- ~/'my app' && "},
      {"~root/x", "cd -- '~root/x' && "},
      {"/srv/it's $HOME", "cd -- '/srv/it'\\''s $HOME' && "},
      {"-rf", "cd -- '-rf' && "},
  };
  for (const auto& [folder, prefix] : cases) EXPECT_EQ(cwd_prefix(folder), prefix) << folder;
}

TEST(BatchCommand, ExecParts) {
  const auto cmd = exec_parts("/tmp", "ls -l", false);
  EXPECT_EQ(cmd.command, "cd -- '/tmp' && ls -l");
  EXPECT_FALSE(cmd.stdin_text);

  // The script gets a final newline unless it has one, so an empty script becomes a single
  // newline. The folder prefix stays on the command line, before bash.
  const auto script = exec_parts("", "echo a", true);
  EXPECT_EQ(script.command, "bash -s");
  EXPECT_EQ(script.stdin_text, "echo a\n");
  EXPECT_EQ(exec_parts("~", "echo a\n", true).stdin_text, "echo a\n");
  EXPECT_EQ(exec_parts("~", "echo a\n", true).command, "cd -- ~ && bash -s");
  EXPECT_EQ(exec_parts("", "", true).stdin_text, "\n");
}

TEST(BatchCommand, UnsafeBuiltinOnlyWhenUsed) {
  // Besides shell operators and quotes, control characters count too: newline, escape and delete.
  for (const char* bad : {"a;b", "a|b", "a&b", "$(id)", "`id`", "a<b", "a>b", "it's", "a\"b", "a\\b", "a\nb",
                          "a\x1b[0m", "a\x7f"}) {
    const auto server = builtin_values("h", bad, "u", "22", "g");
    EXPECT_EQ(unsafe_builtin("echo {{ name }}", server), "name") << bad;
    EXPECT_FALSE(unsafe_builtin("echo {{host}}", server)) << bad;
  }
  // Blanks, dots, slashes, hyphens and non-ASCII letters stay usable.
  EXPECT_FALSE(unsafe_builtin("{{name}} {{group}} {{user}} {{host}}",
                              builtin_values("db-1.example", "DB 1 (서울)", "ops_user", "22", "asia/prod")));
  EXPECT_EQ(unsafe_builtin("{{host}} {{group}}", builtin_values("h", "n", "u", "22", "a;b")), "group");
}

}  // namespace
