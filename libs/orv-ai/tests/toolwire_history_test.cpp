#include <gtest/gtest.h>

#include "orv_ai/toolwire.hpp"
#include "orv_core/json.hpp"

namespace orv_ai::toolwire {
namespace {

std::string text_of(const Json& v) { return orv_core::json::to_ordered(v); }

std::vector<const Message*> refs(const std::vector<Message>& messages) {
  std::vector<const Message*> out;
  for (const auto& m : messages) out.push_back(&m);
  return out;
}

ToolCall call(std::string id, std::string name, Json args = Json::object()) {
  return ToolCall{std::move(id), std::move(name), std::move(args), std::nullopt};
}

// The order of the call ids in the Results turns of a history.
std::vector<std::vector<std::string>> result_runs(const std::vector<Message>& history) {
  std::vector<std::vector<std::string>> runs;
  for (const auto& turn : turns(refs(history))) {
    if (turn.kind != Turn::Kind::Results) continue;
    runs.emplace_back();
    for (const Message* m : turn.messages) runs.back().push_back(res(*m).call_id);
  }
  return runs;
}

TEST(ToolHistory, ResultRunsFollowTheLastCallsOrder) {
  using Runs = std::vector<std::vector<std::string>>;
  const auto result = [](std::string id) { return Message::tool_result_of(id, "t", "r" + id, false); };
  // B's result before A's is sent after it.
  EXPECT_EQ(result_runs({Message::assistant_tool_calls("", {call("A", "t"), call("B", "t")}), result("B"),
                         result("A")}),
            (Runs{{"A", "B"}}));
  // An unknown id goes last; a message between results splits the run.
  EXPECT_EQ(result_runs({Message::assistant_tool_calls("", {call("A", "t"), call("B", "t")}), result("X"),
                         result("B"), Message::plain(Role::User, "u"), result("A")}),
            (Runs{{"B", "X"}, {"A"}}));
  // The last assistant message with calls orders every run, also earlier ones.
  EXPECT_EQ(result_runs({Message::assistant_tool_calls("", {call("A", "t"), call("B", "t")}), result("B"),
                         result("A"), Message::assistant_tool_calls("", {call("B", "t"), call("C", "t")})}),
            (Runs{{"B", "A"}}));
  // A shared id sorts at its first position.
  EXPECT_EQ(result_runs({Message::assistant_tool_calls("", {call("A", "t"), call("B", "t"), call("A", "t")}),
                         result("B"), result("A")}),
            (Runs{{"A", "B"}}));
}

TEST(ToolHistory, EveryKindWritesATurnWithCallsAndResults) {
  ToolCall signed_call = call("c1", "ls", *orv_core::json::parse(R"({"p":"/"})"));
  signed_call.signature = "sig";
  const std::vector<Message> history = {
      Message::plain(Role::User, "list"),
      Message::assistant_tool_calls(" \n", {signed_call, call("c2", "cat", Json("raw"))}),
      Message::tool_result_of("c2", "cat", "text", true),
      Message::tool_result_of("c1", "ls", "a b", false),
      Message::plain(Role::Assistant, ""),
  };
  const auto h = refs(history);
  EXPECT_EQ(text_of(openai_messages("sys", h)),
            R"([{"role":"system","content":"sys"},{"role":"user","content":"list"},)"
            R"({"role":"assistant","content":null,"tool_calls":[)"
            R"({"id":"c1","type":"function","function":{"name":"ls","arguments":"{\"p\":\"/\"}"}},)"
            R"({"id":"c2","type":"function","function":{"name":"cat","arguments":"\"raw\""}}]},)"
            R"({"role":"tool","tool_call_id":"c1","content":"a b"},{"role":"tool","tool_call_id":"c2","content":"text"},)"
            R"({"role":"assistant","content":""}])");
  EXPECT_EQ(text_of(anthropic_messages(h)),
            R"([{"role":"user","content":"list"},{"role":"assistant","content":[)"
            R"({"type":"tool_use","id":"c1","name":"ls","input":{"p":"/"}},)"
            R"({"type":"tool_use","id":"c2","name":"cat","input":"raw"}]},)"
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"a b","is_error":false},)"
            R"({"type":"tool_result","tool_use_id":"c2","content":"text","is_error":true}]},)"
            R"({"role":"assistant","content":""}])");
  EXPECT_EQ(text_of(gemini_contents(h)),
            R"([{"role":"user","parts":[{"text":"list"}]},{"role":"model","parts":[)"
            R"({"functionCall":{"name":"ls","args":{"p":"/"}},"thoughtSignature":"sig"},)"
            R"({"functionCall":{"name":"cat","args":"raw"}}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"name":"ls","response":{"result":"a b"}}},)"
            R"({"functionResponse":{"name":"cat","response":{"error":"text"}}}]},)"
            R"({"role":"model","parts":[{"text":""}]}])");
  EXPECT_EQ(text_of(bedrock_messages(h)),
            R"([{"role":"user","content":[{"text":"list"}]},{"role":"assistant","content":[)"
            R"({"toolUse":{"toolUseId":"c1","name":"ls","input":{"p":"/"}}},)"
            R"({"toolUse":{"toolUseId":"c2","name":"cat","input":"raw"}}]},)"
            R"({"role":"user","content":[{"toolResult":{"toolUseId":"c1","content":[{"text":"a b"}],"status":"success"}},)"
            R"({"toolResult":{"toolUseId":"c2","content":[{"text":"text"}],"status":"error"}}]},)"
            R"({"role":"assistant","content":[{"text":""}]}])");
}

TEST(ToolHistory, TextBesideCallsOddRolesAndRawParts) {
  Message tool_without_result = Message::plain(Role::Tool, "orphan");
  Message user_with_calls = Message::plain(Role::User, "u");
  user_with_calls.tool_calls = {call("x", "t")};
  Message raw_answer = Message::assistant_tool_calls("seen", {call("g", "t")}, Json::array({Json{{"text", "kept"}}}));
  Message raw_plain = Message::plain(Role::Assistant, "plain");
  raw_plain.provider_raw = Json::array({Json{{"text", "raw"}}});
  Message raw_not_array = Message::plain(Role::Assistant, "a");
  raw_not_array.provider_raw = Json::object();
  const std::vector<Message> history = {tool_without_result, user_with_calls, raw_answer, raw_plain, raw_not_array};
  const auto h = refs(history);

  EXPECT_EQ(text_of(openai_messages("", h)),
            R"([{"role":"tool","content":"orphan"},{"role":"user","content":"u"},)"
            R"({"role":"assistant","content":"seen","tool_calls":[{"id":"g","type":"function","function":)"
            R"({"name":"t","arguments":"{}"}}]},{"role":"assistant","content":"plain"},{"role":"assistant","content":"a"}])");
  EXPECT_EQ(text_of(gemini_contents(h)),
            R"([{"role":"user","parts":[{"text":"orphan"}]},{"role":"user","parts":[{"text":"u"}]},)"
            R"({"role":"model","parts":[{"text":"kept"}]},{"role":"model","parts":[{"text":"raw"}]},)"
            R"({"role":"model","parts":[{"text":"a"}]}])");
  EXPECT_EQ(text_of(anthropic_messages({&history[2]})),
            R"([{"role":"assistant","content":[{"type":"text","text":"seen"},)"
            R"({"type":"tool_use","id":"g","name":"t","input":{}}]}])");
  EXPECT_EQ(text_of(bedrock_messages({&history[0]})), R"([{"role":"user","content":[{"text":"orphan"}]}])");
  EXPECT_EQ(text_of(openai_messages("", {})), "[]");
  EXPECT_EQ(text_of(openai_messages(" ", {})), R"([{"role":"system","content":" "}])");
}

}  // namespace
}  // namespace orv_ai::toolwire
