// The agent's tool catalogue: the list each run's switches give, the exact
// parameter objects (member order included) and the kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_api/ai/agent/tools.hpp"

namespace {

using orv_api::ai::agent::tools::kind_of;
using orv_api::ai::agent::tools::specs;
using orv_core::Json;

std::vector<std::string> names(const std::vector<orv_ai::ToolSpec>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

const orv_ai::ToolSpec& find(const std::vector<orv_ai::ToolSpec>& list, std::string_view name) {
  for (const auto& s : list) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << name;
  static const orv_ai::ToolSpec none;
  return none;
}

TEST(AgentTools, TheSwitchesShapeTheList) {
  struct Row {
    bool read_only;
    bool several;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {false, false, {"system_facts", "list_dir", "read_file", "search_text", "run_command", "ask_user", "finish"}},
      {true, false, {"system_facts", "list_dir", "read_file", "search_text", "ask_user", "finish"}},
      {true, true, {"system_facts", "list_dir", "read_file", "search_text", "ask_user", "finish"}},
      {false, true, {"system_facts", "list_dir", "read_file", "search_text", "run_command", "ask_user", "finish"}},
  };
  for (const Row& row : rows) {
    const auto list = specs(row.read_only, row.several);
    EXPECT_EQ(names(list), row.want) << row.read_only << row.several;
    for (const auto& s : list) {
      const Json& p = s.parameters;
      const bool talks = s.name == "ask_user" || s.name == "finish";
      const bool has_server = p["properties"].contains("server");
      EXPECT_EQ(has_server, row.several && !talks) << s.name;
      if (has_server) {
        EXPECT_EQ(std::prev(p["properties"].end()).key(), "server") << s.name;
        EXPECT_EQ(p["required"].back(), "server") << s.name;
        EXPECT_EQ(p["properties"]["server"].dump(),
                  R"({"type":"string","description":"Server alias such as s1"})");
      }
    }
  }
}

TEST(AgentTools, ParametersAreWrittenMemberByMember) {
  const auto one = specs(false, false);
  EXPECT_EQ(find(one, "system_facts").parameters.dump(), R"({"type":"object","properties":{},"required":[]})");
  EXPECT_EQ(find(one, "list_dir").parameters.dump(),
            R"({"type":"object","properties":{"path":{"type":"string","description":"Folder path"},)"
            R"("maxEntries":{"type":"integer","minimum":1,"maximum":200}},"required":["path"]})");
  EXPECT_EQ(find(one, "run_command").parameters.dump(),
            R"({"type":"object","properties":{"command":{"type":"string"},)"
            R"("cwd":{"type":"string","description":"Folder to run in"},)"
            R"("reason":{"type":"string","description":"Why, in one sentence"}},"required":["command"]})");
  EXPECT_EQ(find(one, "ask_user").parameters.dump(),
            R"({"type":"object","properties":{"question":{"type":"string"},)"
            R"("choices":{"type":"array","items":{"type":"string"}}},"required":["question"]})");
  EXPECT_EQ(find(one, "finish").parameters.dump(),
            R"({"type":"object","properties":{"summary":{"type":"string"}},"required":["summary"]})");
  EXPECT_EQ(find(one, "run_command").description,
            "Run one shell command on a server. The user reads and approves the exact text first. "
            "No sudo password, no interactive programs; use `sudo -n` only.");

  const auto several = specs(false, true);
  EXPECT_EQ(find(several, "read_file").parameters.dump(),
            R"({"type":"object","properties":{"path":{"type":"string","description":"File path"},)"
            R"("mode":{"type":"string","enum":["head","tail"]},"lines":{"type":"integer","minimum":1,"maximum":400},)"
            R"("server":{"type":"string","description":"Server alias such as s1"}},"required":["path","server"]})");
  EXPECT_EQ(find(several, "search_text").parameters["required"].dump(), R"(["path","text","server"])");
  EXPECT_EQ(find(several, "system_facts").parameters.dump(),
            R"({"type":"object","properties":{"server":{"type":"string","description":"Server alias such as s1"}},)"
            R"("required":["server"]})");
}

TEST(AgentTools, TwoBuildsAreEqual) {
  const auto a = specs(false, true);
  const auto b = specs(false, true);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].description, b[i].description);
    EXPECT_EQ(a[i].parameters.dump(), b[i].parameters.dump());
  }
}

TEST(AgentTools, KindsByExactName) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> rows = {
      {"system_facts", "read"}, {"list_dir", "read"},  {"read_file", "read"},  {"search_text", "read"},
      {"run_command", "write"}, {"ask_user", "talk"},  {"finish", "end"},      {"Read_File", std::nullopt},
      {"", std::nullopt},       {"echo", std::nullopt}, {"finish ", std::nullopt},
  };
  for (const auto& [name, kind] : rows) EXPECT_EQ(kind_of(name), kind) << name;
}

}  // namespace
