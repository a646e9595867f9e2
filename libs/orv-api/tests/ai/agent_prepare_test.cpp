// The tool-call check and the command preparation: unknown tools, schema
// errors, defaults, sensitive paths and run_command refusals.
#include <gtest/gtest.h>

#include "orv_api/ai/agent/prepare.hpp"
#include "orv_api/ai/agent/tools.hpp"

namespace {

namespace prepare = orv_api::ai::agent::prepare;
namespace tools = orv_api::ai::agent::tools;
using orv_core::Json;

// Pins the exact shell text and error codes that the tool-call check and the command builder give
// for a tool name with JSON arguments. check_call looks the name up in a list of offered specs and
// validates the arguments; prepare_command turns them into a command, sometimes with a script, a
// path and sensitivity flags, or into an error with code and text. The tests call the two
// separately, so arguments that the check would refuse, such as a list_dir without a path, still
// reach the builder. context() supplies what the builder needs besides: English texts, extra
// sensitive patterns and the deny flag, off by default.
prepare::PrepareContext context(bool deny = false, std::vector<std::string> extra = {}) {
  return prepare::PrepareContext{orv_ai::Lang::en(), std::move(extra), deny};
}

TEST(AgentPrepare, CallsAreCheckedAgainstTheOfferedList) {
  // This list has no run_command, so a well-formed call to it fails as an unknown tool, and the
  // message names just the tools that were offered.
  const auto read_only = tools::specs(true, false);
  const auto unknown = prepare::check_call(read_only, "run_command", Json{{"command", "ls"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "unknownTool");
  EXPECT_EQ(unknown.error().text,
            "There is no tool named that. Available: system_facts, list_dir, read_file, search_text, ask_user, finish");
  // An empty list has no wording of its own: the sentence simply ends after "Available: ".
  EXPECT_EQ(prepare::check_call({}, "list_dir", Json::object()).error().text, "There is no tool named that. Available: ");
  // Tool names are compared with their case, so valid arguments do not help "List_Dir".
  EXPECT_EQ(prepare::check_call(read_only, "List_Dir", Json{{"path", "/"}}).error().code, "unknownTool");

  // maxEntries alone is not enough, because path is required. The wording of a schema error is
  // left open here; it just must not be empty.
  const auto bad = prepare::check_call(read_only, "list_dir", Json{{"maxEntries", 3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "schema");
  EXPECT_FALSE(bad.error().text.empty());
  // With a valid path, 201 is the one thing wrong, so the schema has an upper bound on maxEntries.
  // The next call shows that the field may be left out.
  EXPECT_EQ(prepare::check_call(read_only, "list_dir", Json{{"path", "/"}, {"maxEntries", 201}}).error().code, "schema");
  const auto ok = prepare::check_call(read_only, "list_dir", Json{{"path", "/"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->name, "list_dir");
}

TEST(AgentPrepare, ReadToolsTakeDefaultsForOddNumbers) {
  // A fraction, a negative number and a number in quotes all fall back to 100 instead of failing.
  // The last row is 2^32 + 2: just the low 32 bits count, which leaves 2.
  const std::vector<std::pair<Json, std::string>> rows = {
      {Json{{"path", "/v"}}, "ls -la -- '/v' | head -n 100"},
      {Json{{"path", "/v"}, {"maxEntries", 2.5}}, "ls -la -- '/v' | head -n 100"},
      {Json{{"path", "/v"}, {"maxEntries", -3}}, "ls -la -- '/v' | head -n 100"},
      {Json{{"path", "/v"}, {"maxEntries", "12"}}, "ls -la -- '/v' | head -n 100"},
      {Json{{"path", "/v"}, {"maxEntries", 7}}, "ls -la -- '/v' | head -n 7"},
      {Json{{"path", "/v"}, {"maxEntries", 4294967298ull}}, "ls -la -- '/v' | head -n 2"},
  };
  for (const auto& [args, want] : rows) {
    const auto p = prepare::prepare_command("list_dir", args, context());
    ASSERT_TRUE(p) << args.dump();
    EXPECT_EQ(p->command, want) << args.dump();
    EXPECT_EQ(p->path, "/v");
    EXPECT_FALSE(p->script);
  }
  // "TAIL" in capitals is not the mode "tail", so the builder falls back to head, and the absent
  // lines value becomes 100.
  const auto head = prepare::prepare_command("read_file", Json{{"path", "/etc/hosts"}, {"mode", "TAIL"}}, context());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->command, "head -n 100 -- '/etc/hosts'");
  // The script travels beside the readable command and holds an exit 77 that the command does not
  // show.
  ASSERT_TRUE(head->script);
  EXPECT_NE(head->script->find("exit 77"), std::string::npos);
  EXPECT_FALSE(head->sensitive || head->sensitive_allowable);
  EXPECT_EQ(prepare::prepare_command("read_file", Json{{"path", "/etc/hosts"}, {"mode", "tail"}, {"lines", 3}}, context())->command,
            "tail -n 3 -- '/etc/hosts'");
  const auto search = prepare::prepare_command("search_text", Json{{"path", "/srv"}, {"text", "x"}}, context());
  // The command stays short, while the script adds --exclude-dir for folders such as .ssh. In
  // both, -F takes the text literally; -e and -- keep a text or path that starts with a dash from
  // being read as an option.
  EXPECT_EQ(search->command, "grep -rInF -e 'x' -- '/srv' | head -n 50");
  EXPECT_TRUE(search->script && search->script->starts_with("grep -rInF --exclude-dir=.ssh"));
  const auto facts = prepare::prepare_command("system_facts", Json::object(), context());
  EXPECT_FALSE(facts->script || facts->path || facts->sensitive);
  // A missing path is reported in the same way as an empty one, with the code the schema check
  // uses.
  EXPECT_EQ(prepare::prepare_command("list_dir", Json::object(), context()).error().text, "path is empty");
  EXPECT_EQ(prepare::prepare_command("list_dir", Json::object(), context()).error().code, "schema");
}

TEST(AgentPrepare, SensitivePathsAreRefusedOrMarked) {
  // The same arguments go through both settings of the deny flag, so the flag alone makes the
  // difference.
  const Json args{{"path", "/home/u/.ssh/id_rsa"}};
  const auto denied = prepare::prepare_command("read_file", args, context(true));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "sensitivePath");
  EXPECT_EQ(denied.error().text,
            "That path holds secrets (keys, passwords, credentials) and is not read by the assistant. Ask the user if "
            "you need it.");
  // Without deny the command is built and both flags are set. Unlike the read of /etc/hosts above,
  // it carries no script.
  const auto allowed = prepare::prepare_command("read_file", args, context(false));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->command, "head -n 100 -- '/home/u/.ssh/id_rsa'");
  EXPECT_FALSE(allowed->script);
  EXPECT_TRUE(allowed->sensitive && allowed->sensitive_allowable);
  EXPECT_EQ(prepare::prepare_command("list_dir", Json{{"path", "/opt/vault/a"}}, context(true, {"/opt/vault/*"})).error().code,
            "sensitivePath");

  // A free command that mentions such a path is still prepared under deny, but marked sensitive
  // and not allowable. It reports no path of its own.
  const auto mentions = prepare::prepare_command("run_command", Json{{"command", "cat ~/.aws/credentials"}}, context(true));
  ASSERT_TRUE(mentions);
  EXPECT_TRUE(mentions->sensitive);
  EXPECT_FALSE(mentions->sensitive_allowable);
  EXPECT_FALSE(mentions->path);
}

TEST(AgentPrepare, RunCommandRefusalsCarryTheirCodes) {
  const auto sudo = prepare::prepare_command("run_command", Json{{"command", "sudo reboot"}}, context());
  ASSERT_FALSE(sudo);
  EXPECT_EQ(sudo.error().code, "sudo");
  EXPECT_EQ(sudo.error().detail, "sudo reboot");
  // "sudo -i" would open a shell, so it counts as interactive and not as sudo, and no detail comes
  // with it.
  const auto shell = prepare::prepare_command("run_command", Json{{"command", "sudo -i"}}, context());
  EXPECT_EQ(shell.error().code, "interactive");
  EXPECT_EQ(shell.error().detail, std::nullopt);
  EXPECT_EQ(prepare::prepare_command("run_command", Json{{"command", "vim /etc/hosts"}}, context()).error().code, "interactive");
  // Blanks alone count as an empty command.
  EXPECT_EQ(prepare::prepare_command("run_command", Json{{"command", "   "}}, context()).error().text, "command is empty");

  // The && keeps the command from running in the wrong folder when cd fails.
  const auto in_folder = prepare::prepare_command("run_command", Json{{"command", "ls"}, {"cwd", "/var/log"}}, context());
  EXPECT_EQ(in_folder->command, "cd -- '/var/log' && ls");
  // A cwd that is not a string is ignored as if absent, whereas the empty string below is refused.
  EXPECT_EQ(prepare::prepare_command("run_command", Json{{"command", "ls"}, {"cwd", 3}}, context())->command, "ls");
  const auto empty_folder = prepare::prepare_command("run_command", Json{{"command", "ls"}, {"cwd", ""}}, context());
  ASSERT_FALSE(empty_folder);
  EXPECT_EQ(empty_folder.error().code, "schema");
  EXPECT_EQ(empty_folder.error().text, "cwd is empty");
}

}  // namespace
