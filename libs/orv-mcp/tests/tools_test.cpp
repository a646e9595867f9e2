/*
 * Checks the tool definitions sent to clients and the check on the arguments of a call.
 * Definitions are compared as exact text, including the order of their members, and the argument
 * check runs over a table of good and bad calls. The functions are called directly, without a
 * listener or a back end, and the tests share no state.
 */
#include "orv_mcp/tools.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orv_mcp;
using orv_core::Json;

TEST(McpTools, DefinitionsKeepTheirMemberOrder) {
  const auto def = tools::tool_json("read_file");
  ASSERT_TRUE(def);
  // to_ordered() writes the members in the order of the definition, so a moved member fails here
  // just like a changed word or limit.
  EXPECT_EQ(orv_core::json::to_ordered(*def),
            R"({"name":"read_file","description":"Read the first or last lines of a text file on a server (absolute path). Needs user approval.",)"
            R"("inputSchema":{"type":"object","properties":{"server":{"type":"string","description":"Server alias from list_servers, e.g. s1."},)"
            R"("path":{"type":"string","description":"Absolute path."},"mode":{"type":"string","enum":["head","tail"]},)"
            R"("lines":{"type":"integer","minimum":1,"maximum":400}},"required":["server","path"],"additionalProperties":false},)"
            R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false}})");
  const auto run = tools::tool_json("run_command");
  ASSERT_TRUE(run);
  EXPECT_EQ(orv_core::json::to_ordered((*run)["annotations"]),
            R"({"readOnlyHint":false,"destructiveHint":true,"openWorldHint":false})");
  // A tool without arguments still gets an empty "required" list and refuses additional
  // properties.
  EXPECT_EQ(orv_core::json::to_ordered((*tools::input_schema("list_servers"))),
            R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
  for (const char* name : {"list_servers", "system_facts", "list_dir", "read_file", "search_text", "run_command",
                           "get_session_output"}) {
    // Both lookups have to agree on each name: a known tool without a definition could be called
    // but not described.
    EXPECT_TRUE(tools::is_known(name));
    EXPECT_TRUE(tools::tool_json(name));
  }
  EXPECT_FALSE(tools::is_known("Run_Command"));
  EXPECT_FALSE(tools::tool_json("nope"));
}

TEST(McpTools, ShapeCheck) {
  struct Case {
    const char* tool;
    const char* args;
    // No value means the arguments are accepted; otherwise this is the exact message.
    std::optional<std::string> want;
  } cases[] = {
      {"list_servers", "{}", std::nullopt},
      {"list_servers", R"({"x":1})", "unexpected argument `x`"},
      {"read_file", R"({"server":"s1","path":"/etc"})", std::nullopt},
      {"read_file", R"({"server":"s1","path":"/etc","lines":1000})", std::nullopt},
      {"read_file", R"({"server":"s1"})", "missing argument `path`"},
      {"read_file", R"({"bogus":1})", "unexpected argument `bogus`"},
      {"read_file", "[]", "arguments must be an object"},
      {"nope", "{}", "unknown tool"},
  };
  for (const auto& c : cases) {
    // The check looks at names, not at ranges: "lines" of 1000 passes although the schema's
    // maximum is 400. An unexpected argument is reported before a missing one, so {"bogus":1} is
    // not told about "server".
    EXPECT_EQ(tools::check_shape(c.tool, Json::parse(c.args)), c.want) << c.tool << " " << c.args;
  }
  Json long_name = Json::object();
  long_name[std::string(100, 'x')] = 1;
  // The name is the caller's text, so it is cut to 40 of its 100 characters before it goes into
  // the message.
  EXPECT_EQ(tools::check_shape("system_facts", long_name), "unexpected argument `" + std::string(40, 'x') + "`");
  EXPECT_EQ(tools::rejected("schema", "boom"), "[rejected: schema] boom");
}

}  // namespace
