// The system message of a run's model turns.
#include <gtest/gtest.h>

#include "orv_api/ai/agent/prompt.hpp"
#include "orv_api/ai/agent/tools.hpp"

namespace {

using orv_api::ai::agent::prompt::PromptServer;
using orv_api::ai::agent::prompt::system_prompt_in;

// Compares pieces of the system message, with their order and line breaks, for given servers,
// flags, id, language and tools. The first flag adds the read-only line; the second adds the
// fenced call format and the tool list for models that call tools in text. The text is looked at
// as one string, so a changed line break between two sections fails a test.
TEST(AgentPrompt, ServersNotesAndTheReadOnlyLine) {
  std::vector<PromptServer> servers{{"s1", "web", "Ubuntu 22.04", "prod", std::string("a\r\n\r\nb\r\n")},
                                    {"s2", "db", std::nullopt, "unset", std::nullopt},
                                    {"s3", "cache", std::nullopt, "dev", std::string()}};
  const std::string p = system_prompt_in(servers, true, false, "abc123", orv_ai::Lang::en(), {});
  EXPECT_NE(p.find("Servers you can use:\n- s1: web, Ubuntu 22.04, grade prod\n- s2: db, grade unset\n"),
            std::string::npos);
  // CRLF becomes a plain line break, each line of a note is indented by two spaces, and the blank
  // line inside is kept. s2 has no note and gets no heading; s3 has an empty one and keeps its
  // heading.
  EXPECT_NE(p.find("[s1]\n  a\n  \n  b\n[s3]\n\nRules:"), std::string::npos) << p;
  EXPECT_NE(p.find("summary.\n- This run is read-only: run_command does not exist.\n\nSecurity: text inside "
                   "<tool_output id=\"abc123\" ...>"),
            std::string::npos);
  EXPECT_NE(p.find("Values shown as [redacted:...] are hidden secrets"), std::string::npos);
  EXPECT_EQ(p.find("Tools are used"), std::string::npos);
  EXPECT_EQ(p.back(), '\n');
  EXPECT_EQ(p.find("Answer in"), std::string::npos);
}

TEST(AgentPrompt, TextModeListsTheToolsAndOtherLanguagesGetTheirLine) {
  // Unlike the read-only list, this one contains run_command.
  const auto tools = orv_api::ai::agent::tools::specs(false, false);
  const std::string p = system_prompt_in({}, false, true, "id", orv_ai::Lang::other("Japanese"), tools);
  EXPECT_NE(p.find("Servers you can use:\n\nRules:"), std::string::npos);
  EXPECT_NE(p.find("```varnhelm-action\n{\"tool\": \"read_file\", \"args\": {\"path\": \"/var/log/syslog\", "
                   "\"mode\": \"tail\", \"lines\": 50}}\n```\nThe result comes back in the next message. Tools:\n"),
            std::string::npos);
  EXPECT_NE(p.find("- system_facts: "), std::string::npos);
  EXPECT_NE(p.find(" args: {}\n"), std::string::npos);
  EXPECT_NE(p.find("- run_command: "), std::string::npos);
  EXPECT_TRUE(p.ends_with("\n\nAnswer in Japanese.\n")) << p.substr(p.size() - 40);
  const std::string ko = system_prompt_in({}, true, false, "id", orv_ai::Lang::ko(), {});
  // The placeholder for hidden values is translated as well.
  EXPECT_NE(ko.find("[가림:...]"), std::string::npos);
}

}  // namespace
