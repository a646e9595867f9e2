// run_command's content rules by table: elevation, sudo options, programs
// that ask for a password and full-screen programs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orv_api/ai/agent/validate.hpp"

namespace {

namespace validate = orv_api::ai::agent::validate;

constexpr std::string_view kNoN =
    "Use `sudo -n <command>` (it must never ask for a password). If it fails with a password prompt message, ask the "
    "user to run it in their terminal.";
constexpr std::string_view kNotSudo =
    "Only `sudo -n` is available. doas and pkexec cannot be used because they may ask for a password.";
constexpr std::string_view kShell =
    "`sudo -i` and `sudo -s` start an interactive shell, which has no terminal here. Run the command with "
    "`sudo -n <command>`.";
constexpr std::string_view kPassword = "This program asks for a password or a terminal, which is not available here.";
constexpr std::string_view kAskpass = "`sudo -A` needs a password helper and is not allowed. Use `sudo -n`.";

TEST(AgentValidate, FlagWords) {
  using W = std::vector<std::string>;
  EXPECT_TRUE(validate::flag_has(W{"-Sn"}, "--stdin", 'S'));
  EXPECT_TRUE(validate::flag_has(W{"-Sn"}, "--non-interactive", 'n'));
  EXPECT_TRUE(validate::flag_has(W{"--login=x"}, "--login", 'i'));
  EXPECT_FALSE(validate::flag_has(W{"--loginx"}, "--login", 'i'));
  EXPECT_TRUE(validate::flag_has(W{"-ujohn"}, "--non-interactive", 'n'));
  EXPECT_FALSE(validate::flag_has(W{"--name"}, "--non-interactive", 'n'));
  EXPECT_FALSE(validate::flag_has(W{"-"}, "--stdin", 'S'));
  EXPECT_FALSE(validate::flag_has(W{"n"}, "--non-interactive", 'n'));
}

TEST(AgentValidate, CommandsByTable) {
  struct Row {
    std::string command;
    std::optional<std::string_view> code;
    std::string_view sentence = {};
  };
  const std::vector<Row> rows = {
      {"sudo -n systemctl restart nginx", std::nullopt},
      {"sudo systemctl restart nginx", "sudo", kNoN},
      {"sudo -n -S true", "sudoStdin"},
      {"sudo --stdin -n true", "sudoStdin"},
      {"sudo -A ls", "sudo", kAskpass},
      {"sudo -i", "interactive", kShell},
      {"sudo -n -s", "interactive", kShell},
      {"sudo --login=x ls", "interactive", kShell},
      {"sudo -Hn apt update", std::nullopt},
      {"sudo -u john ls", "sudo", kNoN},
      {"sudo -ujohn ls", std::nullopt},
      {"doas ls", "sudo", kNotSudo},
      {"pkexec ls", "sudo", kNotSudo},
      {"passwd", "interactive", kPassword},
      {"/usr/bin/passwd", "interactive", kPassword},
      {"sudo -n passwd bob", "interactive", kPassword},
      {"echo x; su root", "interactive", kPassword},
      {"ls | visudo -c", "interactive", kPassword},
      // Worked out from the line: the program is passwd.
      {"$(echo passwd)", "interactive", kPassword},
      {"top -bn1", std::nullopt},
      {"sudo -n true; doas ls", "sudo", kNotSudo},
      {"ls -la /etc && uname -a", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto refusal = validate::check_run_command(row.command);
    ASSERT_EQ(refusal.has_value(), row.code.has_value()) << row.command;
    if (!refusal) continue;
    EXPECT_EQ(refusal->code, *row.code) << row.command;
    if (!row.sentence.empty()) {
      EXPECT_EQ(refusal->sentence, row.sentence) << row.command;
    }
  }
}

TEST(AgentValidate, FullScreenProgramsAreNamedInOrder) {
  const auto top = validate::check_run_command("top");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->code, "interactive");
  EXPECT_EQ(top->sentence, "`top` needs a terminal (there is no PTY here). Use a non-interactive form, for example `top -bn1`.");
  const auto two = validate::check_run_command("less a; top");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->sentence,
            "`less`, `top` needs a terminal (there is no PTY here). Use a non-interactive form, for example `top -bn1`.");
  EXPECT_TRUE(validate::check_run_command("vim notes.txt"));
}

}  // namespace
