#include "orv_ai/textproto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv_ai::textproto {
namespace {

using orv_core::Json;

constexpr std::string_view kFence = "```varnhelm-action\n";

std::string block(std::string_view body) { return std::string(kFence) + std::string(body) + "\n```\n"; }

// An item written for comparison: "tool args" with "~" for loose, or "! error".
std::string show(const Item& item) {
  if (const auto* a = std::get_if<Action>(&item)) {
    return (a->loose ? "~" : "") + a->tool + " " + orv_core::json::to_ordered(a->args);
  }
  return "! " + std::get<std::string>(item);
}

std::vector<std::string> shown(const Parsed& p) {
  std::vector<std::string> out;
  for (const auto& item : p.items) out.push_back(show(item));
  return out;
}

using Items = std::vector<std::string>;

TEST(TextProto, FencesAndInfoStrings) {
  const struct {
    std::string text;
    Items want;
  } cases[] = {
      {block(R"({"tool":"ls","args":{"path":"/"}})"), {R"(ls {"path":"/"})"}},
      {"```VARNHELM_action\n{\"tool\":\"a\"}\n```", {"a {}"}},
      {"```json varnhelm.action\n{\"tool\":\"a\"}\n```", {"a {}"}},
      {"```varnhelm-action{\n{\"tool\":\"a\"}\n```", {"a {}"}},
      {"```varnhelm-actions\n{\"tool\":\"a\"}\n```", {}},
      {"```json\n{\"tool\":\"a\",\"args\":{}}\n```", {}},
      {"~~~varnhelm-action `x`\n{\"tool\":\"a\"}\n~~~", {"a {}"}},
      {"```varnhelm-action `x`\n{\"tool\":\"a\"}\n```", {}},
      {"```varnhelm-action\n{\"tool\":\"a\"}\n`````", {"a {}"}},
      {"````varnhelm-action\n{\"tool\":\"a\"}\n```\n````", {"! JSON"}},
      {"```varnhelm-action\n{\"tool\":\"a\"}\n``` x\n```", {"! JSON"}},
      {"~~~~\n```varnhelm-action\n{\"tool\":\"a\"}\n```\n~~~~", {}},
      {"        ```varnhelm-action\n\t      {\"tool\":\n          \"a\"}\n        ```", {"a {}"}},
      {"```varnhelm-action {\"tool\":\"one\"}```", {"one {}"}},
      {"  ```varnhelm-action```  ", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + block(R"({"tool":"a"})"), {"a {}"}},
      {block(R"({"tool":"a"} {"tool":"b"})") + "prose\n" + block(R"([{"tool":"c"},{"tool":"d"}])"),
       {"a {}", "b {}", "c {}", "d {}"}},
      {block("5") + block(R"({"tool":"b"})"), {R"(! 블록 안은 {"tool": ..., "args": ...} 객체여야 합니다)", "b {}"}},
  };
  for (const auto& c : cases) {
    auto got = shown(parse(c.text));
    // Reader error texts past their fixed head are the JSON reader's own.
    for (auto& g : got) {
      if (g.starts_with("! JSON")) g = "! JSON";
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(TextProto, KeysWrappersAndArguments) {
  const std::string long_name(128, 'n');
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"tool":"a","args":null})", "a {}"},
      {R"({"tool":"a","path":"/x","n":1})", R"(~a {"path":"/x","n":1})"},
      {R"({"tool":" a\u3000","args":{"x":1}})", R"(a {"x":1})"},
      {R"({"name":"a","arguments":{"x":1}})", R"(~a {"x":1})"},
      {R"({"tool":"  ","action":"a"})", R"(~a {"tool":"  "})"},
      {R"({"tool_call":{"tool":"a","args":{}}})", "~a {}"},
      {R"({"call":{"name":"a"}})", "~a {}"},
      {R"({"tool_call":{"tool":"a"},"x":1})", R"(! "tool" 이름이 없습니다)"},
      {R"({"function":{"name":"a","arguments":"{\"x\": [1]}"},"ignored":1})", R"(~a {"x":[1]})"},
      {R"({"tool":"a","args":"{\"x\":1}"})", R"(~a {"x":1})"},
      {R"({"tool":"a","input":{"q":1}})", R"(~a {"q":1})"},
      {R"({"tool":"a","args":5})", "! args는 객체여야 합니다"},
      {R"({"tool":"a","args":true})", "! args는 객체여야 합니다"},
      {R"({"tool":"a","args":[1]})", "! args는 객체여야 합니다"},
      {R"({"tool":"a","args":"[1]"})", "! args는 객체여야 합니다"},
      {R"({"tool":"a","args":"nope"})", "! args는 객체여야 합니다"},
      {R"({"tool":")" + long_name + R"("})", long_name + " {}"},
      {R"({"tool":")" + long_name + R"(n"})", "! 도구 이름이 올바르지 않습니다"},
      {R"({"tool":"a\tb"})", "! 도구 이름이 올바르지 않습니다"},
      {R"({"tool":"  "})", R"(! "tool" 이름이 없습니다)"},
      {R"({"args":{}})", R"(! "tool" 이름이 없습니다)"},
      {"   \n\t", "! 블록이 비어 있습니다"},
  };
  for (const auto& c : cases) {
    const auto got = shown(parse(block(c.body)));
    ASSERT_EQ(got.size(), 1u) << c.body;
    EXPECT_EQ(got[0], c.want) << c.body;
  }
  EXPECT_TRUE(shown(parse(block("[]"))).empty());
}

TEST(TextProto, BrokenJsonIsRepairedOnceAndMarkedLoose) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"tool":"a","args":{"x":[1,2,],},})", R"(~a {"x":[1,2]})"},
      {"{\"tool\":\"a\", /* note */ \"args\":{} // end\n}", "~a {}"},
      {R"({'tool':'a','args':{'msg':'it's "fine"'}})", R"(~a {"msg":"it's \"fine\""})"},
      {"{\u201Ctool\u201D: \u201Ca\u201D}", "~a {}"},
      {"{tool: \"a\", args: {flag: True, off: False, none: None}}",
       R"(~a {"flag":true,"off":false,"none":null})"},
      {"{\"tool\":\"a\",\"args\":{\"cmd\":\"line1\nline2\tx\"}}", R"(~a {"cmd":"line1\nline2\tx"})"},
      {R"({"tool":"a","args":{"p":"C:\dir"}})", R"(~a {"p":"C:\\dir"})"},
      {"{\"tool\":\"\u00EBa\", \u00E9t\u00E9: 1}", "~\u00EBa {\"\u00E9t\u00E9\":1}"},
  };
  for (const auto& c : cases) {
    const auto got = shown(parse(block(c.body)));
    ASSERT_EQ(got.size(), 1u) << c.body;
    EXPECT_EQ(got[0], c.want) << c.body;
  }
  // Beyond repair: the first reading's error, with its position.
  const auto broken = shown(parse(block("{\"tool\":\"a\",\n  \"args\": {]}")));
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_TRUE(broken[0].starts_with("! JSON을 해석하지 못했습니다: ")) << broken[0];
  EXPECT_TRUE(broken[0].ends_with(" at line 2 column 12")) << broken[0];
}

TEST(TextProto, AnUnclosedBlockIsReadAndMarked) {
  Parsed whole = parse(std::string(kFence) + R"({"tool":"a","args":{}})");
  EXPECT_TRUE(whole.truncated);
  EXPECT_EQ(shown(whole), Items{"~a {}"});

  Parsed cut = parse(std::string(kFence) + R"({"tool":"a","args":{"x")");
  EXPECT_TRUE(cut.truncated);
  ASSERT_EQ(cut.items.size(), 1u);
  EXPECT_TRUE(show(cut.items[0]).starts_with("! JSON을 해석하지 못했습니다: "));

  Parsed other = parse("```bash\nls\n");
  EXPECT_FALSE(other.truncated);
  EXPECT_TRUE(other.items.empty());
}

TEST(TextProto, LimitsOnItemsValuesElementsAndText) {
  std::string array = "[";
  for (int i = 0; i < 20; ++i) array += std::string(i ? "," : "") + R"({"tool":"t)" + std::to_string(i) + "\"}";
  array += "]";
  EXPECT_EQ(parse(block(array)).items.size(), 16u);

  auto objects = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += R"({"tool":"t)" + std::to_string(i) + "\"}\n";
    return s;
  };
  EXPECT_EQ(parse(block(objects(17))).items.size(), 17u);
  EXPECT_EQ(parse(block(objects(18))).items.size(), 17u);
  EXPECT_EQ(parse(block(objects(17) + "not json")).items.size(), 17u);

  // Once 16 items exist, nothing later is read and no flag is set.
  std::string many;
  for (int i = 0; i < 16; ++i) many += block(R"({"tool":"x"})");
  Parsed full = parse(many + block(R"({"tool":"late"})") + std::string(kFence));
  EXPECT_EQ(full.items.size(), 16u);
  EXPECT_FALSE(full.truncated);

  std::string big = std::string(1024 * 1024 - 1, ' ') + "\xEA\xB0\x80" + block(R"({"tool":"far"})");
  EXPECT_TRUE(parse(block(R"({"tool":"near"})") + big).items.size() == 1);
  EXPECT_FALSE(parse(big).mentions_protocol);
}

TEST(TextProto, AnAnswerWithoutItemsMayStillMentionTheProtocol) {
  const std::pair<std::string_view, bool> cases[] = {
      {"All done. The disk is 40% full.", false},
      {R"(I would call {"tool": "ls", "args": {}} now.)", true},
      {R"({"TOOL": "ls"} but no "args")", true},
      {"<TOOL_CALL>ls</tool_call>", true},
      {"Use Varnhelm-Action blocks", true},
      {R"(only "tool" here)", false},
  };
  for (const auto& [text, want] : cases) {
    const Parsed p = parse(text);
    EXPECT_TRUE(p.items.empty()) << text;
    EXPECT_EQ(p.mentions_protocol, want) << text;
  }
  EXPECT_FALSE(parse(block("5")).mentions_protocol);
}

}  // namespace
}  // namespace orv_ai::textproto
