/*
 * Checks how a list of tool specs becomes the tool declarations of each request format: OpenAI,
 * Anthropic, Gemini and Bedrock. Results are mostly compared as ordered JSON text, so a change in
 * key order fails as well as a change in content. The first test covers a filled list and the
 * second covers schemas that are not objects and lists without entries.
 */
#include <gtest/gtest.h>

#include "orv_ai/schema.hpp"
#include "orv_ai/toolwire.hpp"
#include "orv_core/json.hpp"

namespace orv_ai::toolwire {
namespace {

std::string text_of(const Json& v) { return orv_core::json::to_ordered(v); }

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parse(std::string_view text) { return *orv_core::json::parse(text); }

TEST(ToolSpecs, EachKindDeclaresEverySpecInOrder) {
  // Both specs share a name to show that duplicates are kept and stay in order. The first schema
  // puts "required" before "type", and the expected texts repeat that order. The second has null
  // parameters and gets the empty object schema.
  const std::vector<ToolSpec> specs = {
      {"run", "Runs a command", parse(R"({"required":["cmd"],"properties":{"cmd":{"type":"string"}},"type":"object"})")},
      {"run", "", Json()},
  };
  EXPECT_EQ(text_of(openai_tools(specs)),
            R"([{"type":"function","function":{"name":"run","description":"Runs a command","parameters":)"
            R"({"required":["cmd"],"properties":{"cmd":{"type":"string"}},"type":"object"}}},)"
            R"({"type":"function","function":{"name":"run","description":"","parameters":)"
            R"({"type":"object","properties":{}}}}])");
  const auto anthropic = anthropic_tools(specs);
  EXPECT_EQ(text_of(anthropic.tools),
            R"([{"name":"run","description":"Runs a command","input_schema":)"
            R"({"required":["cmd"],"properties":{"cmd":{"type":"string"}},"type":"object"}},)"
            R"({"name":"run","description":"","input_schema":{"type":"object","properties":{}}}])");
  EXPECT_EQ(text_of(anthropic.choice), R"({"type":"auto","disable_parallel_tool_use":true})");
  EXPECT_EQ(text_of(bedrock_tool_config(specs)),
            R"({"tools":[{"toolSpec":{"name":"run","description":"Runs a command","inputSchema":{"json":)"
            R"({"required":["cmd"],"properties":{"cmd":{"type":"string"}},"type":"object"}}}},)"
            R"({"toolSpec":{"name":"run","description":"","inputSchema":{"json":{"type":"object","properties":{}}}}}]})");

  const auto gemini = gemini_tools(specs);
  ASSERT_TRUE(gemini.tools.is_array() && gemini.tools.size() == 1);
  const Json& declarations = gemini.tools[0]["functionDeclarations"];
  ASSERT_EQ(declarations.size(), 2u);
  EXPECT_EQ(declarations[0]["name"], "run");
  // Gemini takes a converted schema, so the expected value comes from the converter itself; this
  // checks that it is applied, not what it does.
  EXPECT_EQ(declarations[0]["parameters"], schema::gemini_schema(specs[0].parameters));
  EXPECT_EQ(text_of(gemini.choice), R"({"functionCallingConfig":{"mode":"AUTO"}})");
}

TEST(ToolSpecs, SchemaFallbackAndEmptyLists) {
  // Null, an array, a string and a number: none is an object, so the fallback replaces them.
  for (const auto& odd : {Json(), Json::array({1}), Json("text"), Json(3)}) {
    EXPECT_EQ(text_of(schema_of({"t", "", odd})), R"({"type":"object","properties":{}})");
  }
  // An empty object is still an object and passes through; the fallback goes by type, not by
  // emptiness.
  EXPECT_EQ(text_of(schema_of({"t", "", Json::object()})), "{}");

  EXPECT_EQ(text_of(openai_tools({})), "[]");
  EXPECT_EQ(text_of(anthropic_tools({}).tools), "[]");
  // Gemini keeps its one wrapper entry even when there is nothing to declare.
  EXPECT_EQ(text_of(gemini_tools({}).tools), R"([{"functionDeclarations":[]}])");
  EXPECT_EQ(text_of(bedrock_tool_config({})), R"({"tools":[]})");
}

}  // namespace
}  // namespace orv_ai::toolwire
