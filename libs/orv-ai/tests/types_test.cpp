/*
 * Checks the JSON text and wire names of the shared types (errors, provider kinds, messages) along
 * with tool replacement on a chat request and percent encoding. Serialised values are compared as
 * ordered text, so moving a key is a failure even when the content is the same.
 */
#include <gtest/gtest.h>

#include "orv_ai/enc.hpp"
#include "orv_ai/types.hpp"
#include "orv_core/json.hpp"

namespace orv_ai {
namespace {

std::string text_of(const Json& value) { return orv_core::json::to_ordered(value); }

TEST(AiError, WritesOnlyPresentFieldsInWireOrder) {
  // No detail was set here: the Auth code brings its own, while Invalid below has none and leaves
  // the key out.
  EXPECT_EQ(text_of(AiError(ErrorCode::Auth, "m").to_json()),
            R"({"code":"auth","message":"m","detail":"key_mismatch"})");
  EXPECT_EQ(text_of(AiError(ErrorCode::Invalid, "m").to_json()), R"({"code":"invalid","message":"m"})");

  // Set in an order unlike the wire order, and `retryable` false is still written.
  AiError full(ErrorCode::RateLimit, "slow down");
  full.detail = "d";
  full.retry_after_sec = 30;
  full.retryable = false;
  full.phase = "idle";
  full.status = 429;
  // with_rule is called on an rvalue and its result is assigned back. The second call replaces the
  // rule, so r2 is written once and r1 is gone, and the fields set earlier survive both moves.
  full = std::move(full).with_rule("r1");
  full = std::move(full).with_rule("r2");
  EXPECT_EQ(text_of(full.to_json()),
            R"({"code":"rateLimit","message":"slow down","rule":"r2","status":429,"phase":"idle",)"
            R"("retryable":false,"retryAfterSec":30,"detail":"d"})");
}

TEST(AiError, CodeNamesAreLowerCamelCase) {
  const std::pair<ErrorCode, std::string_view> cases[] = {
      {ErrorCode::Disabled, "disabled"},           {ErrorCode::InsecureHttp, "insecureHttp"},
      {ErrorCode::ProxyUnsupported, "proxyUnsupported"}, {ErrorCode::TlsName, "tlsName"},
      {ErrorCode::ContentFiltered, "contentFiltered"},   {ErrorCode::Failed, "failed"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(code_name(code), name);
}

TEST(ProviderKind, ParsesExactNamesOnly) {
  for (const auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAi, ProviderKind::Gemini,
                          ProviderKind::AzureOpenAi, ProviderKind::Bedrock,
                          ProviderKind::OpenAiCompatible}) {
    // Name and parser must agree: a kind turned into its name has to parse back to itself.
    EXPECT_EQ(parse_kind(kind_name(kind)), kind);
  }
  EXPECT_EQ(kind_name(ProviderKind::AzureOpenAi), "azureOpenai");
  // Matching is exact, so a different capital or a blank at either end gives no kind. The accepted
  // spelling is "azureOpenai", which makes "azureOpenAI" a miss.
  for (const auto* bad : {"Anthropic", "azureOpenAI", " openai", "openai ", ""}) {
    EXPECT_EQ(parse_kind(bad), std::nullopt) << bad;
  }
}

TEST(MessageJson, LeavesOutEmptyAndAbsentParts) {
  const auto plain = Message::plain(Role::User, "hi");
  EXPECT_EQ(text_of(to_json(plain)), R"({"role":"user","text":"hi"})");

  // The output appears twice, as the message text and as the content of the result. The error flag
  // is written even when false.
  const auto result = Message::tool_result_of("c1", "ls", "out", false);
  EXPECT_EQ(result.role, Role::Tool);
  EXPECT_EQ(result.text, "out");
  EXPECT_EQ(text_of(to_json(result)),
            R"({"role":"tool","text":"out","tool_result":)"
            R"({"call_id":"c1","name":"ls","content":"out","is_error":false}})");

  // An empty text is still written, unlike an absent signature. The arguments keep z before a, and
  // the raw provider value is passed on unchanged.
  const auto calls = Message::assistant_tool_calls(
      "", {ToolCall{"a", "ls", Json::parse(R"({"z":1,"a":2})"), std::nullopt},
           ToolCall{"b", "cat", Json::object(), "sig"}},
      Json::array({1}));
  EXPECT_EQ(text_of(to_json(calls)),
            R"({"role":"assistant","text":"","tool_calls":[{"id":"a","name":"ls","args":{"z":1,"a":2}},)"
            R"({"id":"b","name":"cat","args":{},"signature":"sig"}],"provider_raw":[1]})");
}

TEST(ChatRequest, WithToolsReplacesTheListAndKeepsTheSwitch) {
  ChatRequest request({Message::plain(Role::User, "q")});
  EXPECT_TRUE(request.tools.empty());
  EXPECT_FALSE(request.send_parallel_off);
  request.send_parallel_off = true;
  request.tools = {ToolSpec{"old", "", Json()}};
  // The list is replaced, not extended: with "old" kept there would be three tools. The request is
  // moved from, so the checks read the returned one.
  auto with = std::move(request).with_tools({ToolSpec{"a", "", Json()}, ToolSpec{"b", "", Json()}});
  ASSERT_EQ(with.tools.size(), 2u);
  EXPECT_EQ(with.tools[0].name, "a");
  EXPECT_TRUE(with.send_parallel_off);
}

TEST(UriEncode, KeepsUnreservedBytesAndOptionallySlashes) {
  struct Case {
    std::string_view in;
    bool keep_slash;
    std::string_view out;
  };
  // Encoding works byte by byte, so the two bytes of one accented letter give two escapes. A
  // percent sign is escaped too, so encoding a text twice changes it again. The last input states
  // its length of 3, because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"a b/c:d", false, "a%20b%2Fc%3Ad"},
      {"a b/c:d", true, "a%20b/c%3Ad"},
      {"\xC3\xA9", false, "%C3%A9"},
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"", true, ""},
      {std::string_view("\0%\xFF", 3), false, "%00%25%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc::uri_encode(c.in, c.keep_slash), c.out) << c.in;
}

}  // namespace
}  // namespace orv_ai
